#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lorvane {

// What the program's two libcurl users (`HttpTransfer`, `URLSession`) share.
// Safe from any thread.

// Initialises libcurl once per process, before its first handle is made
// (before 7.84 curl_global_init is not thread-safe).
void initializeCurlOnce();

// A header line libcurl can send as it stands: a token name, a value without
// line breaks or NUL.
[[nodiscard]] bool isSendableHeader(const std::string& name, const std::string& value);

// One reply header field line ("Name: value", line end included) as its name
// and its value without surrounding white space; nullopt for a line with no
// name, such as the blank line ending the header. Status lines are the
// caller's to tell apart first.
std::optional<std::pair<std::string, std::string>> headerFieldOfLine(std::string_view line);

}
