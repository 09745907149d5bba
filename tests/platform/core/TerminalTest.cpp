// The password question on the controlling terminal, asked by a child
// process whose controlling terminal is a pseudo-terminal this test types
// into and reads, as a person at a terminal would.

#include "platform/core/Terminal.h"

#include "platform/core/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

// What the child asked and got, written back through a pipe: "ok:<line>" or
// "error:<code>".
std::string readAll(int descriptor)
{
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(descriptor, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// Reads what the terminal shows until `wanted` is among it (or 10 seconds pass).
std::string readUntil(int master, const std::string& wanted)
{
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (shown.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready { master, POLLIN, 0 };
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;
        shown.append(buffer, static_cast<size_t>(got));
    }
    return shown;
}

// Runs readPassword in a child of a new session; with `controlling`, the
// pseudo-terminal's other end is its controlling terminal.
pid_t askInChild(int slave, int master, int answer, bool controlling)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    ::close(master);
    ::setsid();
    if (controlling)
        (void)::ioctl(slave, TIOCSCTTY, 0);
    Error error;
    std::optional<SecureString> line = terminal::readPassword("Password: ", &error);
    const std::string result = line ? "ok:" + std::string(line->view()) : "error:" + std::to_string(error.code);
    (void)!::write(answer, result.data(), result.size());
    ::_exit(0);
}

TEST(TerminalTest, APasswordIsAskedOnTheTerminalWithoutEcho)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = askInChild(slave, master, answer[1], true);
    ASSERT_GT(child, 0);
    ::close(answer[1]);

    std::string shown = readUntil(master, "Password: ");
    EXPECT_NE(shown.find("Password: "), std::string::npos) << shown;
    termios settings {};
    ASSERT_EQ(::tcgetattr(slave, &settings), 0);
    EXPECT_EQ(settings.c_lflag & ECHO, 0u) << "the echo is off while the password is typed";
    ASSERT_EQ(::write(master, "s3cret pass\n", 12), 12);
    const std::string result = readAll(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(result, "ok:s3cret pass");
    shown += readUntil(master, "\n");
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << "the password never shows: " << shown;
    ASSERT_EQ(::tcgetattr(slave, &settings), 0);
    EXPECT_NE(settings.c_lflag & ECHO, 0u) << "the echo is back";
    ::close(answer[0]);
    ::close(master);
    ::close(slave);
}

TEST(TerminalTest, WithoutAControllingTerminalItFailsWithoutWaiting)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = askInChild(slave, master, answer[1], false);
    ASSERT_GT(child, 0);
    ::close(answer[1]);
    const std::string result = readAll(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(result, "error:" + std::to_string(ENXIO));
    ::close(answer[0]);
    ::close(master);
    ::close(slave);
}

}
}
