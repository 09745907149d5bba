#include "platform/system/ProcessesLinux.h"

#include "platform/core/Files.h"
#include "platform/system/ProcFs.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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

// Closes the descriptor when it goes out of scope.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd = -1)
        : fd_(fd)
    {
    }
    ~OwnedDescriptor() { reset(); }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A sealed in-memory file holding the image: once sealed, neither this
// process nor any other can change, grow or shrink it. 0 or an error number.
int makeSealedImage(const Data& image, const std::string& name, OwnedDescriptor& out)
{
    OwnedDescriptor fd(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd.get() < 0)
        return errno;
    size_t written = 0;
    while (written < image.size()) {
        ssize_t n = ::write(fd.get(), image.data() + written, image.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        written += static_cast<size_t>(n);
    }
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
        return errno;
    out.reset(fd.release());
    return 0;
}

// Starts the sealed image with fork and execveat. Only async-signal-safe
// calls run in the child, since other threads of this process may hold locks
// at the fork. The child reports a failed start through a close-on-exec pipe:
// a successful exec closes it with nothing written. Every descriptor above
// standard error is closed in the child except the image and the pipe, which
// are close-on-exec: the started program keeps none of this process's.
int spawnSealedImage(int image, char* const* argv, const std::string& workingDirectory, pid_t* child)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return errno;
    OwnedDescriptor reader(pipeEnds[0]);
    OwnedDescriptor writer(pipeEnds[1]);
    const char* folder = workingDirectory.empty() ? nullptr : workingDirectory.c_str();

    pid_t pid = ::fork();
    if (pid < 0)
        return errno;
    if (pid == 0) {
        int failure = 0;
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number)
            ::sigaction(number, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0
            || ::dup2(null, STDERR_FILENO) < 0)
            failure = errno;
        if (failure == 0 && folder && ::chdir(folder) != 0)
            failure = errno;
        if (failure == 0) {
            int low = image < writer.get() ? image : writer.get();
            int high = image < writer.get() ? writer.get() : image;
            ::syscall(SYS_close_range, STDERR_FILENO + 1, low - 1, 0);
            ::syscall(SYS_close_range, low + 1, high - 1, 0);
            ::syscall(SYS_close_range, high + 1, ~0U, 0);
            ::syscall(SYS_execveat, image, "", argv, environ, AT_EMPTY_PATH);
            failure = errno;
        }
        while (::write(writer.get(), &failure, sizeof failure) < 0 && errno == EINTR) { }
        ::_exit(127);
    }
    writer.reset();
    int failure = 0;
    ssize_t n;
    while ((n = ::read(reader.get(), &failure, sizeof failure)) < 0 && errno == EINTR) { }
    if (n == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return failure != 0 ? failure : EIO;
    }
    *child = pid;
    return 0;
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
    procfs::OpenProcRoot root(procRoot_);
    auto folders = procfs::listProcessFolders(procRoot_);
    entries.reserve(folders.size());
    known.reserve(folders.size());
    for (const procfs::ProcessFolder& folder : folders) {
        auto earlier = known_.find(folder.pid);
        std::optional<ProcessEntry> entry = earlier != known_.end() && earlier->second.folderInode == folder.inode
            ? root.entry(folder.pid, earlier->second.entry)
            : root.entry(folder.pid);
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

std::optional<std::vector<ProcessSocket>> ProcessesLinux::tcpSockets(int32_t pid, Error* error)
{
    int errorNumber = 0;
    std::optional<std::vector<ProcessSocket>> sockets = procfs::tcpSockets(procRoot_, pid, errorNumber);
    if (!sockets)
        setError(error,
            Error::make(std::string(Processes::kErrorDomain), errorNumber, "The sockets of the process cannot be read.",
                std::string("PID ") + std::to_string(pid) + ": " + std::strerror(errorNumber)));
    return sockets;
}

std::optional<ProcessCode> ProcessesLinux::processCode(int32_t pid, Error* error)
{
    int errorNumber = EINVAL;
    std::optional<ProcessCode> code
        = pid < 1 ? std::nullopt : procfs::processCode(procRoot_, pid, static_cast<int32_t>(::getpid()), errorNumber);
    if (!code)
        setError(error,
            Error::make(std::string(Processes::kErrorDomain), errorNumber, "What runs in the process cannot be read.",
                std::string("PID ") + std::to_string(pid) + ": " + std::strerror(errorNumber)));
    return code;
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
    return start(request, nullptr, error);
}

std::optional<int32_t> ProcessesLinux::spawnImage(const SpawnRequest& request, const Data& image, Error* error)
{
    return start(request, &image, error);
}

std::optional<int32_t> ProcessesLinux::start(const SpawnRequest& request, const Data* image, Error* error)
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
    int result = 0;
    if (image) {
        OwnedDescriptor sealed;
        result = makeSealedImage(*image, files::fileNameOf(request.executablePath), sealed);
        if (result == 0)
            result = spawnSealedImage(sealed.get(), argv.data(), request.workingDirectory, &child);
    } else {
        result = ::posix_spawn(
            &child, request.executablePath.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    }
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
