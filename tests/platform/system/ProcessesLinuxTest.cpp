#include "platform/system/ProcessesLinux.h"

#include "platform/system/ProcFs.h"

#include "FakeTree.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lorvane {
namespace {

using testing::FakeTree;
using testing::TemporaryFolder;

// Polls until `condition` holds or 10 seconds have passed; real processes
// take their time to start and end.
bool eventually(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool processExists(int32_t pid)
{
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

std::string linkTarget(const std::string& path)
{
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

// A line of /proc/<pid>/status, e.g. "SigBlk:\t0000000000000000" for "SigBlk".
std::string statusField(int32_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":"))
            return line.substr(key.size() + 1, std::string::npos);
    }
    return {};
}

// Whether a signal mask of /proc/<pid>/status (hexadecimal, bit n-1 for
// signal n) holds the signal.
bool maskHas(const std::string& field, int signal)
{
    return (std::stoull(field, nullptr, 16) >> (signal - 1)) & 1;
}

// A program the test starts and, whatever happens, ends.
class SpawnedProgram {
public:
    SpawnedProgram(ProcessesLinux& processes, SpawnRequest request, const std::optional<Data>& image = std::nullopt)
        : processes_(processes)
    {
        Error error;
        auto pid = image ? processes_.spawnImage(request, *image, &error) : processes_.spawn(request, &error);
        EXPECT_TRUE(pid.has_value()) << error.summary();
        pid_ = pid.value_or(0);
    }
    ~SpawnedProgram()
    {
        if (pid_ > 0 && processExists(pid_))
            (void)processes_.sendSignal(pid_, ProcessSignal::Kill);
    }
    int32_t pid() const { return pid_; }

private:
    ProcessesLinux& processes_;
    int32_t pid_ = 0;
};

std::string sleepPath()
{
    return std::filesystem::canonical("/bin/sleep").string();
}

TEST(ProcessesLinux, ListsThisProcessWithItsExecutable)
{
    ProcessesLinux processes;
    auto all = processes.runningProcesses();
    auto self = std::find_if(all.begin(), all.end(), [](const ProcessEntry& entry) { return entry.pid == ::getpid(); });
    ASSERT_NE(self, all.end());
    EXPECT_EQ(self->executablePath, linkTarget("/proc/self/exe"));
    EXPECT_EQ(self->name, std::filesystem::path(self->executablePath).filename().string());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    EXPECT_EQ(processes.currentProcessID(), ::getpid());
    EXPECT_EQ(processes.currentUserID(), ::getuid());
    EXPECT_EQ(processes.effectiveUserID(::getpid()), ::geteuid());
    EXPECT_EQ(processes.executablePath(::getpid()), self->executablePath);
}

TEST(ProcessesLinux, StartsListsAndKillsAChild)
{
    ProcessesLinux processes;
    SpawnedProgram child(processes, { sleepPath(), { "30" }, {} });
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(eventually([&] { return processes.executablePath(child.pid()) == sleepPath(); }));

    auto all = processes.runningProcesses();
    auto entry = std::find_if(all.begin(), all.end(), [&](const ProcessEntry& e) { return e.pid == child.pid(); });
    ASSERT_NE(entry, all.end());
    EXPECT_EQ(entry->name, "sleep");
    EXPECT_EQ(processes.effectiveUserID(child.pid()), ::geteuid());
    EXPECT_EQ(processes.parentProcessID(child.pid()), ::getpid());
    EXPECT_EQ(processes.parentProcessID(::getpid()), ::getppid());

    SignalResult result = processes.sendSignal(child.pid(), ProcessSignal::Kill);
    EXPECT_TRUE(result.sent()) << result.errorText();
    // Gone from the table: it was reaped, not left a zombie.
    EXPECT_TRUE(eventually([&] { return !processExists(child.pid()); }));
    EXPECT_EQ(processes.sendSignal(child.pid(), ProcessSignal::Kill).errorNumber, ESRCH);
    EXPECT_EQ(processes.effectiveUserID(child.pid()), std::nullopt);
    EXPECT_EQ(processes.parentProcessID(child.pid()), std::nullopt);
    EXPECT_EQ(processes.executablePath(child.pid()), "");
}

Data fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ProcessesLinux, ChildGetsTheNullDeviceAndNothingElse)
{
    TemporaryFolder folder;
    // The program named by a request with an image is never read: what runs
    // is the image, whatever lies at the path.
    TemporaryFolder::write(folder.path("replaced"), "#!/bin/sh\nexit 1\n");
    struct Case {
        const char* name;
        SpawnRequest request;
        std::optional<Data> image;
        std::string executable;
    } kCases[] = {
        { "from its file", { sleepPath(), { "30" }, folder.path() }, std::nullopt, sleepPath() },
        { "from a sealed image", { folder.path("replaced"), { "30" }, folder.path() }, fileBytes(sleepPath()),
            "/memfd:replaced (deleted)" },
    };
    ProcessesLinux processes;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A descriptor that would be inherited: opened without close-on-exec.
        int leaky = ::open("/dev/zero", O_RDONLY);
        ASSERT_GE(leaky, 0);
        // Blocked and ignored signals would be passed on as well.
        sigset_t blocked, previousMask;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
        struct sigaction ignore {
        }, previousAction {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousAction), 0);

        SpawnedProgram child(processes, c.request, c.image);

        ::sigaction(SIGPIPE, &previousAction, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        ::close(leaky);
        ASSERT_GT(child.pid(), 0);
        std::string procFolder = "/proc/" + std::to_string(child.pid());
        ASSERT_TRUE(eventually([&] { return linkTarget(procFolder + "/exe") == c.executable; }));

        // Right after the start the dynamic loader may still hold a library
        // open for a moment; a descriptor passed on by this process stays.
        std::vector<std::string> descriptors;
        eventually([&] {
            descriptors.clear();
            for (const auto& entry : std::filesystem::directory_iterator(procFolder + "/fd"))
                descriptors.push_back(entry.path().filename().string());
            std::sort(descriptors.begin(), descriptors.end());
            return descriptors == std::vector<std::string> { "0", "1", "2" };
        });
        EXPECT_EQ(descriptors, (std::vector<std::string> { "0", "1", "2" }));
        for (const char* descriptor : { "0", "1", "2" })
            EXPECT_EQ(linkTarget(procFolder + "/fd/" + descriptor), "/dev/null") << descriptor;
        EXPECT_EQ(linkTarget(procFolder + "/cwd"), std::filesystem::canonical(folder.path()).string());
        // (The C library's own two signals stay ignored in every child it starts.)
        EXPECT_FALSE(maskHas(statusField(child.pid(), "SigBlk"), SIGUSR1));
        EXPECT_FALSE(maskHas(statusField(child.pid(), "SigIgn"), SIGPIPE));
    }
}

TEST(ProcessesLinux, ChildThatEndsByItselfIsReaped)
{
    ProcessesLinux processes;
    Error error;
    auto pid = processes.spawn({ std::filesystem::canonical("/bin/true").string(), {}, {} }, &error);
    ASSERT_TRUE(pid.has_value()) << error.summary();
    // A zombie would stay in /proc until its parent waited for it.
    EXPECT_TRUE(eventually([&] { return !processExists(*pid); }));
}

TEST(ProcessesLinux, SpawnFailuresAreReported)
{
    TemporaryFolder folder;
    TemporaryFolder::write(folder.path("not-executable"), "#!/bin/sh\n");
    struct Case {
        const char* name;
        SpawnRequest request;
        int errorNumber;
    } kCases[] = {
        { "missing program", { folder.path("missing"), {}, {} }, ENOENT },
        { "relative path", { "bin/sleep", {}, {} }, EINVAL },
        { "empty path", { "", {}, {} }, EINVAL },
        // No execute bit at all: refused to root as well.
        { "not executable", { folder.path("not-executable"), {}, {} }, EACCES },
        { "missing working folder", { sleepPath(), { "1" }, folder.path("missing") }, ENOENT },
    };
    ProcessesLinux processes;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_EQ(processes.spawn(c.request, &error), std::nullopt);
        EXPECT_EQ(error.domain, Processes::kErrorDomain);
        EXPECT_EQ(error.code, c.errorNumber) << error.summary();
    }
    struct ImageCase {
        const char* name;
        SpawnRequest request;
        Data image;
        int errorNumber;
    } kImageCases[] = {
        { "image that is no program", { folder.path("missing"), {}, {} }, Data { '#', '?', 0, 1 }, ENOEXEC },
        { "image with a missing working folder", { folder.path("missing"), { "1" }, folder.path("missing") },
            fileBytes(sleepPath()), ENOENT },
        { "image with a relative name", { "bin/sleep", {}, {} }, fileBytes(sleepPath()), EINVAL },
    };
    for (const auto& c : kImageCases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_EQ(processes.spawnImage(c.request, c.image, &error), std::nullopt);
        EXPECT_EQ(error.domain, Processes::kErrorDomain);
        EXPECT_EQ(error.code, c.errorNumber) << error.summary();
    }
}

TEST(ProcessesLinux, NeverSignalsProcessGroupsOrItself)
{
    ProcessesLinux processes;
    struct Case {
        const char* name;
        int32_t pid;
        int errorNumber;
    } kCases[] = {
        { "pid 0: the own process group", 0, EINVAL },
        { "pid -1: every process", -1, EINVAL },
        { "a negative pid: a process group", -2, EINVAL },
        { "this process", ::getpid(), EPERM },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        for (auto signal : { ProcessSignal::Kill, ProcessSignal::Terminate }) {
            SignalResult result = processes.sendSignal(c.pid, signal);
            EXPECT_EQ(result.errorNumber, c.errorNumber);
            EXPECT_FALSE(result.sent());
            EXPECT_FALSE(result.errorText().empty());
        }
    }
}

TEST(ProcessesLinux, TerminateAsksAChildToEnd)
{
    ProcessesLinux processes;
    SpawnedProgram child(processes, { sleepPath(), { "30" }, {} });
    ASSERT_TRUE(eventually([&] { return processes.executablePath(child.pid()) == sleepPath(); }));
    EXPECT_TRUE(processes.sendSignal(child.pid(), ProcessSignal::Terminate).sent());
    EXPECT_TRUE(eventually([&] { return !processExists(child.pid()); }));
}

TEST(ProcessesLinux, ReadsATableOfItsOwn)
{
    FakeTree proc;
    proc.link("10/exe", "/usr/bin/alpha");
    proc.link("11/exe", "/opt/app/bin/tool (deleted)");
    proc.write("12/cmdline", std::string("/usr/bin/x11vnc\0-forever\0", 26));
    proc.write("13/cmdline", ""); // a kernel thread or a zombie
    proc.makeFolder("14");        // ended while the table was read
    proc.write("15/cmdline", std::string("Xvnc\0:1\0", 8));
    proc.link("self", "10");
    proc.makeFolder("acpi");
    proc.write("10/status", "Name:\talpha\nPPid:\t1\nUid:\t1000\t1001\t1000\t1000\nGid:\t100\t100\t100\t100\n");
    proc.write("11/status", "Name:\ttool\nPPid:\t10\n");
    proc.write("12/status", "Name:\tx11vnc\nPPid:\t-3\n");
    proc.write("13/status", "Name:\tkthreadd\nPPid:\t0\n");

    ProcessesLinux processes(proc.path());
    std::vector<ProcessEntry> expected = {
        { 10, "/usr/bin/alpha", "alpha" },
        { 11, "/opt/app/bin/tool", "tool" },
        { 12, "", "x11vnc" },
        { 13, "", "" },
        { 15, "", "Xvnc" },
    };
    EXPECT_EQ(processes.runningProcesses(), expected);
    EXPECT_EQ(processes.executablePath(11), "/opt/app/bin/tool");
    EXPECT_EQ(processes.executablePath(12), "");
    EXPECT_EQ(processes.effectiveUserID(10), 1001u);
    EXPECT_EQ(processes.effectiveUserID(11), std::nullopt);
    EXPECT_EQ(processes.effectiveUserID(14), std::nullopt);
    EXPECT_EQ(processes.effectiveUserID(0), std::nullopt);
    EXPECT_EQ(processes.executablePath(-1), "");
    EXPECT_EQ(processes.parentProcessID(10), 1);
    EXPECT_EQ(processes.parentProcessID(11), 10);
    EXPECT_EQ(processes.parentProcessID(12), std::nullopt); // not a pid
    EXPECT_EQ(processes.parentProcessID(13), 0);
    EXPECT_EQ(processes.parentProcessID(14), std::nullopt);
    EXPECT_EQ(processes.parentProcessID(0), std::nullopt);
}

// Later reads keep what cannot have changed, and must still see everything
// that did: a new program in the same process, a rewritten command line, a
// pid reused by a new process, processes that came and went.
TEST(ProcessesLinux, LaterReadsSeeWhatChangedSinceTheLastOne)
{
    FakeTree proc;
    proc.link("10/exe", "/usr/bin/alpha");
    proc.write("12/cmdline", std::string("/usr/bin/x11vnc\0-forever\0", 26));
    proc.write("13/cmdline", ""); // a kernel thread
    proc.write("15/cmdline", std::string("Xvnc\0:1\0", 8));
    ProcessesLinux processes(proc.path());
    std::vector<ProcessEntry> first = { { 10, "/usr/bin/alpha", "alpha" }, { 12, "", "x11vnc" }, { 13, "", "" },
        { 15, "", "Xvnc" } };
    ASSERT_EQ(processes.runningProcesses(), first);

    std::filesystem::remove(proc.path("10/exe"));
    proc.link("10/exe", "/usr/bin/beta"); // the process ran a new program
    proc.write("12/cmdline", std::string("vncviewer\0", 10));
    // Pid 13 ended and a new process (of another user: no readable path) took
    // its pid. Its folder is made before the old one goes, so that it cannot
    // get the old one's inode back.
    proc.write("13.new/cmdline", std::string("/usr/bin/x0vncserver\0", 21));
    std::filesystem::remove_all(proc.path("13"));
    std::filesystem::rename(proc.path("13.new"), proc.path("13"));
    std::filesystem::remove_all(proc.path("15"));
    proc.link("16/exe", "/usr/bin/gamma");
    std::vector<ProcessEntry> second = { { 10, "/usr/bin/beta", "beta" }, { 12, "", "vncviewer" },
        { 13, "", "x0vncserver" }, { 16, "/usr/bin/gamma", "gamma" } };
    EXPECT_EQ(processes.runningProcesses(), second);
    EXPECT_EQ(processes.runningProcesses(), second);
}

// A real process that runs a new program keeps its pid, its start time and
// its /proc folder: the next read must show the new program all the same.
TEST(ProcessesLinux, AProcessThatRunsANewProgramShowsIt)
{
    TemporaryFolder folder;
    std::string fifo = folder.path("go");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ProcessesLinux processes;
    std::string shell = std::filesystem::canonical("/bin/sh").string();
    // The shell waits for a line on the FIFO, then replaces itself with sleep.
    SpawnedProgram child(processes, { shell, { "-c", "read line < '" + fifo + "'; exec /bin/sleep 30" }, {} });
    ASSERT_GT(child.pid(), 0);
    auto pathInTable = [&] {
        auto all = processes.runningProcesses();
        auto entry = std::find_if(all.begin(), all.end(), [&](const ProcessEntry& e) { return e.pid == child.pid(); });
        return entry == all.end() ? std::string() : entry->executablePath;
    };
    ASSERT_TRUE(eventually([&] { return pathInTable() == shell; }));
    std::ofstream(fifo) << "go\n";
    EXPECT_TRUE(eventually([&] { return pathInTable() == sleepPath(); }));
}

TEST(ProcessesLinux, MissingTableReadsAsNoProcesses)
{
    ProcessesLinux processes("/nonexistent/proc");
    EXPECT_TRUE(processes.runningProcesses().empty());
}


// A process's TCP sockets: its socket descriptors looked up in the tables of
// its own network, the addresses as the kernel prints them (32-bit words in
// this machine's byte order), loopback told apart from everything else.
TEST(ProcessesLinux, TcpSocketsOfAProcessFromItsOwnNetworkTables)
{
    FakeTree proc;
    proc.link("20/fd/3", "socket:[1001]");
    proc.link("20/fd/4", "socket:[1002]");
    proc.link("20/fd/5", "socket:[1003]");
    proc.link("20/fd/6", "pipe:[77]");
    proc.link("20/fd/7", "socket:[2001]");
    proc.link("20/fd/8", "socket:[2002]");
    const std::string rest = " 00000000:00000000 00:00000000 00000000  1000        0 ";
    proc.write("20/net/tcp",
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000:170C 00000000:0000 0A" + rest + "1001 1 0000000000000000 100 0 0 10 0\n"
        "   1: 0100007F:1F90 00000000:0000 0A" + rest + "1002 1 0000000000000000 100 0 0 10 0\n"
        "   2: 0100140A:9C42 0200140A:157C 01" + rest + "1003 1 0000000000000000 20 4 30 10 -1\n"
        "   3: 0100007F:170C 0100007F:9C43 01" + rest + "9999 1 0000000000000000 20 4 30 10 -1\n"
        "   4: garbage\n");
    proc.write("20/net/tcp6",
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:170C 00000000000000000000000000000000:0000 0A" + rest + "2001 1 0\n"
        "   1: 0000000000000000FFFF00000100007F:9C44 00000000000000000000000001000000:1F90 06" + rest + "2002 1 0\n");
    proc.makeFolder("21");

    ProcessesLinux processes(proc.path());
    using State = ProcessSocket::State;
    const std::vector<ProcessSocket> expected = {
        { State::Listening, "0.0.0.0", 5900, "0.0.0.0", 0, false, false },
        { State::Listening, "127.0.0.1", 8080, "0.0.0.0", 0, true, false },
        { State::Connected, "10.20.0.1", 40002, "10.20.0.2", 5500, false, false },
        { State::Listening, "::", 5900, "::", 0, false, false },
        { State::Other, "::ffff:127.0.0.1", 40004, "::1", 8080, true, true },
    };
    EXPECT_EQ(processes.tcpSockets(20, nullptr), expected);

    Error error;
    EXPECT_FALSE(processes.tcpSockets(21, &error)) << "no descriptors to list";
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(processes.tcpSockets(22, nullptr));
}

// The same on this machine: the test's own listening and connected sockets,
// as the kernel shows them.
TEST(ProcessesLinux, TcpSocketsOfThisProcess)
{
    auto listener = [](in_addr_t address) {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in bound {};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(address);
        EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
        EXPECT_EQ(::listen(descriptor, 1), 0);
        socklen_t length = sizeof bound;
        EXPECT_EQ(::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length), 0);
        return std::pair(descriptor, ntohs(bound.sin_port));
    };
    const auto [loopback, loopbackPort] = listener(INADDR_LOOPBACK);
    const auto [everywhere, everywherePort] = listener(INADDR_ANY);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(loopbackPort);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);

    ProcessesLinux processes;
    const std::optional<std::vector<ProcessSocket>> sockets = processes.tcpSockets(::getpid(), nullptr);
    ASSERT_TRUE(sockets);
    auto has = [&](const ProcessSocket& wanted) {
        return std::find(sockets->begin(), sockets->end(), wanted) != sockets->end();
    };
    using State = ProcessSocket::State;
    EXPECT_TRUE(has({ State::Listening, "127.0.0.1", loopbackPort, "0.0.0.0", 0, true, false }));
    EXPECT_TRUE(has({ State::Listening, "0.0.0.0", everywherePort, "0.0.0.0", 0, false, false }));
    EXPECT_TRUE(std::any_of(sockets->begin(), sockets->end(), [&, port = loopbackPort](const ProcessSocket& socket) {
        return socket.state == State::Connected && socket.remotePort == port && socket.localIsLoopback
            && socket.remoteIsLoopback;
    }));
    for (int descriptor : { client, loopback, everywhere })
        ::close(descriptor);
}

// What runs in a process, as its smaps file tells it: each executable file
// once (not the heap, the stack, the kernel's pages or code made at run time),
// whether a page of file code became the process's own, and the kernel's
// marks kept in the paths.
TEST(ProcessesLinux, CodeOfAProcessFromItsMemoryMap)
{
    const std::string smaps = "55d7cfbf0000-55d7cfbf2000 r--p 00000000 fe:00 247134                     /usr/bin/dbus-daemon\n"
                              "Size:                  8 kB\n"
                              "Anonymous:             0 kB\n"
                              "VmFlags: rd mr mw me\n"
                              "55d7cfbf2000-55d7cfbf7000 r-xp 00002000 fe:00 247134                     /usr/bin/dbus-daemon\n"
                              "Anonymous:             0 kB\n"
                              "55d7cfbfb000-55d7cfbfc000 rw-p 0000a000 fe:00 247134                     /usr/bin/dbus-daemon\n"
                              "Anonymous:             4 kB\n"
                              "55d7d0a00000-55d7d0a21000 rw-p 00000000 00:00 0                          [heap]\n"
                              "7f1000000000-7f1000010000 rwxp 00000000 00:00 0 \n"
                              "Anonymous:            64 kB\n"
                              "7f2000000000-7f2000001000 r-xp 00000000 00:01 3078                       /memfd:notes (deleted)\n"
                              "Anonymous:             0 kB\n"
                              "7f3000000000-7f3000100000 r-xp 00028000 fe:00 332835                     /home/c/my lib.so\n"
                              "Anonymous:             0 kB\n"
                              "7f3000100000-7f3000200000 r-xp 00128000 fe:00 332835                     /home/c/my lib.so\n"
                              "Anonymous:             0 kB\n"
                              "7ffd6bb1e000-7ffd6bb20000 r-xp 00000000 00:00 0                          [vdso]\n"
                              "Anonymous:             0 kB\n";
    ProcessCode code = procfs::codeFromMemoryMap(smaps);
    EXPECT_EQ(code.executableFiles,
        (std::vector<std::string> { "/usr/bin/dbus-daemon", "/memfd:notes (deleted)", "/home/c/my lib.so" }));
    EXPECT_FALSE(code.fileCodeChanged) << "written data pages and code made at run time are not file code";

    code = procfs::codeFromMemoryMap("7f3000000000-7f3000100000 r-xp 00028000 fe:00 332835 /usr/lib/libc.so.6\n"
                                     "Rss:                  8 kB\n"
                                     "Anonymous:             4 kB\n");
    EXPECT_TRUE(code.fileCodeChanged);
    EXPECT_TRUE(procfs::codeFromMemoryMap("").executableFiles.empty());
}

TEST(ProcessesLinux, CodeOfAProcessOfATableOfItsOwn)
{
    FakeTree proc;
    const std::string map = "7f3000000000-7f3000100000 r-xp 00028000 fe:00 332835 /usr/bin/alpha\nAnonymous: 0 kB\n";
    proc.write({ { "10/smaps", map }, { "10/status", "Name:\talpha\nTracerPid:\t0\n" }, { "11/smaps", map },
        { "11/status", "Name:\talpha\nTracerPid:\t4711\n" }, { "12/smaps", map }, { "12/status", "Name:\talpha\n" },
        { "13/status", "Name:\talpha\nTracerPid:\t0\n" } });
    const int32_t self = ::getpid();
    proc.link(std::to_string(self) + "/ns/mnt", "mnt:[4026531832]");
    proc.link("10/ns/mnt", "mnt:[4026531832]");
    proc.link("11/ns/mnt", "mnt:[4026532001]");
    ProcessesLinux processes(proc.path());
    Error error;
    std::optional<ProcessCode> code = processes.processCode(10, &error);
    ASSERT_TRUE(code) << error.summary();
    EXPECT_EQ(code->executableFiles, std::vector<std::string> { "/usr/bin/alpha" });
    EXPECT_EQ(code->tracerProcessID, 0);
    EXPECT_TRUE(code->sameFilesAsThisProgram);
    code = processes.processCode(11, &error);
    ASSERT_TRUE(code) << error.summary();
    EXPECT_EQ(code->tracerProcessID, 4711);
    EXPECT_FALSE(code->sameFilesAsThisProgram);
    // A status without its tracer, a map that cannot be read, no process.
    for (int32_t pid : { 12, 13, 14, 0 }) {
        SCOPED_TRACE(pid);
        Error failure;
        EXPECT_FALSE(processes.processCode(pid, &failure));
        EXPECT_NE(failure.code, 0);
    }
}

// The real kernel: this process, a child with a library preloaded from
// outside the system's folders, a child under a tracer that changed a word of
// its code, and a child in a mount namespace of its own.
TEST(ProcessesLinux, CodeOfRealProcesses)
{
    ProcessesLinux processes;
    Error error;
    std::optional<ProcessCode> own = processes.processCode(::getpid(), &error);
    ASSERT_TRUE(own) << error.summary();
    const std::string self = linkTarget("/proc/self/exe");
    EXPECT_NE(std::find(own->executableFiles.begin(), own->executableFiles.end(), self), own->executableFiles.end());
    EXPECT_FALSE(own->fileCodeChanged);
    EXPECT_TRUE(own->sameFilesAsThisProgram);

    // A copy of a library this process has loaded, preloaded into sleep.
    std::string library;
    {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; library.empty() && std::getline(maps, line);) {
            const size_t at = line.find('/');
            if (at != std::string::npos && line.find("/libm.so") != std::string::npos)
                library = line.substr(at);
        }
    }
    ASSERT_FALSE(library.empty()) << "libm is not loaded";
    TemporaryFolder folder;
    const std::string copy = folder.path("libnotes.so");
    std::filesystem::copy_file(library, copy);
    SpawnedProgram preloaded(processes,
        { std::filesystem::canonical("/usr/bin/env").string(), { "LD_PRELOAD=" + copy, sleepPath(), "30" }, {} });
    ASSERT_TRUE(eventually([&] {
        std::optional<ProcessCode> code = processes.processCode(preloaded.pid(), nullptr);
        return code && processes.executablePath(preloaded.pid()) == sleepPath()
            && std::find(code->executableFiles.begin(), code->executableFiles.end(), copy) != code->executableFiles.end();
    }));

    // Traced from its start; the tracer writes a word of its code back unchanged.
    const std::string sleep = sleepPath();
    const pid_t traced = ::fork();
    ASSERT_GE(traced, 0);
    if (traced == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execl(sleep.c_str(), sleep.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(traced, &status, __WALL), traced);
    ASSERT_TRUE(WIFSTOPPED(status)) << "stopped at its exec";
    std::optional<ProcessCode> code = processes.processCode(traced, &error);
    ASSERT_TRUE(code) << error.summary();
    EXPECT_EQ(code->tracerProcessID, ::getpid());
    EXPECT_FALSE(code->fileCodeChanged);
    uintptr_t text = 0;
    {
        std::ifstream maps("/proc/" + std::to_string(traced) + "/maps");
        for (std::string line; text == 0 && std::getline(maps, line);) {
            if (line.find(" r-xp ") != std::string::npos && line.ends_with(sleep))
                text = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        }
    }
    ASSERT_NE(text, 0u);
    errno = 0;
    const long word = ::ptrace(PTRACE_PEEKTEXT, traced, reinterpret_cast<void*>(text), nullptr);
    ASSERT_EQ(errno, 0);
    ASSERT_EQ(::ptrace(PTRACE_POKETEXT, traced, reinterpret_cast<void*>(text), reinterpret_cast<void*>(word)), 0);
    code = processes.processCode(traced, &error);
    ASSERT_TRUE(code) << error.summary();
    EXPECT_TRUE(code->fileCodeChanged);
    ::kill(traced, SIGKILL);
    ::waitpid(traced, &status, __WALL);

    // Its own mount namespace (a user namespace of its own lets an ordinary user make one).
    SpawnedProgram unshared(processes,
        { std::filesystem::canonical("/usr/bin/unshare").string(), { "--map-root-user", "--mount", sleepPath(), "30" }, {} });
    const bool started = eventually([&] {
        return processes.executablePath(unshared.pid()) == sleepPath() || !processExists(unshared.pid())
            || statusField(unshared.pid(), "State").find('Z') != std::string::npos;
    });
    if (!started || processes.executablePath(unshared.pid()) != sleepPath())
        GTEST_SKIP() << "this machine makes no user namespaces for the test";
    code = processes.processCode(unshared.pid(), &error);
    ASSERT_TRUE(code) << error.summary();
    EXPECT_FALSE(code->sameFilesAsThisProgram);
}

}
}
