#include "WebSocketServerFixture.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::bytesOf;
using testing_support::ClientFrame;
using testing_support::clientFrame;
using testing_support::concat;
using testing_support::upgradeRequest;
using testing_support::waitUntil;
using testing_support::WebSocketServerTest;
using testing_support::WebSocketTestClient;

constexpr uint64_t kLimit = QVTWebSocketFrameParser::kMaximumPayloadLength;

// What the client sees after sending bad input. The server sends no close
// status and no HTTP error: a client it drops sees the connection end without
// a close frame (status 1006 for the client), one that asked to close gets an
// empty close frame (status 1005), and skipped input leaves it connected.
enum class Outcome { Dropped, CloseEchoed, StaysOpen };

struct BadInput {
    const char* name;
    bool handshakeFirst;
    Bytes input;
    Outcome outcome;
    const char* log; // the message logged for it; empty when none
};

std::vector<BadInput> badInputs()
{
    ClientFrame unmasked = clientFrame(1, bytesOf("{}"));
    unmasked.masked = false;
    ClientFrame unmaskedPing = clientFrame(9, {});
    unmaskedPing.masked = false;
    Bytes closeWithStatus = { 0x03, 0xe8 };
    return {
        { "request without key", false, bytesOf("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n\r\n"),
            Outcome::Dropped, "WebSocket handshake had no Sec-WebSocket-Key, dropping the client" },
        { "empty key", false, bytesOf("GET / HTTP/1.1\r\nSec-WebSocket-Key: \t \r\n\r\n"), Outcome::Dropped,
            "WebSocket handshake had no Sec-WebSocket-Key, dropping the client" },
        { "head that is not UTF-8", false, bytesOf("GET /\xc0\xaf HTTP/1.1\r\nSec-WebSocket-Key: a2V5\r\n\r\n"),
            Outcome::Dropped, "WebSocket handshake had no Sec-WebSocket-Key, dropping the client" },
        { "not HTTP at all", false, Bytes { 0x16, 0x03, 0x01, 0x02, 0x00, 0xff, '\r', '\n', '\r', '\n' }, Outcome::Dropped,
            "WebSocket handshake had no Sec-WebSocket-Key, dropping the client" },
        { "head without end past 16384 bytes", false, Bytes(16385 + 4096, 'a'), Outcome::Dropped,
            "WebSocket handshake exceeded 16384 bytes, dropping the client" },
        { "unmasked text", true, unmasked.encode(), Outcome::Dropped,
            "WebSocket client sent an unmasked frame, dropping it" },
        { "unmasked ping", true, unmaskedPing.encode(), Outcome::Dropped,
            "WebSocket client sent an unmasked frame, dropping it" },
        { "64-bit length one over the limit, header only", true, clientFrame(1, {}).encodeWithLength(kLimit + 1),
            Outcome::Dropped, "WebSocket frame of 1048577 bytes exceeds the 1048576 byte limit, dropping the client" },
        { "64-bit length with the top bit set", true, clientFrame(1, {}).encodeWithLength(uint64_t(1) << 63), Outcome::Dropped,
            "WebSocket frame of 9223372036854775808 bytes exceeds the 1048576 byte limit, dropping the client" },
        { "ping of 126 bytes", true, clientFrame(9, Bytes(126, 'p')).encode(), Outcome::Dropped,
            "WebSocket control frame was fragmented or longer than 125 bytes, dropping the client" },
        { "fragmented ping", true, clientFrame(9, bytesOf("p"), false).encode(), Outcome::Dropped,
            "WebSocket control frame was fragmented or longer than 125 bytes, dropping the client" },
        { "fragments over the limit", true,
            concat({ clientFrame(1, Bytes(kLimit, 'a'), false).encode(), clientFrame(0, bytesOf("b")).encode() }), Outcome::Dropped,
            "WebSocket message of 1048577 bytes exceeds the 1048576 byte limit, dropping the client" },
        { "text inside a fragmented text", true,
            concat({ clientFrame(1, bytesOf("{\"a\":"), false).encode(), clientFrame(1, bytesOf("{}")).encode() }), Outcome::Dropped,
            "WebSocket client began a message inside a fragmented one, dropping the client" },
        { "close with a status", true, clientFrame(8, closeWithStatus).encode(), Outcome::CloseEchoed, "" },
        { "text that is not UTF-8", true, clientFrame(1, { 'a', 0xed, 0xa0, 0x80 }).encode(), Outcome::StaysOpen,
            "WebSocket text frame was not valid UTF-8, ignoring it" },
        { "UTF-8 cut short at the end of a message", true,
            concat({ clientFrame(1, { 'a', 0xe2, 0x82 }, false).encode(), clientFrame(0, {}).encode() }), Outcome::StaysOpen,
            "WebSocket text frame was not valid UTF-8, ignoring it" },
        { "binary", true, clientFrame(2, { 1, 2, 3 }).encode(), Outcome::StaysOpen,
            "WebSocket binary frame ignored: this server only answers text requests" },
        { "reserved opcode", true, clientFrame(3, bytesOf("x")).encode(), Outcome::StaysOpen, "" },
        { "unsolicited pong", true, clientFrame(10, bytesOf("x")).encode(), Outcome::StaysOpen, "" },
        { "stray continuation", true, clientFrame(0, bytesOf("x")).encode(), Outcome::StaysOpen, "" },
    };
}

TEST_F(WebSocketServerTest, BadInputIsRefusedAndTheOthersAreStillServed)
{
    WebSocketTestClient bystander = openClient();
    for (const auto& c : badInputs()) {
        SCOPED_TRACE(c.name);
        size_t loggedBefore = c.log[0] ? loggedCount(c.log) : 0;
        WebSocketTestClient client;
        if (c.handshakeFirst)
            ASSERT_TRUE(client.open(port_));
        else
            ASSERT_TRUE(client.connect(port_));
        // A dropped client may find the connection reset before all is sent.
        bool sent = client.sendBytes(c.input);
        if (c.outcome != Outcome::Dropped)
            ASSERT_TRUE(sent);
        switch (c.outcome) {
        case Outcome::Dropped:
            EXPECT_TRUE(client.waitForClose());
            if (c.handshakeFirst) {
                for (const auto& frame : client.takeBufferedFrames())
                    EXPECT_NE(frame.opcode, 8) << "no close frame is sent to a dropped client";
            } else {
                EXPECT_FALSE(client.readHead(100ms)) << "no HTTP reply is sent to a bad request";
            }
            break;
        case Outcome::CloseEchoed: {
            auto reply = client.readFrame();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->firstByte, 0x88);
            EXPECT_TRUE(reply->payload.empty());
            EXPECT_TRUE(client.waitForClose());
            break;
        }
        case Outcome::StaysOpen:
            EXPECT_TRUE(answersPing(client)) << "the next frame is the pong: nothing was answered";
            break;
        }
        if (c.log[0])
            EXPECT_TRUE(waitUntil([&] { return loggedCount(c.log) > loggedBefore; })) << c.log;
        EXPECT_TRUE(echoes(bystander, std::string("after ") + c.name));
    }
    EXPECT_TRUE(waitUntil([&] { return server_->connectionCountForTesting() == 1; }));
}

TEST_F(WebSocketServerTest, HandshakeReplyIsExactlyTheSwitchingProtocolsHead)
{
    WebSocketTestClient client;
    ASSERT_TRUE(client.open(port_));
    EXPECT_EQ(client.replyHead(),
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    EXPECT_TRUE(waitUntil([&] { return loggedCountStartingWith("WebSocket handshake completed (fd ") == 1; }));
}

TEST_F(WebSocketServerTest, HeadSplitOverReadsAndFramesInTheSameRead)
{
    // A head in pieces completes when its end arrives; frames that follow it
    // in the same write are answered at once.
    std::string head = upgradeRequest();
    Bytes rest = concat({ bytesOf(head.substr(40)), testing_support::textFrame("first"), testing_support::textFrame("second") });
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(port_));
    ASSERT_TRUE(client.sendText(head.substr(0, 20)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(client.sendText(head.substr(20, 20)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(client.sendBytes(rest));
    ASSERT_TRUE(client.readHead());
    auto first = client.readFrame();
    auto second = client.readFrame();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text(), "first");
    EXPECT_EQ(second->text(), "second");
}

TEST_F(WebSocketServerTest, FrameSplitOverWritesIsAnsweredWhenComplete)
{
    WebSocketTestClient client = openClient();
    Bytes bytes = testing_support::textFrame(std::string(300, 'x'));
    for (size_t i = 0; i < bytes.size(); i += 7) {
        ASSERT_TRUE(client.sendBytes(Bytes(bytes.begin() + i, bytes.begin() + std::min(bytes.size(), i + 7))));
        if (i % 70 == 0)
            std::this_thread::sleep_for(2ms);
    }
    auto reply = client.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text(), std::string(300, 'x'));
}

TEST_F(WebSocketServerTest, RepliesUseTheShortestLengthFormAndNoMask)
{
    struct Case {
        size_t length;
        int lengthCode;
    } kCases[] = { { 1, 1 }, { 125, 125 }, { 126, 126 }, { 65535, 126 }, { 65536, 127 }, { kLimit, 127 } };
    WebSocketTestClient client = openClient();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'r');
        ASSERT_TRUE(client.sendMessage(text));
        auto reply = client.readFrame();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->firstByte, 0x81);
        EXPECT_FALSE(reply->masked);
        EXPECT_EQ(reply->lengthCode, c.lengthCode);
        EXPECT_EQ(reply->text(), text);
    }
}

TEST_F(WebSocketServerTest, PingGetsItsPayloadBackAndCloseIsEchoedEmpty)
{
    WebSocketTestClient client = openClient();
    EXPECT_TRUE(answersPing(client, std::string(125, 'p')));
    EXPECT_TRUE(answersPing(client, ""));
    ASSERT_TRUE(client.sendFrame(clientFrame(8, {})));
    auto reply = client.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->firstByte, 0x88);
    EXPECT_EQ(reply->lengthCode, 0);
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(waitUntil([&] { return server_->connectionCountForTesting() == 0; }));
}

TEST_F(WebSocketServerTest, FragmentedMessageReachesTheDelegateWhole)
{
    // The euro sign is cut between two fragments: only the whole is UTF-8.
    WebSocketTestClient client = openClient();
    ASSERT_TRUE(client.sendBytes(concat({ clientFrame(1, { '{', '"', 0xe2, 0x82 }, false).encode(),
        clientFrame(9, bytesOf("between")).encode(), clientFrame(0, { 0xac, '"' }, false).encode(), clientFrame(0, { '}' }).encode() })));
    auto pong = client.readFrame();
    auto reply = client.readFrame();
    ASSERT_TRUE(pong && reply);
    EXPECT_EQ(pong->opcode, 10);
    EXPECT_EQ(reply->text(), "{\"\u20ac\"}");
    EXPECT_EQ(delegate_->messages(), std::vector<std::string> { "{\"\u20ac\"}" });
}

TEST_F(WebSocketServerTest, EmptyOrMissingRepliesSendNothing)
{
    delegate_->setOnMessage([](QVTWebSocketServer&, const std::string& message, const auto&) -> std::optional<std::string> {
        if (message == "none")
            return std::nullopt;
        if (message == "empty")
            return std::string();
        return message;
    });
    WebSocketTestClient client = openClient();
    ASSERT_TRUE(client.sendMessage("none"));
    ASSERT_TRUE(client.sendMessage("empty"));
    ASSERT_TRUE(client.sendMessage(""));
    EXPECT_TRUE(answersPing(client));
    EXPECT_EQ(delegate_->messages(), (std::vector<std::string> { "none", "empty", "" }));
}

TEST_F(WebSocketServerTest, AReleasedDelegateIsNotCalled)
{
    WebSocketTestClient client = openClient();
    std::weak_ptr<testing_support::EchoDelegate> weak = delegate_;
    delegate_.reset();
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(client.sendMessage("anyone?"));
    EXPECT_TRUE(answersPing(client));
}

TEST_F(WebSocketServerTest, LateRepliesGoOnceToAClientThatIsStillThere)
{
    delegate_->setOnMessage([](auto&, const std::string& message, const auto&) -> std::optional<std::string> {
        return message == "both" ? std::optional<std::string>("at once") : std::nullopt;
    });
    WebSocketTestClient client = openClient();

    ASSERT_TRUE(client.sendMessage("later"));
    ASSERT_TRUE(waitUntil([&] { return delegate_->responder(0) != nullptr; }));
    auto responder = delegate_->responder(0);
    responder->sendReply("");
    EXPECT_FALSE(responder->replied()) << "an empty reply leaves the responder unanswered";
    std::thread([&] { responder->sendReply("from another thread"); }).join();
    EXPECT_TRUE(responder->replied());
    responder->sendReply("second");
    auto reply = client.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text(), "from another thread");
    EXPECT_TRUE(answersPing(client)) << "the second reply was not sent";
    EXPECT_TRUE(waitForLog("Ignoring a second reply to the same WebSocket request"));

    // An immediate reply does not use the responder up.
    ASSERT_TRUE(client.sendMessage("both"));
    auto immediate = client.readFrame();
    ASSERT_TRUE(immediate);
    EXPECT_EQ(immediate->text(), "at once");
    auto second = delegate_->responder(1);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->replied());
    second->sendReply("and later");
    auto late = client.readFrame();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->text(), "and later");
}

TEST_F(WebSocketServerTest, LateReplyAfterTheClientLeftIsDropped)
{
    delegate_->setOnMessage([](auto&, const auto&, const auto&) { return std::nullopt; });
    WebSocketTestClient client = openClient();
    ASSERT_TRUE(client.sendMessage("ready check"));
    ASSERT_TRUE(waitUntil([&] { return delegate_->responder(0) != nullptr; }));
    client.closeNow();
    ASSERT_TRUE(waitUntil([&] { return server_->connectionCountForTesting() == 0; }));
    auto responder = delegate_->responder(0);
    responder->sendReply("too late");
    EXPECT_TRUE(waitForLog("A late WebSocket reply had nowhere to go; the client is gone"));

    // The responder outlives the server, too.
    delegate_->forgetResponders();
    WebSocketTestClient other = openClient();
    ASSERT_TRUE(other.sendMessage("again"));
    ASSERT_TRUE(waitUntil([&] { return delegate_->responder(0) != nullptr; }));
    auto orphan = delegate_->responder(0);
    server_.reset();
    orphan->sendReply("nobody listens");
    EXPECT_EQ(loggedCount("A late WebSocket reply had nowhere to go; the client is gone"), 2u);
}

TEST_F(WebSocketServerTest, SecondStartKeepsTheFirstPort)
{
    EXPECT_TRUE(server_->startOnPort(static_cast<uint16_t>(port_ == 65535 ? 65534 : port_ + 1)));
    EXPECT_EQ(server_->port(), port_);
    EXPECT_TRUE(waitForLog("WebSocket server is already running on port " + std::to_string(port_)));
    WebSocketTestClient client = openClient();
    EXPECT_TRUE(echoes(client, "still here"));
}

TEST_F(WebSocketServerTest, StopAndStartAgain)
{
    WebSocketTestClient client = openClient();
    server_->stop();
    EXPECT_FALSE(server_->isRunning());
    EXPECT_TRUE(client.waitForClose());
    EXPECT_EQ(loggedCount("WebSocket server stopped"), 1u);
    server_->stop();
    EXPECT_EQ(loggedCount("WebSocket server stopped"), 1u) << "stopping a stopped server does nothing";
    WebSocketTestClient refused;
    EXPECT_FALSE(refused.connect(port_));

    ASSERT_TRUE(server_->startOnPort(port_));
    EXPECT_TRUE(server_->isRunning());
    WebSocketTestClient again = openClient();
    EXPECT_TRUE(echoes(again, "back"));
}

TEST_F(WebSocketServerTest, ListensOnTheIpv4LoopbackAddressOnly)
{
    WebSocketTestClient ipv6;
    EXPECT_FALSE(ipv6.connect(port_, /*ipv6=*/true));

    ifaddrs* interfaces = nullptr;
    ASSERT_EQ(::getifaddrs(&interfaces), 0);
    for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) == 0)
            continue;
        SCOPED_TRACE(text);
        WebSocketTestClient outside;
        EXPECT_FALSE(outside.connectTo(text, port_));
    }
    ::freeifaddrs(interfaces);
}

TEST_F(WebSocketServerTest, PortTakenFailsWithNothingLeftOpen)
{
    size_t descriptors = testing_support::openDescriptorCount();
    auto second = QVTWebSocketServer::create();
    EXPECT_FALSE(second->startOnPort(port_));
    EXPECT_FALSE(second->isRunning());
    EXPECT_TRUE(testing_support::descriptorsBackTo(descriptors));
    EXPECT_EQ(loggedCount("WebSocket server could not bind 127.0.0.1:" + std::to_string(port_)
                  + ": Address already in use - is another QVT or app holding it?"),
        1u);
}

TEST_F(WebSocketServerTest, StopFromTheDelegateRunsInPlace)
{
    delegate_->setOnMessage([](QVTWebSocketServer& server, const std::string&, const auto&) {
        server.stop();
        return std::optional<std::string>("never sent");
    });
    WebSocketTestClient client = openClient();
    ASSERT_TRUE(client.sendMessage("stop"));
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(client.takeBufferedFrames().empty());
    EXPECT_FALSE(server_->isRunning());
}

TEST_F(WebSocketServerTest, LastReleaseOnItsOwnQueueStopsWithoutWaitingOnItself)
{
    // The delegate holds the only reference and drops it while the server is
    // handling a message: the server is destroyed on its own queue.
    std::shared_ptr<QVTWebSocketServer> held = server_;
    std::weak_ptr<QVTWebSocketServer> weak = server_;
    server_.reset();
    std::mutex mutex;
    delegate_->setOnMessage([&](QVTWebSocketServer&, const std::string&, const auto&) {
        std::lock_guard lock(mutex);
        held.reset();
        return std::nullopt;
    });
    WebSocketTestClient client = openClient();
    ASSERT_TRUE(client.sendMessage("let go"));
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
    EXPECT_TRUE(waitForLog("WebSocket server stopped"));
}

TEST_F(WebSocketServerTest, StopWithManyClientsAttachedClosesThemAll)
{
    std::vector<WebSocketTestClient> clients;
    for (int i = 0; i < 100; ++i)
        clients.push_back(openClient());
    EXPECT_EQ(server_->connectionCountForTesting(), 100u);
    server_->stop();
    for (auto& client : clients)
        EXPECT_TRUE(client.waitForClose());
    clients.clear();
    server_.reset();
    EXPECT_TRUE(testing_support::descriptorsBackTo(descriptorsBefore_));
}

TEST_F(WebSocketServerTest, ClientThatNeverCompletesTheHandshakeIsDropped)
{
    server_->setTimeoutsForTesting(300ms, QVTWebSocketServer::kSendTimeout);
    WebSocketTestClient silent;
    ASSERT_TRUE(silent.connect(port_));
    WebSocketTestClient trickle;
    ASSERT_TRUE(trickle.connect(port_));
    WebSocketTestClient bystander = openClient();
    // One byte of the head every 20 ms: never done within the limit.
    std::string head = upgradeRequest();
    for (size_t i = 0; i < 40 && trickle.sendText(head.substr(i, 1)); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(silent.waitForClose(5s));
    EXPECT_TRUE(trickle.waitForClose(5s));
    EXPECT_EQ(loggedCount("WebSocket handshake was not completed within 0.3 seconds, dropping the client"), 2u);
    EXPECT_TRUE(echoes(bystander, "unaffected"));
}

TEST_F(WebSocketServerTest, ClientThatStopsReadingIsDroppedWithoutHoldingTheOthers)
{
    server_->setTimeoutsForTesting(QVTWebSocketServer::kHandshakeTimeout, 3s);
    WebSocketTestClient stalled = openClient();
    stalled.shrinkReceiveBuffer();
    WebSocketTestClient bystander = openClient();
    // Megabyte replies fill the socket buffers of a client that reads nothing;
    // then the server stops reading it too, and the writer blocks.
    std::atomic<int> sent { 0 };
    std::atomic<bool> writerDone { false };
    std::thread writer([&] {
        std::string big(kLimit, 'z');
        for (int i = 0; i < 64 && stalled.sendMessage(big); ++i)
            ++sent;
        writerDone = true;
    });
    int last = -1;
    ASSERT_TRUE(waitUntil([&] {
        int now = sent.load();
        bool stuck = now == last && now > 0;
        last = now;
        if (!stuck)
            std::this_thread::sleep_for(300ms);
        return stuck;
    })) << "the stalled client's writes never blocked";
    EXPECT_FALSE(writerDone);

    // The queue is not held: another client is answered while the stalled one waits.
    EXPECT_TRUE(echoes(bystander, "not held up"));
    EXPECT_EQ(loggedCountStartingWith("WebSocket write failed on fd "), 0u);
    EXPECT_EQ(server_->connectionCountForTesting(), 2u);

    EXPECT_TRUE(waitUntil([&] { return loggedCountStartingWith("WebSocket write failed on fd ") == 1; }));
    DDLog::flushLog();
    bool reasonLogged = false;
    for (const auto& text : logger_->texts())
        reasonLogged |= text.find(": the client did not read for 3 seconds") != std::string::npos;
    EXPECT_TRUE(reasonLogged);
    EXPECT_TRUE(waitUntil([&] { return server_->connectionCountForTesting() == 1; }));
    writer.join();
    EXPECT_TRUE(echoes(bystander, "still served"));
}

TEST_F(WebSocketServerTest, ConnectionsBeyondTheCapAreRefused)
{
    std::vector<WebSocketTestClient> clients;
    for (size_t i = 0; i < QVTWebSocketServer::kMaximumConnections; ++i)
        clients.push_back(openClient());
    WebSocketTestClient extra;
    ASSERT_TRUE(extra.connect(port_)); // the kernel completes the connection; the server closes it
    EXPECT_TRUE(extra.waitForClose());
    EXPECT_TRUE(waitForLog("WebSocket server refuses further clients while 128 are connected"));
    EXPECT_TRUE(echoes(clients.front(), "served"));

    clients.pop_back();
    ASSERT_TRUE(waitUntil([&] { return server_->connectionCountForTesting() < QVTWebSocketServer::kMaximumConnections; }));
    WebSocketTestClient next = openClient();
    EXPECT_TRUE(echoes(next, "room again"));
}

// The peers the test's clients stand for, given in the order they connect
// (the server accepts them in that order); a client beyond the list is this
// program's.
class ScriptedPeers {
public:
    explicit ScriptedPeers(QVTWebSocketServer& server)
    {
        server.setPeerIdentificationForTesting([this](const std::vector<int>& descriptors) {
            std::lock_guard lock(mutex_);
            std::vector<QVTWebSocketServer::Peer> peers;
            for (size_t i = 0; i < descriptors.size(); ++i) {
                QVTWebSocketServer::Peer peer;
                peer.thisProgram = true;
                if (!next_.empty()) {
                    peer = next_.front();
                    next_.erase(next_.begin());
                }
                peers.push_back(peer);
            }
            return peers;
        });
    }
    // The next client to connect is of process `pid`.
    void next(int pid)
    {
        std::lock_guard lock(mutex_);
        next_.push_back(QVTWebSocketServer::Peer { .thisProgram = false, .pid = pid, .uid = 1000 });
    }

private:
    std::mutex mutex_;
    std::vector<QVTWebSocketServer::Peer> next_;
};

// One other process holds no more than its share of the places; another
// process still gets in.
TEST_F(WebSocketServerTest, AnotherProcessHoldsNoMoreThanItsShare)
{
    ScriptedPeers peers(*server_);
    std::vector<WebSocketTestClient> held;
    for (size_t i = 0; i < QVTWebSocketServer::kMaximumConnectionsPerPeer; ++i) {
        peers.next(4242);
        held.push_back(openClient());
    }
    peers.next(4242);
    WebSocketTestClient beyond;
    ASSERT_TRUE(beyond.connect(port_));
    EXPECT_TRUE(beyond.waitForClose());
    EXPECT_TRUE(waitForLog("WebSocket server refuses a further client of process 4242 (uid 1000), which holds 16 already"));

    peers.next(4343);
    WebSocketTestClient other = openClient();
    EXPECT_TRUE(echoes(other, "another process"));
    EXPECT_TRUE(echoes(held.front(), "still served"));
    EXPECT_EQ(server_->connectionCountForTesting(), QVTWebSocketServer::kMaximumConnectionsPerPeer + 1);
}

// A client of another process that stays silent after its handshake is
// dropped; one that talks stays, and so does this program's own, silent or not.
TEST_F(WebSocketServerTest, SilentClientsOfOtherProcessesAreDropped)
{
    server_->setIdleTimeoutForTesting(400ms);
    ScriptedPeers peers(*server_);
    peers.next(4242);
    WebSocketTestClient silent = openClient();
    peers.next(4343);
    WebSocketTestClient talking = openClient();
    WebSocketTestClient own = openClient();
    std::atomic<bool> talk = true;
    std::thread talker([&] {
        while (talk) {
            EXPECT_TRUE(answersPing(talking));
            std::this_thread::sleep_for(50ms);
        }
    });
    EXPECT_TRUE(silent.waitForClose(5s));
    // Twice the time out, talking and silent.
    std::this_thread::sleep_for(800ms);
    talk = false;
    talker.join();
    EXPECT_EQ(loggedCountStartingWith("WebSocket client of process 4242 (uid 1000) (fd "), 1u);
    EXPECT_TRUE(echoes(talking, "still here"));
    EXPECT_TRUE(echoes(own, "own, silent and still here"));
}

// All places taken by other processes: this program's client still gets in,
// in the place of the other client that has been silent longest; another
// process's client does not.
TEST_F(WebSocketServerTest, ThisProgramsClientIsNeverTheOneRefused)
{
    ScriptedPeers peers(*server_);
    std::vector<WebSocketTestClient> others;
    for (size_t i = 0; i < QVTWebSocketServer::kMaximumConnections; ++i) {
        peers.next(5000 + static_cast<int>(i / QVTWebSocketServer::kMaximumConnectionsPerPeer));
        others.push_back(openClient());
    }
    // Every one but the first has talked since.
    for (size_t i = 1; i < others.size(); ++i)
        ASSERT_TRUE(answersPing(others[i]));
    peers.next(6000);
    WebSocketTestClient refused;
    ASSERT_TRUE(refused.connect(port_));
    EXPECT_TRUE(refused.waitForClose());

    WebSocketTestClient own = openClient();
    EXPECT_TRUE(echoes(own, "the exam page"));
    EXPECT_TRUE(others.front().waitForClose()) << "the client silent longest made room";
    EXPECT_TRUE(echoes(others.back(), "still served"));
    EXPECT_EQ(server_->connectionCountForTesting(), QVTWebSocketServer::kMaximumConnections);
    EXPECT_EQ(loggedCountStartingWith("WebSocket server closes the client of process 5000 (uid 1000) silent longest"), 1u);
}

// What clients cause is logged within the budget: a flood of skipped frames
// writes a burst of lines, and the rest is counted.
TEST_F(WebSocketServerTest, LinesAboutClientsStayWithinTheirBudget)
{
    server_->clientLogForTesting().setBudget(5, 1h);
    WebSocketTestClient client = openClient();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(client.sendFrame(clientFrame(2, { 1, 2, 3 })));
    EXPECT_TRUE(answersPing(client));
    DDLog::flushLog();
    size_t lines = 0;
    for (const auto& text : logger_->texts())
        lines += text.rfind("WebSocket ", 0) == 0 && text.find("listening") == std::string::npos;
    EXPECT_EQ(lines, 5u) << "the client's connection, handshake and the first binary frames";
}

// Fills every free descriptor number below the highest open one and caps the
// process there, so that no new descriptor can be made until restore().
class DescriptorCap {
public:
    DescriptorCap()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (int fd = 0; fd < 65536; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1)
                highest = fd;
            if (fd > highest + 4096)
                break;
        }
        while (true) {
            int filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (filler < 0)
                break;
            if (filler > highest) {
                ::close(filler);
                break;
            }
            fillers_.push_back(filler);
        }
        rlimit capped = saved_;
        capped.rlim_cur = static_cast<rlim_t>(highest + 1);
        ::setrlimit(RLIMIT_NOFILE, &capped);
    }
    ~DescriptorCap() { restore(); }

    void restore()
    {
        ::setrlimit(RLIMIT_NOFILE, &saved_);
        for (int filler : fillers_)
            ::close(filler);
        fillers_.clear();
    }

private:
    rlimit saved_ {};
    std::vector<int> fillers_;
};

TEST_F(WebSocketServerTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning)
{
    WebSocketTestClient bystander = openClient();
    std::vector<WebSocketTestClient> waiting(3);
    for (auto& client : waiting)
        ASSERT_TRUE(client.prepare());

    const std::string kFailure = "WebSocket server accept failed: Too many open files";
    {
        DescriptorCap cap;
        for (auto& client : waiting)
            ASSERT_TRUE(client.connectPrepared(port_));
        ASSERT_TRUE(waitUntil([&] { return loggedCount(kFailure) > 0; }));
        std::this_thread::sleep_for(1200ms);
        // One attempt per pause of half a second, not a loop at full speed.
        EXPECT_LE(loggedCount(kFailure), 5u);
        EXPECT_TRUE(answersPing(bystander)) << "clients already connected are still served";
    }
    for (auto& client : waiting)
        EXPECT_TRUE(client.completeHandshake()) << "accepting resumes once descriptors are free";
}

TEST_F(WebSocketServerTest, WritingToAClientThatHasGoneDoesNotEndTheProcess)
{
    // The first reply reaches a closed socket, whose kernel answers with a
    // reset; the second reply then meets a broken pipe, which must come back
    // as an error rather than as SIGPIPE (whose default action ends the process).
    // The replies are larger than the server collects from one read before
    // sending, so that each goes out with a send of its own.
    std::atomic<bool> clientGone { false };
    delegate_->setOnMessage([&](QVTWebSocketServer&, const std::string& message, const auto&) {
        waitUntil([&] { return clientGone.load(); });
        std::this_thread::sleep_for(50ms);
        return std::optional<std::string>(std::string(70 * 1024, 'r'));
    });
    WebSocketTestClient client = openClient();
    ASSERT_TRUE(client.sendBytes(concat({ testing_support::textFrame("a"), testing_support::textFrame("b") })));
    std::this_thread::sleep_for(50ms);
    client.closeNow();
    clientGone = true;
    EXPECT_TRUE(waitUntil([&] { return server_->connectionCountForTesting() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return loggedCountStartingWith("WebSocket write failed on fd ") == 1; }));
    delegate_->setOnMessage(nullptr);
    WebSocketTestClient next = openClient();
    EXPECT_TRUE(echoes(next, "alive"));
}

TEST_F(WebSocketServerTest, ProgramsTheProcessStartsInheritNoSocket)
{
    WebSocketTestClient client = openClient();
    ASSERT_EQ(server_->connectionCountForTesting(), 1u);
    FILE* child = ::popen("ls -l /proc/self/fd", "r");
    ASSERT_TRUE(child);
    std::string listing;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, child)) > 0)
        listing.append(buffer, count);
    ::pclose(child);
    EXPECT_NE(listing.find("pipe:"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

TEST_F(WebSocketServerTest, AbruptDisconnectsLeaveNothingBehind)
{
    for (int i = 0; i < 20; ++i) {
        WebSocketTestClient client = openClient();
        // Half a frame, then a reset.
        Bytes partial = testing_support::textFrame(std::string(1000, 'h'));
        partial.resize(500);
        ASSERT_TRUE(client.sendBytes(partial));
        client.abort();
    }
    EXPECT_TRUE(waitUntil([&] { return server_->connectionCountForTesting() == 0; }));
    server_.reset();
    EXPECT_TRUE(testing_support::descriptorsBackTo(descriptorsBefore_));
}

}
}
