// What the program tells of the server behind its display connection, on
// sockets of the test's own (the desktop tests meet a real X server).

#include "platform/system/DisplayServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lorvane {
namespace {

TEST(DisplayServerLinux, X11SocketAddressesNameTheirDisplay)
{
    struct Case {
        const char* name;
        std::optional<int> display;
    } cases[] = {
        { "/tmp/.X11-unix/X0", 0 },
        { "@/tmp/.X11-unix/X12", 12 },
        { "/tmp/.X11-unix/X", std::nullopt },
        { "/tmp/.X11-unix/X1a", std::nullopt },
        { "/tmp/.X11-unix/X99999999", std::nullopt },
        { "/home/kim/.X11-unix/X0", std::nullopt },
        { "/run/user/1000/wayland-0", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(x11DisplayOfSocketName(c.name), c.display);
    }
}

TEST(DisplayServerLinux, OnlyTheSystemsOwnNestedServersAreKnownByTheirExecutable)
{
    struct Case {
        const char* path;
        bool nested;
    } cases[] = {
        { "/usr/bin/Xephyr", true },
        { "/usr/bin/Xnest", true },
        { "/usr/bin/Xtigervnc", true },
        { "/usr/bin/Xvnc", true },
        { "/usr/bin/Xvfb", false },
        { "/usr/lib/xorg/Xorg", false },
        { "/usr/bin/Xwayland", false },
        // A copy elsewhere is no file of the system's: the check calls it unchecked instead.
        { "/home/kim/bin/Xephyr", false },
        { "/usr/bin/NotXephyr", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isNestedDisplayServerExecutable(c.path), c.nested);
    }
}

// The other end of a Unix socket is a process of the candidate's running a
// program outside the system's folders (this test): nothing the program may
// trust as a display.
TEST(DisplayServerLinux, AServerOfTheUsersOwnFromOutsideTheSystemsFoldersIsUnchecked)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const DisplayServerCheck check = inspectDisplayServer(ends[0]);
    EXPECT_EQ(check.verdict, DisplayServerCheck::Verdict::Unchecked) << check.evidence;
    EXPECT_NE(check.evidence.find("(PID " + std::to_string(::getpid()) + ")"), std::string::npos) << check.evidence;
    ::close(ends[0]);
    ::close(ends[1]);
}

// A server of the system's (Debian's python3, standing in for an X server of
// the candidate's) that serves this connection; when `outerDisplay` is given
// it first connects to that display's socket, as a nested server connects to
// the display it shows its screen on.
class StandInServer {
public:
    StandInServer(const std::string& name, std::optional<int> outerDisplay)
    {
        static const char* const kScript = R"(
import socket, sys
outer, inner = sys.argv[1], sys.argv[2]
if outer:
    held = socket.socket(socket.AF_UNIX)
    held.connect("\0/tmp/.X11-unix/X" + outer)
server = socket.socket(socket.AF_UNIX)
server.bind("\0" + inner)
server.listen(1)
print("ready", flush=True)
connection, _ = server.accept()
connection.recv(1)
)";
        std::vector<std::string> arguments { "/usr/bin/python3", "-c", kScript,
            outerDisplay ? std::to_string(*outerDisplay) : std::string(), name };
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
        const bool spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // Its whole line is read before the pipe closes: a write into a closed pipe would end it.
        std::string said;
        char character = 0;
        while (spawned && ::read(ready[0], &character, 1) == 1 && character != '\n')
            said += character;
        const bool listening = said == "ready";
        ::close(ready[0]);
        if (!listening)
            return;
        connection_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        if (::connect(connection_, reinterpret_cast<sockaddr*>(&address),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()))
            != 0) {
            ::close(connection_);
            connection_ = -1;
        }
    }
    ~StandInServer()
    {
        if (connection_ >= 0)
            ::close(connection_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // This process's connection to it; -1 when it did not start.
    int connection() const { return connection_; }

private:
    pid_t pid_ = -1;
    int connection_ = -1;
};

// The nested server's mark: it is a client of another X11 display (here an
// abstract socket of the test's, named as display sockets are).
TEST(DisplayServerLinux, AServerOfTheSystemsThatIsAClientOfAnotherDisplayIsNested)
{
    const int outerDisplay = 100000 + static_cast<int>(::getpid() % 800000);
    const int outer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string outerName = "/tmp/.X11-unix/X" + std::to_string(outerDisplay);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, outerName.data(), outerName.size());
    ASSERT_EQ(::bind(outer, reinterpret_cast<sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + outerName.size())),
        0);
    ASSERT_EQ(::listen(outer, 4), 0);
    const std::string tag = std::to_string(::getpid());

    {
        StandInServer nested("lorvane-test-nested-" + tag, outerDisplay);
        ASSERT_GE(nested.connection(), 0);
        // The outer display takes the nested server's connection.
        const int accepted = ::accept4(outer, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        const DisplayServerCheck check = inspectDisplayServer(nested.connection());
        EXPECT_EQ(check.verdict, DisplayServerCheck::Verdict::Nested) << check.evidence;
        EXPECT_NE(check.evidence.find("a client of display :" + std::to_string(outerDisplay)), std::string::npos)
            << check.evidence;
        ::close(accepted);
    }
    {
        StandInServer direct("lorvane-test-direct-" + tag, std::nullopt);
        ASSERT_GE(direct.connection(), 0);
        const DisplayServerCheck check = inspectDisplayServer(direct.connection());
        EXPECT_EQ(check.verdict, DisplayServerCheck::Verdict::Direct) << check.evidence;
        EXPECT_NE(check.evidence.find("/usr/bin/python3"), std::string::npos) << check.evidence;
    }
    ::close(outer);
}

TEST(DisplayServerLinux, ADisplayReachedOverTheNetworkIsUnchecked)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const DisplayServerCheck check = inspectDisplayServer(connection);
    EXPECT_EQ(check.verdict, DisplayServerCheck::Verdict::Unchecked);
    EXPECT_NE(check.evidence.find("over the network"), std::string::npos) << check.evidence;
    ::close(connection);
    ::close(listener);
}

}
}
