#pragma once

#include "platform/system/Processes.h"

#include <string>

namespace lorvane {

// The processes of a Linux machine: the table from /proc, signals with
// kill(2), programs started with posix_spawn and reaped by a waiting thread
// of their own (one per program, ending with it).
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
    [[nodiscard]] SignalResult sendSignal(int32_t pid, ProcessSignal signal) override;
    // The executable path must be absolute.
    [[nodiscard]] std::optional<int32_t> spawn(const SpawnRequest& request, Error* error) override;
    [[noreturn]] void exitProcess(int status) override;

private:
    std::string procRoot_;
};

}
