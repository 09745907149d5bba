#include "platform/system/ProcessesLinux.h"

#include "platform/system/ProcFs.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lorvane {

namespace {

// posix_spawn's file actions and attributes, released on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        actionsReady_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        attributesReady_ = ::posix_spawnattr_init(&attributes_) == 0;
    }
    ~SpawnSetup()
    {
        if (actionsReady_)
            ::posix_spawn_file_actions_destroy(&actions_);
        if (attributesReady_)
            ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0 or the error number of the first step that failed.
    int prepare(const std::string& workingDirectory)
    {
        if (!actionsReady_ || !attributesReady_)
            return ENOMEM;
        int result = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (result == 0)
            result = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (result == 0)
            result = ::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
        // Every other descriptor goes, also those opened without close-on-exec.
        if (result == 0)
            result = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        if (result == 0 && !workingDirectory.empty())
            result = ::posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory.c_str());
        if (result != 0)
            return result;

        // Signals this process blocks or ignores (SIGPIPE, for one) would
        // otherwise stay blocked or ignored in the child.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        result = ::posix_spawnattr_setsigmask(&attributes_, &none);
        if (result == 0)
            result = ::posix_spawnattr_setsigdefault(&attributes_, &all);
        if (result == 0)
            result = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        return result;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_ {};
    posix_spawnattr_t attributes_ {};
    bool actionsReady_ = false;
    bool attributesReady_ = false;
};

Error spawnError(int errorNumber, const std::string& path)
{
    return Error::make(Processes::kErrorDomain, errorNumber, "The program could not be started.",
        path + ": " + std::strerror(errorNumber));
}

// Waits for the child on a thread of its own, so that it never stays a zombie
// while nobody else asks for its status.
void reapWhenEnded(pid_t child)
{
    try {
        std::thread([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be made: the child stays a zombie once it ends,
        // until this process ends. It runs all the same.
    }
}

}

ProcessesLinux::ProcessesLinux(std::string procRoot)
    : procRoot_(std::move(procRoot))
{
}

std::vector<ProcessEntry> ProcessesLinux::runningProcesses()
{
    std::vector<ProcessEntry> entries;
    std::unordered_map<int32_t, KnownProcess> known;
    std::lock_guard lock(knownMutex_);
    auto folders = procfs::listProcessFolders(procRoot_);
    entries.reserve(folders.size());
    known.reserve(folders.size());
    for (const procfs::ProcessFolder& folder : folders) {
        auto earlier = known_.find(folder.pid);
        std::optional<ProcessEntry> entry = earlier != known_.end() && earlier->second.folderInode == folder.inode
            ? procfs::entry(procRoot_, folder.pid, earlier->second.entry)
            : procfs::entry(procRoot_, folder.pid);
        if (!entry)
            continue;
        known.emplace(folder.pid, KnownProcess { folder.inode, *entry });
        entries.push_back(std::move(*entry));
    }
    known_ = std::move(known);
    return entries;
}

std::string ProcessesLinux::executablePath(int32_t pid)
{
    if (pid < 1)
        return {};
    return procfs::executablePath(procRoot_, pid).value_or(std::string());
}

std::optional<uint32_t> ProcessesLinux::effectiveUserID(int32_t pid)
{
    if (pid < 1)
        return std::nullopt;
    return procfs::effectiveUserID(procRoot_, pid);
}

std::optional<int32_t> ProcessesLinux::parentProcessID(int32_t pid)
{
    if (pid < 1)
        return std::nullopt;
    return procfs::parentProcessID(procRoot_, pid);
}

int32_t ProcessesLinux::currentProcessID()
{
    return static_cast<int32_t>(::getpid());
}

uint32_t ProcessesLinux::currentUserID()
{
    return static_cast<uint32_t>(::getuid());
}

SignalResult ProcessesLinux::sendSignal(int32_t pid, ProcessSignal signal)
{
    if (pid < 1)
        return { EINVAL };
    if (pid == ::getpid())
        return { EPERM };
    int number = signal == ProcessSignal::Kill ? SIGKILL : SIGTERM;
    if (::kill(pid, number) != 0)
        return { errno };
    return {};
}

std::optional<int32_t> ProcessesLinux::spawn(const SpawnRequest& request, Error* error)
{
    if (request.executablePath.empty() || request.executablePath.front() != '/') {
        setError(error, spawnError(EINVAL, request.executablePath));
        return std::nullopt;
    }
    SpawnSetup setup;
    if (int result = setup.prepare(request.workingDirectory); result != 0) {
        setError(error, spawnError(result, request.executablePath));
        return std::nullopt;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.executablePath.c_str()));
    for (const auto& argument : request.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    int result = ::posix_spawn(
        &child, request.executablePath.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    if (result != 0) {
        setError(error, spawnError(result, request.executablePath));
        return std::nullopt;
    }
    reapWhenEnded(child);
    return static_cast<int32_t>(child);
}

void ProcessesLinux::exitProcess(int status)
{
    std::_Exit(status);
}

}
