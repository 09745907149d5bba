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

// A process's folder as the listing of <procRoot> shows it.
struct ProcessFolder {
    int32_t pid = 0;
    // The folder's inode number. The kernel gives the folder of a new process
    // a new inode, also when it reuses a pid that ended, so the same number
    // means the same process (it may still have run a new program since).
    uint64_t inode = 0;
};

// The process folders of the table, by ascending pid; empty when `procRoot`
// cannot be listed. One directory read, no access to the folders themselves.
std::vector<ProcessFolder> listProcessFolders(const std::string& procRoot);

// The executable path of the process: the target of <procRoot>/<pid>/exe
// without the " (deleted)" the kernel appends for a replaced file; nullopt
// when it cannot be read.
// `errorNumber` (when given) gets readlink's error when there is no path
// (ENOENT: a kernel thread, a zombie or a process that has gone).
std::optional<std::string> executablePath(const std::string& procRoot, int32_t pid, int* errorNumber = nullptr);

// The process's entry; nullopt when the process has gone.
std::optional<ProcessEntry> entry(const std::string& procRoot, int32_t pid);

// The same, sparing the reads that cannot change the answer: `known` is the
// entry this process (the same folder inode) had before. Its executable link
// is read every time, so that a process that has run a new program since
// shows the new one; when it names the same path, or when there is still none
// and the known entry has no name either (a kernel thread or a zombie, which
// never get one back), the known entry is the answer.
std::optional<ProcessEntry> entry(const std::string& procRoot, int32_t pid, const ProcessEntry& known);

// The effective user id from <procRoot>/<pid>/status.
std::optional<uint32_t> effectiveUserID(const std::string& procRoot, int32_t pid);

// The parent's pid from the "PPid:" line of <procRoot>/<pid>/status.
std::optional<int32_t> parentProcessID(const std::string& procRoot, int32_t pid);

}
