#pragma once

// Internal to platform/system: the process table as /proc shows it, shared by
// the process list and the traffic counters.

#include "platform/system/Processes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// when it cannot be read (a kernel thread, a zombie, a process that has gone,
// another user's process without privileges).
std::optional<std::string> executablePath(const std::string& procRoot, int32_t pid);

// The process's entry; nullopt when the process has gone.
std::optional<ProcessEntry> entry(const std::string& procRoot, int32_t pid);

// <procRoot> held open while a table is read, so that each process's files
// are found from it rather than by walking the whole path again.
class OpenProcRoot {
public:
    explicit OpenProcRoot(std::string procRoot);
    ~OpenProcRoot();
    OpenProcRoot(const OpenProcRoot&) = delete;
    OpenProcRoot& operator=(const OpenProcRoot&) = delete;

    // The process's entry, as entry() reads it.
    std::optional<ProcessEntry> entry(int32_t pid) const;
    // The same, sparing the reads that cannot change the answer: `known` is
    // the entry this process (the same folder inode) had before. A known
    // entry without path and name (a kernel thread or a zombie, which never
    // get one back) is the answer without any read. Otherwise the executable
    // link is read every time, so that a process that has run a new program
    // since shows the new one; when it names the same path, the known entry
    // is the answer.
    std::optional<ProcessEntry> entry(int32_t pid, const ProcessEntry& known) const;

private:
    // As executablePath(), `errorNumber` getting readlink's error.
    std::optional<std::string> executablePath(int32_t pid, int& errorNumber) const;

    std::string path_;
    // -1 when <procRoot> could not be opened: every read then fails.
    int descriptor_;
};

// The effective user id from <procRoot>/<pid>/status.
std::optional<uint32_t> effectiveUserID(const std::string& procRoot, int32_t pid);

// The parent's pid from the "PPid:" line of <procRoot>/<pid>/status.
std::optional<int32_t> parentProcessID(const std::string& procRoot, int32_t pid);

// The inodes of the sockets among the process's open descriptors
// (<procRoot>/<pid>/fd links "socket:[N]"); nullopt when the descriptors
// cannot be listed (the process has gone, no permission), with readlink's or
// opendir's error number.
std::optional<std::vector<uint64_t>> socketInodes(const std::string& procRoot, int32_t pid, int& errorNumber);

// The TCP sockets of the process: its socket inodes looked up in the tables
// of its own network (<procRoot>/<pid>/net/tcp and tcp6); nullopt as
// socketInodes.
std::optional<std::vector<ProcessSocket>> tcpSockets(const std::string& procRoot, int32_t pid, int& errorNumber);

// What runs inside the process (ProcessCode): its memory map from
// <procRoot>/<pid>/smaps, its tracer from its status, and whether its mount
// namespace (<procRoot>/<pid>/ns/mnt) is that of `selfPid`; nullopt when the
// memory map or the status cannot be read, with the error number.
std::optional<ProcessCode> processCode(const std::string& procRoot, int32_t pid, int32_t selfPid, int& errorNumber);

// The files mapped executable into a process and whether their code was
// changed there, from the text of its smaps file (the fields of
// ProcessCode that the memory map tells).
ProcessCode codeFromMemoryMap(std::string_view smaps);

// One line of a /proc/net/tcp or tcp6 table, with the socket's inode;
// nullopt for the header and for lines that do not parse.
std::optional<std::pair<uint64_t, ProcessSocket>> parseTcpTableLine(std::string_view line);

}
