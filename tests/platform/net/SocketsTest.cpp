#include "platform/net/SocketWatcher.h"
#include "platform/net/StreamSocket.h"
#include "platform/net/TcpListener.h"
#include "platform/runtime/ThreadQueue.h"

#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using testing_support::WebSocketTestClient;

bool eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(5ms);
    return done();
}

// A listener with one accepted client, and the client's far end.
struct Pair {
    Pair()
    {
        listener = TcpListener::listenOnLoopback(0, 8, nullptr);
        EXPECT_TRUE(listener);
        EXPECT_TRUE(peer.connect(listener->port()));
        EXPECT_TRUE(eventually([&] {
            auto result = listener->accept();
            if (result.status == TcpListener::AcceptResult::Status::Accepted)
                socket = std::move(result.socket);
            return socket != nullptr;
        }));
    }
    std::unique_ptr<TcpListener> listener;
    WebSocketTestClient peer;
    std::unique_ptr<StreamSocket> socket;
};

TEST(TcpListenerTest, ListensOnLoopbackAndReportsItsPort)
{
    Error error;
    auto listener = TcpListener::listenOnLoopback(0, 8, &error);
    ASSERT_TRUE(listener) << error.summary();
    EXPECT_NE(listener->port(), 0);
    EXPECT_EQ(listener->accept().status, TcpListener::AcceptResult::Status::WouldBlock);
    EXPECT_TRUE(::fcntl(listener->descriptor(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(listener->descriptor(), F_GETFL) & O_NONBLOCK);

    auto second = TcpListener::listenOnLoopback(listener->port(), 8, &error);
    EXPECT_FALSE(second);
    EXPECT_EQ(error.domain, TcpListener::kErrorDomain);
    EXPECT_EQ(error.code, static_cast<int64_t>(TcpListener::Step::Bind));
    EXPECT_EQ(error.localizedDescription, "Address already in use");
}

TEST(TcpListenerTest, AcceptedSocketsAreNonBlockingAndClosedOnExec)
{
    Pair pair;
    ASSERT_TRUE(pair.socket);
    int fd = pair.socket->descriptor();
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    uint8_t buffer[16];
    EXPECT_EQ(pair.socket->receive(buffer, sizeof buffer).status, StreamSocket::IoResult::Status::WouldBlock);
}

TEST(StreamSocketTest, EndOfStreamAndBrokenPipeAreResultsNotSignals)
{
    Pair pair;
    ASSERT_TRUE(pair.socket);
    pair.peer.closeNow();
    uint8_t buffer[16];
    ASSERT_TRUE(eventually([&] { return pair.socket->receive(buffer, sizeof buffer).status != StreamSocket::IoResult::Status::WouldBlock; }));
    // Writing on: the peer's kernel resets the connection, then the pipe is broken.
    std::vector<uint8_t> bytes(1000, 'x');
    StreamSocket::IoResult result;
    for (int i = 0; i < 100; ++i) {
        result = pair.socket->send(bytes.data(), bytes.size());
        if (result.status == StreamSocket::IoResult::Status::Failed)
            break;
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(result.status, StreamSocket::IoResult::Status::Failed);
    EXPECT_FALSE(result.errorText.empty());
}

class SocketWatcherTest : public ::testing::Test {
protected:
    std::shared_ptr<ThreadQueue> queue_ = ThreadQueue::create("test.sockets");
    std::unique_ptr<SocketWatcher> watcher_ = SocketWatcher::create(queue_, nullptr);
};

TEST_F(SocketWatcherTest, ReportsOnTheQueueAndNeverQueuesTwice)
{
    Pair pair;
    std::atomic<int> calls { 0 };
    std::atomic<bool> onQueue { true };
    auto watch = watcher_->watch(pair.socket->descriptor(), SocketInterest::Readable,
        [&](SocketReadiness readiness) {
            onQueue = onQueue && queue_->isCurrent() && readiness.readable && !readiness.writable;
            ++calls;
        },
        nullptr);
    ASSERT_TRUE(watch);

    // While the queue is busy the unread data stays ready, but one call waits.
    std::atomic<bool> release { false };
    queue_->async([&] { eventually([&] { return release.load(); }); });
    ASSERT_TRUE(pair.peer.sendText("data"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 0);
    std::atomic<int> seenAfterRelease { -1 };
    queue_->async([&] { seenAfterRelease = calls.load(); }); // behind the one queued call
    release = true;
    queue_->sync([] { });
    // One call at most waited ahead of the marker (none when a loaded machine
    // let the watcher see the data only after the marker was queued).
    EXPECT_LE(seenAfterRelease.load(), 1) << "one call was queued, not one per readiness event";
    EXPECT_TRUE(onQueue);
    // Unread data keeps it ready: it is reported again.
    EXPECT_TRUE(eventually([&] { return calls.load() > 3; }));
    // Cancelled on the queue, so that no call still running reaches this
    // test's counters after it ended (a cancel elsewhere lets a running one finish).
    queue_->sync([&] { watch->cancel(); });
}

TEST_F(SocketWatcherTest, InterestCanPauseAndResume)
{
    Pair pair;
    std::atomic<int> reads { 0 };
    std::atomic<int> writes { 0 };
    // Made without interest, so that the handler, which uses `watch`, starts
    // only once it is assigned.
    std::unique_ptr<SocketWatch> watch;
    watch = watcher_->watch(pair.socket->descriptor(), SocketInterest::None,
        [&](SocketReadiness readiness) {
            writes += readiness.writable;
            if (readiness.readable) {
                uint8_t buffer[64];
                (void)pair.socket->receive(buffer, sizeof buffer);
                ++reads;
            }
            // Writable once is enough: from now on only reading is wanted.
            watch->setInterest(SocketInterest::Readable);
        },
        nullptr);
    watch->setInterest(SocketInterest::Writable);
    ASSERT_TRUE(eventually([&] { return writes.load() == 1; }));

    watch->setInterest(SocketInterest::None);
    ASSERT_TRUE(pair.peer.sendText("paused"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reads.load(), 0);
    watch->setInterest(SocketInterest::Readable);
    EXPECT_TRUE(eventually([&] { return reads.load() == 1; }));
    EXPECT_EQ(writes.load(), 1);
    queue_->sync([&] { watch->cancel(); });
}

TEST_F(SocketWatcherTest, NothingRunsAfterCancel)
{
    Pair pair;
    std::atomic<int> calls { 0 };
    std::unique_ptr<SocketWatch> watch;
    watch = watcher_->watch(pair.socket->descriptor(), SocketInterest::None,
        [&](SocketReadiness) {
            ++calls;
            watch->cancel(); // from inside the handler
        },
        nullptr);
    watch->setInterest(SocketInterest::Readable);
    ASSERT_TRUE(pair.peer.sendText("x"));
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 1);

    // Cancelled from another thread while an event is on its way.
    std::atomic<int> others { 0 };
    std::atomic<bool> release { false };
    queue_->async([&] { eventually([&] { return release.load(); }); });
    // The unread "x" makes the new watch ready at once: its call waits behind the busy task.
    auto second = watcher_->watch(pair.socket->descriptor(), SocketInterest::Readable, [&](SocketReadiness) { ++others; }, nullptr);
    std::this_thread::sleep_for(50ms);
    second->cancel();
    release = true;
    queue_->sync([] { });
    EXPECT_EQ(others.load(), 0);
}

}
}
