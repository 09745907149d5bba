#pragma once

#include "platform/system/Processes.h"

#include <functional>
#include <map>
#include <mutex>

namespace lorvane {

// A simulated process table for tests: processes with owners, signals the
// kernel's way (a process of another user refuses them unless the program
// runs as root; a killed or terminated process leaves the table), programs
// started, and the exit status of this program.
//
// Threads: every method may be called from any thread.
class HeadlessProcesses final : public Processes {
public:
    struct SimulatedProcess {
        int32_t pid = 0; // 0: the next free pid
        std::string executablePath;
        std::string name;                        // empty: the path's last component
        std::optional<uint32_t> effectiveUserID; // nullopt: the current user
        int32_t parentPid = 1;                   // the process that started it
        std::vector<ProcessSocket> tcpSockets;   // the TCP sockets it holds
        // What runs in it; nullopt: its executable alone, unchanged, not
        // traced, seeing the files this program sees.
        std::optional<ProcessCode> code;
        // Whether processCode() can read it (false: EACCES, as a process
        // that made itself not dumpable).
        bool codeReadable = true;
    };
    struct SentSignal {
        int32_t pid = 0;
        ProcessSignal signal = ProcessSignal::Kill;
        SignalResult result;
    };
    struct SpawnedProgram {
        int32_t pid = 0;
        SpawnRequest request;
        // The bytes it runs when started from an image.
        std::optional<Data> image;
    };

    static constexpr int32_t kDefaultProcessID = 4242;
    static constexpr uint32_t kDefaultUserID = 501;

    explicit HeadlessProcesses(int32_t processID = kDefaultProcessID, uint32_t userID = kDefaultUserID);

    // The script: adds a process and answers its pid.
    int32_t addProcess(SimulatedProcess process);
    void removeProcess(int32_t pid);
    bool isRunning(int32_t pid) const;
    // Every later signal to `pid` fails with the error number (0 lets them
    // through again); the process stays.
    void failSignals(int32_t pid, int errorNumber);
    // Every later spawn fails with the error (nullopt lets them through again).
    void failSpawns(std::optional<Error> error);
    // Runs inside every later reading of the table, before it is read (time
    // passing while a reader is slow or stopped); an empty one ends that.
    void setTableReadHook(std::function<void()> hook);

    // What happened.
    std::vector<SentSignal> sentSignals() const;
    std::vector<SpawnedProgram> spawnedPrograms() const;
    std::optional<int> exitStatus() const;

    std::vector<ProcessEntry> runningProcesses() override;
    std::string executablePath(int32_t pid) override;
    std::optional<uint32_t> effectiveUserID(int32_t pid) override;
    // Those it was added with; ESRCH once it has gone.
    [[nodiscard]] std::optional<std::vector<ProcessSocket>> tcpSockets(int32_t pid, Error* error) override;
    std::optional<int32_t> parentProcessID(int32_t pid) override;
    // What it was added with; ESRCH once it has gone.
    [[nodiscard]] std::optional<ProcessCode> processCode(int32_t pid, Error* error) override;
    int32_t currentProcessID() override;
    uint32_t currentUserID() override;
    [[nodiscard]] SignalResult sendSignal(int32_t pid, ProcessSignal signal) override;
    [[nodiscard]] std::optional<int32_t> spawn(const SpawnRequest& request, Error* error) override;
    [[nodiscard]] std::optional<int32_t> spawnImage(
        const SpawnRequest& request, const Data& image, Error* error) override;
    // Records the status and returns.
    void exitProcess(int status) override;

private:
    struct Process {
        ProcessEntry entry;
        uint32_t effectiveUserID = 0;
        int32_t parentPid = 1;
        int failingSignalError = 0;
        std::vector<ProcessSocket> tcpSockets;
        std::optional<ProcessCode> code;
        bool codeReadable = true;
    };

    int32_t addLocked(SimulatedProcess process);

    mutable std::mutex mutex_;
    const int32_t processID_;
    const uint32_t userID_;
    int32_t nextPid_ = 100;
    std::map<int32_t, Process> table_;
    std::vector<SentSignal> sentSignals_;
    std::vector<SpawnedProgram> spawned_;
    std::optional<Error> spawnFailure_;
    std::optional<int> exitStatus_;
    std::function<void()> tableReadHook_;
};

}
