// What the program tells of the server behind its display connection, on
// sockets of the test's own (the desktop tests meet a real X server).

#include "platform/system/DisplayServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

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
