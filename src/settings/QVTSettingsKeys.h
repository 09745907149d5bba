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

// Stored keys the store and the cryptor keep for themselves.
inline constexpr std::string_view kBrowserExamKeyKey = "org_tarnwick_currentData"; // 32-byte browser exam key
inline constexpr std::string_view kLocalChecksumKey = "org_tarnwick_currentData1"; // 32-byte local checksum
inline constexpr std::string_view kConfigKeyKey = "org_tarnwick_configKey"; // 32-byte configuration key
inline constexpr std::string_view kConfigKeyContainedKeysKey = "org_tarnwick_configKeyContainedKeys";
inline constexpr std::string_view kExamKeySaltKey = "org_tarnwick_QVT_examKeySalt";
inline constexpr std::string_view kConfigKeySaltKey = "org_tarnwick_QVT_configKeySalt";
// Records of interrupted exams; kept across the start-up reset.
inline constexpr std::string_view kAdditionalResourcesKey = "org_tarnwick_additionalResources";
inline constexpr std::string_view kOriginatorVersionKey = "org_tarnwick_originatorVersion";

// The stored key of a setting named in a settings dictionary. Two client
// values that may arrive in such a dictionary keep the client prefix:
//   "allowQuit"         => "org_tarnwick_QVT_allowQuit"
//   "originatorVersion" => "org_tarnwick_originatorVersion"
//   "copyBrowserExamKeyToClipboardWhenQuitting" => "org_tarnwick_copyBrowserExamKeyToClipboardWhenQuitting"
std::string prefixKey(std::string_view name);

}
