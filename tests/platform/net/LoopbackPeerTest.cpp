#include "platform/net/LoopbackPeer.h"

#include "platform/net/StreamSocket.h"
#include "platform/net/TcpListener.h"

#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<StreamSocket> acceptOne(TcpListener& listener)
{
    for (int i = 0; i < 2000; ++i) {
        auto result = listener.accept();
        if (result.status == TcpListener::AcceptResult::Status::Accepted)
            return std::move(result.socket);
        std::this_thread::sleep_for(5ms);
    }
    return nullptr;
}

// A client of this very process is this program's.
TEST(LoopbackPeerTest, AClientOfThisProcessIsThisProgram)
{
    auto listener = TcpListener::listenOnLoopback(0, 8, nullptr);
    ASSERT_TRUE(listener);
    testing_support::WebSocketTestClient client;
    ASSERT_TRUE(client.connect(listener->port()));
    auto socket = acceptOne(*listener);
    ASSERT_TRUE(socket);
    LoopbackPeer peer = LoopbackPeer::of(socket->descriptor());
    EXPECT_NE(peer.socketInode, 0u);
    EXPECT_EQ(peer.uid, geteuid());
    EXPECT_TRUE(peer.thisProcess);
}

// A client of another process is not, and its process is the one holding
// the peer's socket; a socket nobody holds has no process.
TEST(LoopbackPeerTest, AClientOfAnotherProcessIsFoundByTheSocketItHolds)
{
    auto listener = TcpListener::listenOnLoopback(0, 8, nullptr);
    ASSERT_TRUE(listener);
    const uint16_t port = listener->port();
    int connected[2];
    ASSERT_EQ(::pipe2(connected, O_CLOEXEC), 0);
    int end[2];
    ASSERT_EQ(::pipe2(end, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe in the child of a threaded process.
        ::close(connected[0]);
        ::close(end[1]);
        int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        char ok = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? '1' : '0';
        (void)!::write(connected[1], &ok, 1);
        char byte;
        (void)!::read(end[0], &byte, 1);
        ::_exit(0);
    }
    ::close(connected[1]);
    ::close(end[0]);
    char ok = 0;
    ASSERT_EQ(::read(connected[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    auto socket = acceptOne(*listener);
    ASSERT_TRUE(socket);

    LoopbackPeer peer = LoopbackPeer::of(socket->descriptor());
    EXPECT_FALSE(peer.thisProcess);
    EXPECT_EQ(peer.uid, geteuid());
    ASSERT_NE(peer.socketInode, 0u);
    const std::map<uint64_t, int> holders = LoopbackPeer::processesHoldingSockets({ peer.socketInode, 1 });
    EXPECT_EQ(holders, (std::map<uint64_t, int> { { peer.socketInode, child } }));

    ::close(end[1]);
    ::waitpid(child, nullptr, 0);
    ::close(connected[0]);
    EXPECT_TRUE(LoopbackPeer::processesHoldingSockets({ peer.socketInode }).empty());
}

}
}
