#include "platform/headless/HeadlessProcesses.h"

#include "platform/core/Files.h"

#include <cerrno>

namespace lorvane {

HeadlessProcesses::HeadlessProcesses(int32_t processID, uint32_t userID)
    : processID_(processID)
    , userID_(userID)
{
    table_[processID_] = { { processID_, "/usr/bin/lorvane", "lorvane" }, userID_, 0, 1, {}, std::nullopt, true };
}

int32_t HeadlessProcesses::addProcess(SimulatedProcess process)
{
    std::lock_guard lock(mutex_);
    return addLocked(std::move(process));
}

int32_t HeadlessProcesses::addLocked(SimulatedProcess process)
{
    int32_t pid = process.pid;
    if (pid == 0) {
        while (table_.count(nextPid_))
            ++nextPid_;
        pid = nextPid_++;
    }
    Process& entry = table_[pid];
    entry.entry.pid = pid;
    entry.entry.name = process.name.empty() ? files::fileNameOf(process.executablePath) : process.name;
    entry.entry.executablePath = std::move(process.executablePath);
    entry.effectiveUserID = process.effectiveUserID.value_or(userID_);
    entry.parentPid = process.parentPid;
    entry.failingSignalError = 0;
    entry.tcpSockets = std::move(process.tcpSockets);
    entry.code = std::move(process.code);
    entry.codeReadable = process.codeReadable;
    return pid;
}

void HeadlessProcesses::removeProcess(int32_t pid)
{
    std::lock_guard lock(mutex_);
    table_.erase(pid);
}

bool HeadlessProcesses::isRunning(int32_t pid) const
{
    std::lock_guard lock(mutex_);
    return table_.count(pid) > 0;
}

void HeadlessProcesses::failSignals(int32_t pid, int errorNumber)
{
    std::lock_guard lock(mutex_);
    auto found = table_.find(pid);
    if (found != table_.end())
        found->second.failingSignalError = errorNumber;
}

void HeadlessProcesses::failSpawns(std::optional<Error> error)
{
    std::lock_guard lock(mutex_);
    spawnFailure_ = std::move(error);
}

std::vector<HeadlessProcesses::SentSignal> HeadlessProcesses::sentSignals() const
{
    std::lock_guard lock(mutex_);
    return sentSignals_;
}

std::vector<HeadlessProcesses::SpawnedProgram> HeadlessProcesses::spawnedPrograms() const
{
    std::lock_guard lock(mutex_);
    return spawned_;
}

std::optional<int> HeadlessProcesses::exitStatus() const
{
    std::lock_guard lock(mutex_);
    return exitStatus_;
}

void HeadlessProcesses::setTableReadHook(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    tableReadHook_ = std::move(hook);
}

std::vector<ProcessEntry> HeadlessProcesses::runningProcesses()
{
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = tableReadHook_;
    }
    if (hook)
        hook();
    std::lock_guard lock(mutex_);
    std::vector<ProcessEntry> entries;
    for (const auto& [pid, process] : table_)
        entries.push_back(process.entry);
    return entries;
}

std::string HeadlessProcesses::executablePath(int32_t pid)
{
    std::lock_guard lock(mutex_);
    auto found = table_.find(pid);
    return found == table_.end() ? std::string() : found->second.entry.executablePath;
}

std::optional<uint32_t> HeadlessProcesses::effectiveUserID(int32_t pid)
{
    std::lock_guard lock(mutex_);
    auto found = table_.find(pid);
    if (found == table_.end())
        return std::nullopt;
    return found->second.effectiveUserID;
}

std::optional<std::vector<ProcessSocket>> HeadlessProcesses::tcpSockets(int32_t pid, Error* error)
{
    std::lock_guard lock(mutex_);
    auto found = table_.find(pid);
    if (found == table_.end()) {
        setError(error, Error::make(std::string(kErrorDomain), ESRCH, "The sockets of the process cannot be read."));
        return std::nullopt;
    }
    return found->second.tcpSockets;
}

std::optional<ProcessCode> HeadlessProcesses::processCode(int32_t pid, Error* error)
{
    std::lock_guard lock(mutex_);
    auto found = table_.find(pid);
    if (found == table_.end() || !found->second.codeReadable) {
        setError(error, Error::make(std::string(kErrorDomain), found == table_.end() ? ESRCH : EACCES,
                            "What runs in the process cannot be read."));
        return std::nullopt;
    }
    if (found->second.code)
        return found->second.code;
    ProcessCode code;
    if (!found->second.entry.executablePath.empty())
        code.executableFiles.push_back(found->second.entry.executablePath);
    code.sameFilesAsThisProgram = true;
    return code;
}

std::optional<int32_t> HeadlessProcesses::parentProcessID(int32_t pid)
{
    std::lock_guard lock(mutex_);
    auto found = table_.find(pid);
    if (found == table_.end())
        return std::nullopt;
    return found->second.parentPid;
}

int32_t HeadlessProcesses::currentProcessID()
{
    return processID_;
}

uint32_t HeadlessProcesses::currentUserID()
{
    return userID_;
}

SignalResult HeadlessProcesses::sendSignal(int32_t pid, ProcessSignal signal)
{
    std::lock_guard lock(mutex_);
    SignalResult result;
    auto found = table_.find(pid);
    if (pid < 1)
        result.errorNumber = EINVAL;
    else if (pid == processID_)
        result.errorNumber = EPERM;
    else if (found == table_.end())
        result.errorNumber = ESRCH;
    else if (found->second.failingSignalError != 0)
        result.errorNumber = found->second.failingSignalError;
    else if (userID_ != 0 && found->second.effectiveUserID != userID_)
        result.errorNumber = EPERM;
    else
        table_.erase(found);
    sentSignals_.push_back({ pid, signal, result });
    return result;
}

std::optional<int32_t> HeadlessProcesses::spawn(const SpawnRequest& request, Error* error)
{
    std::lock_guard lock(mutex_);
    if (spawnFailure_) {
        setError(error, *spawnFailure_);
        return std::nullopt;
    }
    int32_t pid = addLocked({ 0, request.executablePath, {}, userID_, processID_, {}, std::nullopt, true });
    spawned_.push_back({ pid, request, std::nullopt });
    return pid;
}

std::optional<int32_t> HeadlessProcesses::spawnImage(const SpawnRequest& request, const Data& image, Error* error)
{
    auto pid = spawn(request, error);
    if (pid) {
        std::lock_guard lock(mutex_);
        spawned_.back().image = image;
    }
    return pid;
}

void HeadlessProcesses::exitProcess(int status)
{
    std::lock_guard lock(mutex_);
    exitStatus_ = status;
}

}
