#include "DesktopTestSupport.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/runtime/Runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::runCommand;
using Strings = std::vector<std::string>;

constexpr Duration kGuard = 30s;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SingleInstance::Role role = SingleInstance::Role::HandedOff;
        Error error;
        primary_ = SingleInstance::claim({}, &role, &error);
        ASSERT_TRUE(primary_) << error.summary();
        EXPECT_EQ(role, SingleInstance::Role::Primary);
        ASSERT_TRUE(primary_->startListening(
            [this](const Strings& arguments) { received_.push_back(arguments); }, &error))
            << error.summary();
    }

    void TearDown() override
    {
        desktoplog::setHandler(nullptr);
        desktoplog::resetForTesting();
    }

    // The lines the desktop logs from now on.
    void recordLog()
    {
        desktoplog::resetForTesting();
        desktoplog::setHandler([this](const std::string& line) { logged_.push_back(line); });
    }

    // A peer connected to the primary's socket, as any program of the user can be.
    static int connectedPeer()
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::string path = SingleInstance::folder() + "/instance.socket";
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        return peer;
    }

    // A later start handing over one link, run to its end.
    bool handOver(const std::string& link)
    {
        std::atomic<bool> handedOff = false;
        std::thread later([&] {
            SingleInstance::Role role = SingleInstance::Role::Primary;
            Error error;
            handedOff = !SingleInstance::claim({ link }, &role, &error) && role == SingleInstance::Role::HandedOff;
            runtime_.mainQueue().async([] { });
        });
        bool received = runtime_.runMainLoopUntil(
            [&] { return std::find(received_.begin(), received_.end(), Strings { link }) != received_.end(); }, kGuard);
        later.join();
        return received && handedOff;
    }

    size_t linesContaining(const std::string& text) const
    {
        return std::count_if(logged_.begin(), logged_.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    Runtime& runtime_ = desktop_testing::application().runtime();
    std::unique_ptr<SingleInstance> primary_;
    std::vector<Strings> received_;
    std::vector<std::string> logged_;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheFirst)
{
    SingleInstance::Role role = SingleInstance::Role::Primary;
    bool handedOff = false;
    std::thread later([&] {
        Error error;
        std::unique_ptr<SingleInstance> second
            = SingleInstance::claim({ "exam.qvt", "qvts://exams.example.org/physik.qvt" }, &role, &error);
        handedOff = !second && role == SingleInstance::Role::HandedOff;
        runtime_.mainQueue().async([] { });
    });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return !received_.empty(); }, kGuard));
    later.join();
    EXPECT_TRUE(handedOff);
    std::string relative = (std::filesystem::current_path() / "exam.qvt").string();
    EXPECT_EQ(received_[0], (Strings { relative, "qvts://exams.example.org/physik.qvt" }));

    // The socket is private to the user.
    struct stat status {};
    ASSERT_EQ(stat(SingleInstance::folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0u);
}

TEST_F(SingleInstanceTest, XdgOpenOfAQvtsLinkReachesTheRunningProgram)
{
    // The installed desktop file, its Exec pointing at a later start of the program.
    std::filesystem::path data = std::filesystem::path(SingleInstance::folder()) / "xdg-data";
    std::filesystem::create_directories(data / "applications");
    std::ifstream source(std::string(LORVANE_SOURCE_DIR) + "/resources/desktop/org.tarnwick.Lorvane.desktop");
    std::stringstream desktopFile;
    desktopFile << source.rdbuf();
    std::string text = desktopFile.str();
    size_t exec = text.find("Exec=lorvane");
    ASSERT_NE(exec, std::string::npos);
    text.replace(exec, std::string("Exec=lorvane").size(), std::string("Exec=") + LORVANE_HAND_OFF_CLIENT);
    std::ofstream(data / "applications" / "org.tarnwick.Lorvane.desktop") << text;

    std::string environment = "XDG_DATA_HOME='" + data.string() + "' XDG_DATA_DIRS=/usr/share ";
    int status = -1;
    for (const char* type : { "x-scheme-handler/qvts", "x-scheme-handler/qvt", "x-scheme-handler/qvtx" })
        runCommand(environment + "xdg-mime default org.tarnwick.Lorvane.desktop " + type, &status);
    EXPECT_EQ(status, 0);
    std::string handler = runCommand(environment + "xdg-mime query default x-scheme-handler/qvts");
    EXPECT_EQ(handler, "org.tarnwick.Lorvane.desktop\n");

    bool opened = false;
    runtime_.globalQueue().async([&, environment] {
        int result = -1;
        std::string output = runCommand(environment + "xdg-open 'qvts://exams.example.org/physik.qvt' 2>&1", &result);
        runtime_.mainQueue().async([&, result, output] {
            EXPECT_EQ(result, 0) << output;
            opened = true;
        });
    });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return opened && !received_.empty(); }, kGuard));
    EXPECT_EQ(received_[0], (Strings { "qvts://exams.example.org/physik.qvt" }));
}

TEST_F(SingleInstanceTest, AHandOverLargerThanALinkIsClosedUnreadAndLoggedOnce)
{
    recordLog();
    // A peer that sends far more than any path or link, without an end marker.
    constexpr int64_t kFlood = 32 * SingleInstance::kMaximumHandOverBytes;
    std::atomic<int64_t> sent = 0;
    std::atomic<bool> done = false;
    std::thread peer([&] {
        int socket = connectedPeer();
        const std::string chunk(64 * 1024, 'x');
        while (sent < kFlood) {
            ssize_t count = ::send(socket, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (count <= 0)
                break;
            sent += count;
        }
        ::close(socket);
        done = true;
        runtime_.mainQueue().async([] { });
    });
    bool ended = runtime_.runMainLoopUntil([&] { return done.load(); }, kGuard);
    peer.join();
    ASSERT_TRUE(ended);
    // The primary closed the connection once a hand-over's worth had come
    // (what the sockets' buffers held besides aside).
    EXPECT_LT(sent.load(), 2 * SingleInstance::kMaximumHandOverBytes);
    runtime_.runMainLoopUntil([] { return false; }, 100ms);
    EXPECT_TRUE(received_.empty());
    EXPECT_EQ(linesContaining("more than a path or a link"), 1u);

    // The next start hands over as ever.
    EXPECT_TRUE(handOver("qvts://exams.example.org/physik.qvt"));
    EXPECT_EQ(received_, (std::vector<Strings> { { "qvts://exams.example.org/physik.qvt" } }));
}

TEST_F(SingleInstanceTest, PeersBeyondTheHandOversAtOnceAreClosedAndLoggedOnce)
{
    recordLog();
    std::vector<int> waiting;
    for (int i = 0; i < SingleInstance::kMaximumHandOvers; ++i)
        waiting.push_back(connectedPeer());
    // The first ones wait; each one beyond them is closed at once.
    std::vector<int> beyond = { connectedPeer(), connectedPeer() };
    std::atomic<int> closed = 0;
    std::thread reader([&] {
        for (int socket : beyond) {
            char byte;
            if (::recv(socket, &byte, 1, 0) == 0)
                ++closed;
        }
        runtime_.mainQueue().async([] { });
    });
    bool ended = runtime_.runMainLoopUntil([&] { return closed == 2; }, kGuard);
    reader.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(linesContaining("later starts are handing over at once"), 1u);
    for (int socket : beyond)
        ::close(socket);

    // Once the waiting ones went, a later start hands over again.
    for (int socket : waiting)
        ::close(socket);
    EXPECT_TRUE(handOver("qvts://exams.example.org/chemie.qvt"));
}

}
}
