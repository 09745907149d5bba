#include "platform/system/ProcessTrafficLinux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace lorvane {
namespace {

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1)
        : descriptor_(descriptor)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset();
        descriptor_ = std::exchange(other.descriptor_, -1);
        return *this;
    }
    void reset()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = -1;
    }
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// A TCP connection over loopback with both ends in this process.
struct LoopbackConnection {
    Descriptor client;
    Descriptor server;

    static LoopbackConnection open()
    {
        Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener.get(), 1), 0);
        EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        LoopbackConnection connection;
        connection.client = Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::connect(connection.client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        connection.server = Descriptor(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_GE(connection.server.get(), 0);
        return connection;
    }

    // Sends `count` bytes from the client and reads them at the server.
    void transfer(size_t count)
    {
        std::vector<char> bytes(count, 'x');
        size_t sent = 0;
        size_t received = 0;
        std::vector<char> buffer(64 * 1024);
        while (received < count) {
            if (sent < count) {
                ssize_t n = ::send(
                    client.get(), bytes.data() + sent, std::min<size_t>(count - sent, 16 * 1024), MSG_NOSIGNAL);
                ASSERT_GT(n, 0);
                sent += static_cast<size_t>(n);
            }
            ssize_t n = ::recv(server.get(), buffer.data(), buffer.size(), 0);
            ASSERT_GT(n, 0);
            received += static_cast<size_t>(n);
        }
    }
};

ProcessTrafficCounters ownCounters(ProcessTraffic& traffic)
{
    Error error;
    auto sample = traffic.sample(&error);
    EXPECT_TRUE(sample.has_value()) << error.summary();
    if (!sample)
        return {};
    EXPECT_TRUE(
        std::is_sorted(sample->begin(), sample->end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    auto own = std::find_if(sample->begin(), sample->end(), [](const auto& c) { return c.pid == ::getpid(); });
    return own == sample->end() ? ProcessTrafficCounters { ::getpid(), "", 0, 0 } : *own;
}

TEST(ProcessTrafficLinux, CountsThisProcesssConnections)
{
    ProcessTrafficLinux traffic;
    ProcessTrafficCounters before = ownCounters(traffic);

    LoopbackConnection connection = LoopbackConnection::open();
    connection.transfer(100000);
    ProcessTrafficCounters first = ownCounters(traffic);
    // Both ends are ours: the bytes went out and came in.
    EXPECT_GE(first.bytesSent, before.bytesSent + 100000);
    EXPECT_GE(first.bytesReceived, before.bytesReceived + 100000);
    EXPECT_FALSE(first.name.empty());

    connection.transfer(50000);
    ProcessTrafficCounters second = ownCounters(traffic);
    EXPECT_GE(second.bytesSent, first.bytesSent + 50000);
    EXPECT_GE(second.bytesReceived, first.bytesReceived + 50000);

    // Closed connections keep what they moved.
    connection.client.reset();
    connection.server.reset();
    ProcessTrafficCounters third = ownCounters(traffic);
    EXPECT_GE(third.bytesSent, second.bytesSent);
    EXPECT_GE(third.bytesReceived, second.bytesReceived);
    EXPECT_FALSE(traffic.coverage().empty());
}

TEST(ProcessTrafficLinux, ConnectionsNoProcessHoldsAreLeftOut)
{
    // Without a process table no connection has an owner.
    ProcessTrafficLinux traffic("/nonexistent/proc");
    LoopbackConnection connection = LoopbackConnection::open();
    connection.transfer(10000);
    Error error;
    auto sample = traffic.sample(&error);
    ASSERT_TRUE(sample.has_value()) << error.summary();
    EXPECT_TRUE(sample->empty());
}

}
}
