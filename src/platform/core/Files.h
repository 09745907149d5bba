#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small file helpers. Paths are UTF-8 text as the operating system takes it.
// Failures report an Error of kFileErrorDomain whose code is the errno value
// and whose failure reason names the path.
namespace lorvane {

inline constexpr std::string_view kFileErrorDomain = "lorvane.file";

namespace files {

// The whole contents of a regular file of at most `maxBytes` bytes. A larger
// file fails with EFBIG (nothing is truncated silently); a folder, a device or
// a FIFO fails with EINVAL without blocking.
[[nodiscard]] std::optional<Data> readFile(const std::string& path, size_t maxBytes, Error* error);

// Creates the folder and every missing parent; each folder it creates gets
// `mode` (exactly, e.g. 0700). Folders that exist stay as they are. A path
// component that exists but is no folder fails with ENOTDIR.
[[nodiscard]] bool createDirectories(const std::string& path, uint32_t mode, Error* error);

// The folder part of a path: "/a/b/c.plist" => "/a/b", "/c" => "/", "c" => ".".
std::string folderOf(const std::string& path);

// The Error for a failed system call on `path`, e.g. ("Could not read file",
// ENOENT, "/x") => code 2, reason "/x: No such file or directory".
Error makeFileError(std::string_view description, int errorNumber, std::string_view path);

}

}
