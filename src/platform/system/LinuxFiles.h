#pragma once

// Internal to platform/system: reading the small text files of /proc, /sys
// and /etc. A file that cannot be read reads as nothing; none of these is an
// error for the callers, who report missing facts as unknown.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::linuxfiles {

// The whole file (at most 1 MiB), or nullopt.
std::optional<std::string> read(const std::string& path);

// The file's text without surrounding white space (and NUL bytes, which
// device-tree strings end with); empty when it cannot be read.
std::string readTrimmed(const std::string& path);

// The names in the folder; empty when it cannot be listed.
std::vector<std::string> list(const std::string& path);

bool exists(const std::string& path);

// Whether the absolute path lies in one of the system's own folders, which
// only root writes: /usr, /bin, /sbin, /lib, /lib32, /lib64, /libx32, /opt.
bool inSystemFolder(std::string_view path);

// The text without white space at either end.
std::string trim(std::string_view text);

// The decimal number the whole text spells (no sign, at most 64 bits).
std::optional<uint64_t> parseUnsigned(std::string_view text);

}
