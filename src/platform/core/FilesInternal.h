#pragma once

// Helpers shared by Files.cpp and FileHandle.cpp; not for callers.

#include "platform/core/Files.h"

namespace lorvane::files::internal {

// statx() of `path` relative to `directoryDescriptor` with `flags` (e.g. an
// open descriptor with "" and AT_EMPTY_PATH); on failure nullopt and the errno
// value in `errorNumber`.
std::optional<FileStatus> statusAt(int directoryDescriptor, const char* path, int flags, int& errorNumber);

}
