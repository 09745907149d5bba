#pragma once

// Internal to platform/system: the process table as /proc shows it, shared by
// the process list and the traffic counters.

#include "platform/system/Processes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::procfs {

// The pids of the table, ascending; empty when `procRoot` cannot be listed.
std::vector<int32_t> listPids(const std::string& procRoot);

// The executable path of the process: the target of <procRoot>/<pid>/exe
// without the " (deleted)" the kernel appends for a replaced file; nullopt
// when it cannot be read.
std::optional<std::string> executablePath(const std::string& procRoot, int32_t pid);

// The process's entry; nullopt when the process has gone.
std::optional<ProcessEntry> entry(const std::string& procRoot, int32_t pid);

// The effective user id from <procRoot>/<pid>/status.
std::optional<uint32_t> effectiveUserID(const std::string& procRoot, int32_t pid);

// The parent's pid from the "PPid:" line of <procRoot>/<pid>/status.
std::optional<int32_t> parentProcessID(const std::string& procRoot, int32_t pid);

}
