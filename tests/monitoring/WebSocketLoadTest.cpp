#include "WebSocketServerFixture.h"

#include <poll.h>

#include <atomic>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using testing_support::ClientFrame;
using testing_support::openDescriptorCount;
using testing_support::waitUntil;
using testing_support::WebSocketTestClient;

// Echoes without keeping anything: the load tests send a million messages.
class CountingEcho : public QVTWebSocketServerDelegate {
public:
    std::optional<std::string> webSocketServer(QVTWebSocketServer&, const std::string& replyToMessage) override
    {
        ++messages;
        return replyToMessage;
    }
    std::atomic<uint64_t> messages { 0 };
};

class WebSocketLoadTest : public testing_support::WebSocketServerTestBase {
protected:
    void SetUp() override
    {
        WebSocketServerTestBase::SetUp();
        startServer(delegate_);
    }

    // Stops the server and checks that every descriptor it and the clients
    // used is closed again.
    void expectNothingLeft()
    {
        EXPECT_TRUE(waitUntil([&] { return server_->connectionCountForTesting() == 0; }));
        server_->stop();
        server_.reset();
        EXPECT_TRUE(testing_support::descriptorsBackTo(descriptorsBefore_)) << openDescriptorCount() << " open, " << descriptorsBefore_ << " before";
        DDLog::flushLog();
        for (const auto& text : logger_->texts())
            EXPECT_EQ(text.find("failed"), std::string::npos) << text;
    }

    std::shared_ptr<CountingEcho> delegate_ = std::make_shared<CountingEcho>();
};

TEST_F(WebSocketLoadTest, ThousandConnectionsOpenedAndClosedInBursts)
{
    // Bursts as large as the listening backlog (8): larger ones overflow it,
    // and the kernel then retries the connections only after a second or more.
    constexpr int kBursts = 125;
    constexpr int kBurstSize = 8;
    for (int burst = 0; burst < kBursts; ++burst) {
        std::vector<WebSocketTestClient> clients(kBurstSize);
        for (auto& client : clients)
            ASSERT_TRUE(client.connect(port_));
        for (auto& client : clients)
            ASSERT_TRUE(client.sendText(testing_support::upgradeRequest()));
        for (size_t i = 0; i < clients.size(); ++i) {
            auto head = clients[i].readHead();
            ASSERT_TRUE(head && head->rfind("HTTP/1.1 101 ", 0) == 0);
            ASSERT_TRUE(clients[i].sendMessage("burst " + std::to_string(burst) + " client " + std::to_string(i)));
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            auto reply = clients[i].readFrame();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->text(), "burst " + std::to_string(burst) + " client " + std::to_string(i));
            // A third close cleanly, a third reset, a third just go.
            if (i % 3 == 0) {
                ClientFrame close;
                close.opcode = 8;
                ASSERT_TRUE(clients[i].sendFrame(close));
                auto answer = clients[i].readFrame();
                ASSERT_TRUE(answer);
                EXPECT_EQ(answer->opcode, 8);
            } else if (i % 3 == 1) {
                clients[i].abort();
            }
        }
    }
    EXPECT_EQ(delegate_->messages.load(), uint64_t(kBursts * kBurstSize));
    expectNothingLeft();
}

TEST_F(WebSocketLoadTest, HundredClientsExchangingMessages)
{
    constexpr int kClients = 100;
    constexpr int kMessagesPerClient = 10000;
    constexpr int kWindow = 16; // messages a client keeps in flight

    struct Peer {
        WebSocketTestClient socket;
        int sent = 0;
        int received = 0;
    };
    auto messageText = [](int client, int index) {
        // Varied lengths, 7-bit and 16-bit length forms both.
        std::string text = "client " + std::to_string(client) + " message " + std::to_string(index) + " ";
        text.append(static_cast<size_t>((index * 37) % 300), static_cast<char>('a' + index % 26));
        return text;
    };

    std::vector<Peer> peers(kClients);
    for (auto& peer : peers)
        ASSERT_TRUE(peer.socket.open(port_));
    auto sendMore = [&](int client) {
        Peer& peer = peers[static_cast<size_t>(client)];
        while (peer.sent < kMessagesPerClient && peer.sent - peer.received < kWindow) {
            ASSERT_TRUE(peer.socket.sendMessage(messageText(client, peer.sent)));
            ++peer.sent;
        }
    };
    for (int client = 0; client < kClients; ++client)
        sendMore(client);

    int finished = 0;
    std::vector<pollfd> descriptors(kClients);
    while (finished < kClients) {
        for (int client = 0; client < kClients; ++client)
            descriptors[static_cast<size_t>(client)] = { peers[static_cast<size_t>(client)].socket.descriptor(), POLLIN, 0 };
        int ready = ::poll(descriptors.data(), descriptors.size(), 10000);
        ASSERT_GT(ready, 0) << "no reply for 10 seconds: a message was lost";
        for (int client = 0; client < kClients; ++client) {
            if (!(descriptors[static_cast<size_t>(client)].revents & POLLIN))
                continue;
            Peer& peer = peers[static_cast<size_t>(client)];
            while (auto reply = peer.socket.readFrame(0ms)) {
                ASSERT_EQ(reply->text(), messageText(client, peer.received)) << "client " << client;
                if (++peer.received == kMessagesPerClient)
                    ++finished;
            }
            ASSERT_FALSE(peer.socket.closed()) << "client " << client << " was disconnected";
            sendMore(client);
        }
    }
    EXPECT_EQ(delegate_->messages.load(), uint64_t(kClients) * kMessagesPerClient);
    peers.clear();
    expectNothingLeft();
}

}
}
