#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// Stored keys of the settings store. A setting's plain name ("allowQuit") is
// kept under a prefixed key: exported settings, which settings files carry,
// under kExportedKeyPrefix; values that stay on this client under
// kClientKeyPrefix alone.
inline constexpr std::string_view kExportedKeyPrefix = "org_tarnwick_QVT_";
inline constexpr std::string_view kClientKeyPrefix = "org_tarnwick_";

// The stored key of a setting named in a settings dictionary. Two client
// values that may arrive in such a dictionary keep the client prefix:
//   "allowQuit"         => "org_tarnwick_QVT_allowQuit"
//   "originatorVersion" => "org_tarnwick_originatorVersion"
//   "copyBrowserExamKeyToClipboardWhenQuitting" => "org_tarnwick_copyBrowserExamKeyToClipboardWhenQuitting"
std::string prefixKey(std::string_view name);

}
