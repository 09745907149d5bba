#include "DesktopTestSupport.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/runtime/Runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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
                        [this](const Strings& arguments) {
                            received_.push_back(arguments);
                            return takes_;
                        },
                        &error))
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
        sockaddr_un address = socketAddress();
        int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        return peer;
    }

    // What a later start handing over one link ends with.
    struct LaterStart {
        SingleInstance::Role role = SingleInstance::Role::Primary;
        Error error;
    };
    LaterStart laterStart(const std::string& link)
    {
        LaterStart result;
        std::atomic<bool> done = false;
        std::thread later([&] {
            std::unique_ptr<SingleInstance> second = SingleInstance::claim({ link }, &result.role, &result.error);
            EXPECT_FALSE(second);
            done = true;
            runtime_.mainQueue().async([] { });
        });
        runtime_.runMainLoopUntil([&] { return done.load(); }, kGuard);
        later.join();
        return result;
    }

    // A later start handing over one link, run to its end: whether it says
    // it handed over and the primary has it.
    bool handOver(const std::string& link)
    {
        LaterStart later = laterStart(link);
        bool received = std::find(received_.begin(), received_.end(), Strings { link }) != received_.end();
        return received && later.role == SingleInstance::Role::HandedOff;
    }

    // Another program of the user holding `count` connections to the socket,
    // idle, until it is told to end; it tells each one the primary closed.
    class IdlePeer {
    public:
        explicit IdlePeer(int count = 1)
        {
            int ready[2];
            EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
            int end[2];
            EXPECT_EQ(::pipe2(end, O_CLOEXEC), 0);
            sockaddr_un address = socketAddress();
            pid_ = ::fork();
            if (pid_ == 0) {
                // Only calls that are safe in the child of a threaded process.
                ::close(ready[0]);
                ::close(end[1]);
                constexpr int kMostConnections = 8;
                pollfd waits[1 + kMostConnections] = { { end[0], POLLIN, 0 } };
                char ok = count <= kMostConnections ? '1' : '0';
                for (int i = 0; i < count && ok == '1'; ++i) {
                    waits[1 + i].fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    waits[1 + i].events = POLLIN;
                    if (::connect(waits[1 + i].fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                        ok = '0';
                }
                (void)!::write(ready[1], &ok, 1);
                // Until told to end; each connection the primary closes is
                // written back as 'c'.
                while (::poll(waits, static_cast<nfds_t>(1 + count), -1) >= 0) {
                    if (waits[0].revents)
                        ::_exit(0);
                    for (int i = 1; i <= count; ++i) {
                        char byte;
                        if (waits[i].fd >= 0 && waits[i].revents && ::recv(waits[i].fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                            char closed = 'c';
                            (void)!::write(ready[1], &closed, 1);
                            waits[i].fd = -1;
                        }
                    }
                }
                ::_exit(1);
            }
            ::close(ready[1]);
            ::close(end[0]);
            ready_ = ready[0];
            end_ = end[1];
            char ok = 0;
            EXPECT_EQ(::read(ready_, &ok, 1), 1);
            EXPECT_EQ(ok, '1');
        }
        ~IdlePeer()
        {
            // The later children hold copies of this pipe's end too: the
            // child is ended by its pid.
            ::close(end_);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            ::close(ready_);
        }
        IdlePeer(const IdlePeer&) = delete;
        IdlePeer& operator=(const IdlePeer&) = delete;

        // How many of its connections the primary closed so far.
        int closedByThePrimary()
        {
            pollfd wait { ready_, POLLIN, 0 };
            char closed = 0;
            while (::poll(&wait, 1, 0) == 1 && ::read(ready_, &closed, 1) == 1 && closed == 'c')
                ++closed_;
            return closed_;
        }

    private:
        pid_t pid_ = -1;
        int ready_ = -1;
        int end_ = -1;
        int closed_ = 0;
    };

    static sockaddr_un socketAddress()
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::string path = SingleInstance::folder() + "/instance.socket";
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return address;
    }

    size_t linesContaining(const std::string& text) const
    {
        return std::count_if(logged_.begin(), logged_.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    Runtime& runtime_ = desktop_testing::application().runtime();
    std::unique_ptr<SingleInstance> primary_;
    std::vector<Strings> received_;
    bool takes_ = true;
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

// One program holds no more than its share of the hand-over places: its
// further connections are closed unread, and a later start hands over.
TEST_F(SingleInstanceTest, OneProgramHoldsNoMoreThanItsShareOfTheHandOverPlaces)
{
    recordLog();
    IdlePeer peer(SingleInstance::kMaximumHandOversPerPeer + 2);
    EXPECT_TRUE(runtime_.runMainLoopUntil([&] { return peer.closedByThePrimary() >= 2; }, kGuard));
    runtime_.runMainLoopUntil([] { return false; }, 100ms);
    EXPECT_EQ(peer.closedByThePrimary(), 2) << "only the connections beyond its share are closed";
    EXPECT_EQ(linesContaining("hand-over connections already: its further one is closed unread"), 2u);

    EXPECT_TRUE(handOver("qvts://exams.example.org/chemie.qvt"));
}

// Eight other programs each holding a connection idle: a later start still
// hands over (the one waiting longest makes room), and the idle ones are
// closed once their time to send a hand-over is over.
TEST_F(SingleInstanceTest, IdleConnectionsOfOtherProgramsDoNotKeepLaterStartsOut)
{
    recordLog();
    primary_->setHandOverTimeoutForTesting(3s);
    std::vector<std::unique_ptr<IdlePeer>> peers;
    for (int i = 0; i < SingleInstance::kMaximumHandOvers; ++i)
        peers.push_back(std::make_unique<IdlePeer>());
    runtime_.runMainLoopUntil([] { return false; }, 100ms);

    LaterStart later = laterStart("qvts://exams.example.org/physik.qvt");
    EXPECT_EQ(later.role, SingleInstance::Role::HandedOff) << later.error.summary();
    EXPECT_EQ(received_, (std::vector<Strings> { { "qvts://exams.example.org/physik.qvt" } }));
    EXPECT_TRUE(runtime_.runMainLoopUntil([&] { return peers.front()->closedByThePrimary() == 1; }, kGuard));
    EXPECT_EQ(linesContaining("hand-over places are taken"), 1u);

    EXPECT_TRUE(runtime_.runMainLoopUntil(
        [&] {
            return std::all_of(peers.begin(), peers.end(),
                [](const std::unique_ptr<IdlePeer>& peer) { return peer->closedByThePrimary() == 1; });
        },
        kGuard))
        << "idle connections outlived the time to send a hand-over";
    EXPECT_GE(linesContaining("was not sent whole within 3000 ms"), 1u);
}

// A later start says it handed over only when the running program answered
// that it took the hand-over; a primary that closes it unread, or cannot
// open it, or takes no more for a moment, leaves it failed.
TEST_F(SingleInstanceTest, ALaterStartHandsOverOnlyWhenTheRunningProgramSaysItTookIt)
{
    // A primary that reads the hand-over and closes it without a word.
    std::string path = SingleInstance::folder() + "/instance.socket";
    ASSERT_EQ(::unlink(path.c_str()), 0);
    int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = socketAddress();
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    std::thread dropper([&] {
        int connection = ::accept(silent, nullptr, nullptr);
        std::string received;
        char buffer[256];
        ssize_t count = 0;
        while (!received.ends_with(std::string(2, '\0')) && (count = ::recv(connection, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, static_cast<size_t>(count));
        ::close(connection);
    });
    LaterStart unread = laterStart("qvts://exams.example.org/physik.qvt");
    dropper.join();
    ::close(silent);
    ::unlink(path.c_str());
    EXPECT_EQ(unread.role, SingleInstance::Role::HandOffFailed);
    EXPECT_NE(unread.error.localizedDescription.find("closed the hand-over unread"), std::string::npos)
        << unread.error.summary();
    EXPECT_TRUE(received_.empty());
}

TEST_F(SingleInstanceTest, ARefusedOrBusyHandOverFailsTheLaterStart)
{
    takes_ = false;
    LaterStart refused = laterStart("qvts://exams.example.org/physik.qvt");
    EXPECT_EQ(refused.role, SingleInstance::Role::HandOffFailed);
    EXPECT_NE(refused.error.localizedDescription.find("cannot open what was handed over"), std::string::npos)
        << refused.error.summary();
    EXPECT_EQ(received_.size(), 1u);

    // The hand-overs taken in a row are bounded: the further ones are
    // answered busy and reach nothing of the program.
    takes_ = true;
    recordLog();
    primary_->setHandOverBudgetForTesting(3, 1h);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(handOver("qvts://exams.example.org/" + std::to_string(i) + ".qvt"));
    LaterStart busy = laterStart("qvts://exams.example.org/one-too-many.qvt");
    EXPECT_EQ(busy.role, SingleInstance::Role::HandOffFailed);
    EXPECT_NE(busy.error.localizedDescription.find("takes no more hand-overs for a moment"), std::string::npos)
        << busy.error.summary();
    EXPECT_EQ(received_.size(), 4u);
    EXPECT_EQ(linesContaining("is answered busy"), 1u);
}

// The desktop's scheme handler, as a program of its own, exits non-zero when
// the running program did not take what it handed over.
TEST_F(SingleInstanceTest, TheHandOffClientExitsNonZeroWhenTheHandOverWasNotTaken)
{
    takes_ = false;
    std::string output;
    int status = -1;
    bool ended = false;
    runtime_.globalQueue().async([&] {
        int result = -1;
        std::string text = runCommand(std::string(LORVANE_HAND_OFF_CLIENT) + " 'qvtx:notbase64!!' 2>&1", &result);
        runtime_.mainQueue().async([&, result, text] {
            status = result;
            output = text;
            ended = true;
        });
    });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return ended; }, kGuard));
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("cannot open what was handed over"), std::string::npos) << output;
}

}
}
