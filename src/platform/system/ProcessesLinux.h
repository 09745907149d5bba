#pragma once

#include "platform/system/Processes.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace lorvane {

// The processes of a Linux machine: the table from /proc, signals with
// kill(2), programs started with posix_spawn (images: a sealed memfd started
// with fork and execveat) and reaped by a waiting thread of their own (one
// per program, ending with it).
//
// runningProcesses() keeps the entries of the last read, by pid and the
// inode of the process's folder (new for every new process, also one that
// reuses a pid), and reads again only what may have changed: the executable
// link of every process that had one, since a process that runs a new
// program keeps its pid and folder, and the command line of those whose path
// it cannot read. A kernel thread or a zombie seen before, which never gets an
// executable back, costs no read at all.
class ProcessesLinux final : public Processes {
public:
    // `procRoot`: where the process table is read (tests may use a tree of
    // their own); signals and programs always go to the real system.
    explicit ProcessesLinux(std::string procRoot = "/proc");

    std::vector<ProcessEntry> runningProcesses() override;
    std::string executablePath(int32_t pid) override;
    std::optional<uint32_t> effectiveUserID(int32_t pid) override;
    std::optional<int32_t> parentProcessID(int32_t pid) override;
    int32_t currentProcessID() override;
    uint32_t currentUserID() override;
    // From <procRoot>/<pid>/fd and the process's own <procRoot>/<pid>/net/tcp
    // and tcp6, so that a process in a network namespace of its own shows
    // the sockets of that network.
    [[nodiscard]] std::optional<std::vector<ProcessSocket>> tcpSockets(int32_t pid, Error* error) override;
    // From <procRoot>/<pid>/smaps, status and ns/mnt.
    [[nodiscard]] std::optional<ProcessCode> processCode(int32_t pid, Error* error) override;
    [[nodiscard]] SignalResult sendSignal(int32_t pid, ProcessSignal signal) override;
    // The executable path must be absolute.
    [[nodiscard]] std::optional<int32_t> spawn(const SpawnRequest& request, Error* error) override;
    [[nodiscard]] std::optional<int32_t> spawnImage(
        const SpawnRequest& request, const Data& image, Error* error) override;
    [[noreturn]] void exitProcess(int status) override;

private:
    struct KnownProcess {
        uint64_t folderInode = 0;
        ProcessEntry entry;
    };

    std::optional<int32_t> start(const SpawnRequest& request, const Data* image, Error* error);

    std::string procRoot_;
    std::mutex knownMutex_;
    // The entries of the last read, by pid.
    std::unordered_map<int32_t, KnownProcess> known_;
};

}
