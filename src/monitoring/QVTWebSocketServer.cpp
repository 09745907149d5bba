#include "monitoring/QVTWebSocketServer.h"

#include "logging/core/Log.h"
#include "monitoring/QVTWebSocketHandshake.h"
#include "monitoring/QVTWebSocketResponder.h"
#include "monitoring/QVTWebSocketServerDelegate.h"
#include "platform/core/Assert.h"
#include "platform/core/Unicode.h"
#include "platform/net/LoopbackPeer.h"
#include "platform/net/SocketWatcher.h"
#include "platform/net/StreamSocket.h"
#include "platform/net/TcpListener.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace lorvane {

// One accepted client. Lives in the server's connection list while open;
// responders and queued tasks hold it weakly. Touched on the server's queue only.
class QVTWebSocketConnection {
public:
    bool open() const { return fd >= 0; }
    // Whether bytes wait for the socket to take them; the client's further
    // frames wait meanwhile.
    bool awaitingWrite() const { return outgoingOffset < outgoing.size(); }

    int fd = -1; // -1 once closed
    QVTWebSocketServer::Peer peer;
    Duration lastHeard {}; // the monotonic time of the last bytes received
    std::unique_ptr<StreamSocket> socket;
    std::unique_ptr<SocketWatch> readSource;
    Data incoming; // the request head until the handshake is complete
    bool handshakeComplete = false;
    QVTWebSocketFrameParser frames;
    Data outgoing; // bytes the socket has not yet taken, from outgoingOffset on
    size_t outgoingOffset = 0;
    uint64_t writeWaits = 0; // counts the waits for the socket, to match their deadlines
    bool closeAfterFlush = false;
    // While the frames of one read are handled, their replies are collected
    // here and go to the socket together, in one send where it takes them.
    bool collectingReplies = false;
    Data replies;
};

struct QVTWebSocketServer::ConstructorKey { };

namespace {

constexpr int kListenBacklog = 8;
constexpr size_t kReadLength = 4096;
// Reads per readiness event: bounded, so that one busy client does not hold
// the queue from the others; the watch reports again while data is left.
constexpr int kReadsPerEvent = 16;
// Clients accepted per readiness event of the listening socket.
constexpr int kAcceptsPerEvent = 32;
// Collected replies beyond this go out before the next frame is handled.
constexpr size_t kMaximumCollectedReplies = 64 * 1024;
// Output a client may leave untaken (late replies pile up on the largest reply).
constexpr size_t kMaximumWaitingOutput = 4 * QVTWebSocketFrameParser::kMaximumPayloadLength;

constexpr uint8_t kOpcodeText = 1;
constexpr uint8_t kOpcodeClose = 8;
constexpr uint8_t kOpcodePong = 10;

// A server frame: FIN set, never masked, the shortest length form.
// e.g. (text, 126 bytes) => 81 7e 00 7e followed by the payload
Data encodeFrame(uint8_t opcode, std::span<const uint8_t> payload)
{
    Data frame;
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<uint8_t>(0x80 | opcode));
    uint64_t length = payload.size();
    if (length <= 125) {
        frame.push_back(static_cast<uint8_t>(length));
    } else if (length <= 65535) {
        frame.push_back(126);
        frame.push_back(static_cast<uint8_t>(length >> 8));
        frame.push_back(static_cast<uint8_t>(length));
    } else {
        frame.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<uint8_t>(length >> shift));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::span<const uint8_t> bytesOf(const std::string& text)
{
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

// Logs a line about what a client sent or caused, when the server's budget
// of such lines admits it; the line tells how many were left out before it.
#define LOG_CLIENT(level, format, ...)                                                                       \
    do {                                                                                                     \
        if (std::optional<std::string> leftOut = clientLog_.admit())                                         \
            level(format "%s" __VA_OPT__(, ) __VA_ARGS__, leftOut->c_str());                                  \
    } while (false)

double seconds(Duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// e.g. 10 s => "10", 300 ms => "0.3"
std::string secondsText(Duration duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds(duration));
    return text;
}

}

// static
std::shared_ptr<QVTWebSocketServer> QVTWebSocketServer::create(Runtime& runtime)
{
    return std::make_shared<QVTWebSocketServer>(ConstructorKey(), runtime);
}

QVTWebSocketServer::QVTWebSocketServer(const ConstructorKey&, Runtime& runtime)
    : queue_(runtime.createSerialQueue(kQueueLabel))
    , runtime_(runtime)
    , clientLog_(&runtime)
{
}

std::string QVTWebSocketServer::Peer::key() const
{
    if (thisProgram)
        return "this program";
    if (pid)
        return "pid " + std::to_string(*pid);
    return uid ? "uid " + std::to_string(*uid) : std::string("unknown");
}

std::string QVTWebSocketServer::Peer::description() const
{
    if (thisProgram)
        return "this program";
    const std::string owner = uid ? " (uid " + std::to_string(*uid) + ")" : std::string();
    return (pid ? "process " + std::to_string(*pid) : std::string("an unknown process")) + owner;
}

QVTWebSocketServer::~QVTWebSocketServer()
{
    stop();
}

void QVTWebSocketServer::runOnQueue(const std::function<void()>& task)
{
    if (queue_->isCurrent())
        task();
    else
        queue_->sync(task);
}

std::shared_ptr<QVTWebSocketServerDelegate> QVTWebSocketServer::delegate() const
{
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void QVTWebSocketServer::setDelegate(std::weak_ptr<QVTWebSocketServerDelegate> delegate)
{
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

void QVTWebSocketServer::setTimeoutsForTesting(Duration handshakeTimeout, Duration sendTimeout)
{
    runOnQueue([&] {
        handshakeTimeout_ = handshakeTimeout;
        sendTimeout_ = sendTimeout;
    });
}

void QVTWebSocketServer::setIdleTimeoutForTesting(Duration idleTimeout)
{
    runOnQueue([&] { idleTimeout_ = idleTimeout; });
}

void QVTWebSocketServer::setPeerIdentificationForTesting(PeerIdentification identification)
{
    runOnQueue([&] { peerIdentification_ = std::move(identification); });
}

size_t QVTWebSocketServer::connectionCountForTesting()
{
    size_t count = 0;
    runOnQueue([&] { count = connections_.size(); });
    return count;
}

bool QVTWebSocketServer::startOnPort(uint16_t port)
{
    bool listening = false;
    runOnQueue([&] { listening = startOnQueue(port); });
    return listening;
}

bool QVTWebSocketServer::startOnQueue(uint16_t port)
{
    LORVANE_ASSERT(queue_->isCurrent());
    if (listener_) {
        DDLogInfo("WebSocket server is already running on port %d", static_cast<int>(port_.load()));
        return true;
    }
    Error error;
    auto listener = TcpListener::listenOnLoopback(port, kListenBacklog, &error);
    if (!listener) {
        const char* reason = error.localizedDescription.c_str();
        switch (static_cast<TcpListener::Step>(error.code)) {
        case TcpListener::Step::CreateSocket:
            DDLogError("WebSocket server could not create a socket: %s", reason);
            break;
        case TcpListener::Step::Bind:
            DDLogError("WebSocket server could not bind 127.0.0.1:%d: %s - is another QVT or app holding it?",
                static_cast<int>(port), reason);
            break;
        case TcpListener::Step::Listen:
            DDLogError("WebSocket server could not listen on port %d: %s", static_cast<int>(port), reason);
            break;
        case TcpListener::Step::SetNonBlocking:
            DDLogError("WebSocket server could not set the listening socket non-blocking: %s", reason);
            break;
        }
        return false;
    }
    auto watcher = SocketWatcher::create(queue_, &error);
    std::unique_ptr<SocketWatch> acceptWatch;
    if (watcher) {
        std::weak_ptr<QVTWebSocketServer> weakSelf = weak_from_this();
        acceptWatch = watcher->watch(listener->descriptor(), SocketInterest::Readable,
            [weakSelf](SocketReadiness) {
                if (auto self = weakSelf.lock())
                    self->acceptPendingConnections();
            },
            &error);
    }
    if (!acceptWatch) {
        DDLogError("WebSocket server could not watch its listening socket: %s", error.localizedDescription.c_str());
        return false;
    }
    watcher_ = std::move(watcher);
    listener_ = std::move(listener);
    acceptWatch_ = std::move(acceptWatch);
    refusing_ = false;
    port_.store(listener_->port());
    listenFD_.store(listener_->descriptor());
    DDLogInfo("WebSocket server listening on ws://localhost:%d", static_cast<int>(port_.load()));
    return true;
}

void QVTWebSocketServer::stop()
{
    // Reported as stopped at once. The rest runs on the queue, also when
    // another stop is under way there: once stop() returns, it is done.
    listenFD_.store(-1);
    runOnQueue([this] { stopOnQueue(); });
}

void QVTWebSocketServer::stopOnQueue()
{
    LORVANE_ASSERT(queue_->isCurrent());
    listenFD_.store(-1);
    if (!listener_)
        return;
    auto connections = connections_;
    for (const auto& connection : connections)
        closeConnection(connection);
    connections_.clear();
    acceptWatch_.reset();
    listener_.reset();
    // Ends the watcher's thread, which never waits for this queue.
    watcher_.reset();
    DDLogInfo("WebSocket server stopped");
}

void QVTWebSocketServer::acceptPendingConnections()
{
    LORVANE_ASSERT(queue_->isCurrent());
    std::vector<std::unique_ptr<StreamSocket>> accepted;
    for (int i = 0; i < kAcceptsPerEvent && listener_; ++i) {
        auto result = listener_->accept();
        bool more = false;
        switch (result.status) {
        case TcpListener::AcceptResult::Status::Accepted:
            accepted.push_back(std::move(result.socket));
            more = true;
            break;
        case TcpListener::AcceptResult::Status::WouldBlock:
            break;
        case TcpListener::AcceptResult::Status::OutOfResources:
            // The client stays in the backlog and the socket stays readable:
            // trying again at once would spin. Wait for descriptors to free up.
            LOG_CLIENT(DDLogError, "WebSocket server accept failed: %s", result.errorText.c_str());
            pauseAccepting();
            break;
        case TcpListener::AcceptResult::Status::Failed:
            LOG_CLIENT(DDLogError, "WebSocket server accept failed: %s", result.errorText.c_str());
            break;
        }
        if (!more)
            break;
    }
    if (accepted.empty())
        return;
    std::vector<int> descriptors;
    for (const auto& socket : accepted)
        descriptors.push_back(socket->descriptor());
    std::vector<Peer> peers = identifyPeers(descriptors);
    LORVANE_ASSERT(peers.size() == accepted.size());
    for (size_t i = 0; i < accepted.size(); ++i)
        addConnection(std::move(accepted[i]), std::move(peers[i]));
}

std::vector<QVTWebSocketServer::Peer> QVTWebSocketServer::identifyPeers(const std::vector<int>& descriptors)
{
    if (peerIdentification_)
        return peerIdentification_(descriptors);
    std::vector<Peer> peers(descriptors.size());
    std::vector<LoopbackPeer> sockets;
    size_t ours = 0;
    for (int descriptor : descriptors) {
        sockets.push_back(LoopbackPeer::of(descriptor));
        ours += sockets.back().thisProcess;
    }
    // Only a client that may take a place needs its process: while every
    // place is taken, another process's clients are refused whoever they are.
    const bool othersMayEnter = connections_.size() + ours < kMaximumConnections;
    std::set<uint64_t> inodes;
    for (const LoopbackPeer& socket : sockets) {
        if (!socket.thisProcess && socket.socketInode != 0 && othersMayEnter)
            inodes.insert(socket.socketInode);
    }
    const std::map<uint64_t, int> holders = LoopbackPeer::processesHoldingSockets(inodes);
    for (size_t i = 0; i < sockets.size(); ++i) {
        peers[i].thisProgram = sockets[i].thisProcess;
        peers[i].uid = sockets[i].uid;
        if (auto holder = holders.find(sockets[i].socketInode); holder != holders.end())
            peers[i].pid = holder->second;
    }
    return peers;
}

void QVTWebSocketServer::pauseAccepting()
{
    acceptWatch_->setInterest(SocketInterest::None);
    uint64_t pause = ++acceptPauses_;
    std::weak_ptr<QVTWebSocketServer> weakSelf = weak_from_this();
    queue_->asyncAfter(kAcceptPause, [weakSelf, pause] {
        auto self = weakSelf.lock();
        if (self && self->acceptWatch_ && self->acceptPauses_ == pause)
            self->acceptWatch_->setInterest(SocketInterest::Readable);
    });
}

bool QVTWebSocketServer::makeRoomFor(const Peer& peer)
{
    if (peer.thisProgram) {
        if (connections_.size() < kMaximumConnections)
            return true;
        // The exam page's own connection is never the one refused: another
        // process's client that has been silent longest makes room for it.
        ConnectionPointer silent;
        for (const auto& connection : connections_) {
            if (!connection->peer.thisProgram && (!silent || connection->lastHeard < silent->lastHeard))
                silent = connection;
        }
        if (silent) {
            LOG_CLIENT(DDLogWarn, "WebSocket server closes the client of %s silent longest (fd %d) to make room for "
                                  "one of this program",
                silent->peer.description().c_str(), silent->fd);
            closeConnection(silent);
            return true;
        }
    } else if (connections_.size() < kMaximumConnections) {
        const std::string key = peer.key();
        const size_t held = static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
            [&](const ConnectionPointer& connection) { return connection->peer.key() == key; }));
        if (held < kMaximumConnectionsPerPeer)
            return true;
        LOG_CLIENT(DDLogWarn, "WebSocket server refuses a further client of %s, which holds %zu already",
            peer.description().c_str(), held);
        return false;
    }
    // Closing the socket at once refuses the client.
    if (!refusing_)
        LOG_CLIENT(DDLogWarn, "WebSocket server refuses further clients while %zu are connected", connections_.size());
    refusing_ = true;
    return false;
}

void QVTWebSocketServer::addConnection(std::unique_ptr<StreamSocket> socket, Peer peer)
{
    if (!makeRoomFor(peer))
        return;
    refusing_ = false;
    // Small replies should leave at once; without it they still arrive, later.
    (void)socket->setNoDelay(nullptr);

    auto connection = std::make_shared<QVTWebSocketConnection>();
    connection->fd = socket->descriptor();
    connection->peer = std::move(peer);
    connection->lastHeard = runtime_.monotonicNow();
    std::weak_ptr<QVTWebSocketServer> weakSelf = weak_from_this();
    std::weak_ptr<QVTWebSocketConnection> weakConnection = connection;
    Error error;
    connection->readSource = watcher_->watch(connection->fd, SocketInterest::Readable,
        [weakSelf, weakConnection](SocketReadiness readiness) {
            auto self = weakSelf.lock();
            auto connection = weakConnection.lock();
            if (self && connection)
                self->connectionIsReady(connection, readiness.readable, readiness.writable);
        },
        &error);
    if (!connection->readSource) {
        LOG_CLIENT(DDLogError, "WebSocket server could not watch a client socket: %s", error.localizedDescription.c_str());
        return;
    }
    connection->socket = std::move(socket);
    connections_.push_back(connection);
    LOG_CLIENT(DDLogDebug, "WebSocket client connected (fd %d) from %s", connection->fd,
        connection->peer.description().c_str());

    queue_->asyncAfter(handshakeTimeout_, [weakSelf, weakConnection] {
        auto self = weakSelf.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection || !connection->open() || connection->handshakeComplete)
            return;
        if (std::optional<std::string> leftOut = self->clientLog_.admit())
            DDLogError("WebSocket handshake was not completed within %g seconds, dropping the client%s",
                seconds(self->handshakeTimeout_), leftOut->c_str());
        self->closeConnection(connection);
    });
}

void QVTWebSocketServer::scheduleIdleCheck(const ConnectionPointer& connection, Duration after)
{
    std::weak_ptr<QVTWebSocketServer> weakSelf = weak_from_this();
    std::weak_ptr<QVTWebSocketConnection> weakConnection = connection;
    queue_->asyncAfter(after, [weakSelf, weakConnection] {
        auto self = weakSelf.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection || !connection->open())
            return;
        const Duration silent = self->runtime_.monotonicNow() - connection->lastHeard;
        if (silent < self->idleTimeout_) {
            self->scheduleIdleCheck(connection, self->idleTimeout_ - silent);
            return;
        }
        if (std::optional<std::string> leftOut = self->clientLog_.admit())
            DDLogWarn("WebSocket client of %s (fd %d) sent nothing for %g seconds, dropping it%s",
                connection->peer.description().c_str(), connection->fd, seconds(self->idleTimeout_),
                leftOut->c_str());
        self->closeConnection(connection);
    });
}

void QVTWebSocketServer::connectionIsReady(const ConnectionPointer& connection, bool readable, bool writable)
{
    LORVANE_ASSERT(queue_->isCurrent());
    if (writable && connection->open())
        flushOutgoing(connection);
    if (readable && connection->open())
        readFromConnection(connection);
}

void QVTWebSocketServer::readFromConnection(const ConnectionPointer& connection)
{
    uint8_t buffer[kReadLength];
    for (int i = 0; i < kReadsPerEvent; ++i) {
        if (!connection->open() || connection->awaitingWrite() || connection->closeAfterFlush)
            return;
        auto result = connection->socket->receive(buffer, sizeof buffer);
        switch (result.status) {
        case StreamSocket::IoResult::Status::Transferred:
            connection->lastHeard = runtime_.monotonicNow();
            if (!connection->handshakeComplete) {
                connection->incoming.insert(connection->incoming.end(), buffer, buffer + result.bytes);
                processHandshakeForConnection(connection);
            } else {
                connection->frames.append({ buffer, result.bytes });
                processFramesForConnection(connection);
            }
            if (result.bytes < sizeof buffer)
                return; // most likely all there was; the watch reports again otherwise
            break;
        case StreamSocket::IoResult::Status::WouldBlock:
            return;
        case StreamSocket::IoResult::Status::EndOfStream:
        case StreamSocket::IoResult::Status::Failed:
            LOG_CLIENT(DDLogDebug, "WebSocket client disconnected (fd %d)", connection->fd);
            closeConnection(connection);
            return;
        }
    }
}

void QVTWebSocketServer::processHandshakeForConnection(const ConnectionPointer& connection)
{
    auto result = QVTWebSocketHandshake::processRequest(connection->incoming);
    switch (result.status) {
    case QVTWebSocketHandshake::Result::Status::Incomplete:
        return;
    case QVTWebSocketHandshake::Result::Status::TooLong:
        LOG_CLIENT(DDLogError, "WebSocket handshake exceeded %zu bytes, dropping the client",
            QVTWebSocketHandshake::kMaximumRequestHeadLength);
        closeConnection(connection);
        return;
    case QVTWebSocketHandshake::Result::Status::MissingKey:
        LOG_CLIENT(DDLogError, "WebSocket handshake had no Sec-WebSocket-Key, dropping the client");
        closeConnection(connection);
        return;
    case QVTWebSocketHandshake::Result::Status::Complete:
        break;
    }
    Data rest(connection->incoming.begin() + static_cast<ptrdiff_t>(result.headLength), connection->incoming.end());
    connection->incoming = Data();
    if (!sendRawData(bytesOf(result.response), connection)) {
        closeConnection(connection);
        return;
    }
    connection->handshakeComplete = true;
    LOG_CLIENT(DDLogInfo, "WebSocket handshake completed (fd %d)", connection->fd);
    if (!connection->peer.thisProgram)
        scheduleIdleCheck(connection, idleTimeout_);
    if (!rest.empty()) {
        connection->frames.append(rest);
        processFramesForConnection(connection);
    }
}

void QVTWebSocketServer::processFramesForConnection(const ConnectionPointer& connection)
{
    // Frames wait while a reply waits for the socket: a client that does not
    // read gets no further replies queued up behind it.
    while (connection->open() && !connection->awaitingWrite() && !connection->closeAfterFlush) {
        auto event = connection->frames.nextEvent();
        if (!event)
            break;
        connection->collectingReplies = true;
        handleFrame(*event, connection);
        connection->collectingReplies = false;
        if (connection->replies.size() >= kMaximumCollectedReplies)
            sendCollectedReplies(connection);
    }
    sendCollectedReplies(connection);
}

void QVTWebSocketServer::sendCollectedReplies(const ConnectionPointer& connection)
{
    if (connection->replies.empty())
        return;
    Data replies = std::move(connection->replies);
    connection->replies = Data();
    bool collecting = std::exchange(connection->collectingReplies, false);
    (void)sendRawData(replies, connection);
    connection->collectingReplies = collecting && connection->open();
}

void QVTWebSocketServer::handleFrame(QVTWebSocketFrameParser::Event& event, const ConnectionPointer& connection)
{
    using Kind = QVTWebSocketFrameParser::Event::Kind;
    using Violation = QVTWebSocketFrameParser::Violation;
    constexpr size_t kLimit = QVTWebSocketFrameParser::kMaximumPayloadLength;
    switch (event.kind) {
    case Kind::Text: {
        std::string text(event.payload.begin(), event.payload.end());
        if (!unicode::isValidUtf8(text)) {
            LOG_CLIENT(DDLogError, "WebSocket text frame was not valid UTF-8, ignoring it");
            return;
        }
        handleTextMessage(text, connection);
        return;
    }
    case Kind::Binary:
        LOG_CLIENT(DDLogInfo, "WebSocket binary frame ignored: this server only answers text requests");
        return;
    case Kind::Close:
        if (!sendFrameWithOpcode(kOpcodeClose, {}, connection))
            return;
        // The replies before the close frame and the frame itself go out now.
        sendCollectedReplies(connection);
        if (!connection->open())
            return;
        if (connection->awaitingWrite())
            connection->closeAfterFlush = true;
        else
            closeConnection(connection);
        return;
    case Kind::Ping:
        (void)sendFrameWithOpcode(kOpcodePong, event.payload, connection);
        return;
    case Kind::Pong:
        return;
    case Kind::Violation:
        switch (event.violation) {
        case Violation::FrameTooLong:
            LOG_CLIENT(DDLogError, "WebSocket frame of %llu bytes exceeds the %zu byte limit, dropping the client",
                static_cast<unsigned long long>(event.length), kLimit);
            break;
        case Violation::Unmasked:
            LOG_CLIENT(DDLogError, "WebSocket client sent an unmasked frame, dropping it");
            break;
        case Violation::BadControlFrame:
            LOG_CLIENT(DDLogError,
                "WebSocket control frame was fragmented or longer than 125 bytes, dropping the client");
            break;
        case Violation::MessageTooLong:
            LOG_CLIENT(DDLogError, "WebSocket message of %llu bytes exceeds the %zu byte limit, dropping the client",
                static_cast<unsigned long long>(event.length), kLimit);
            break;
        case Violation::MessageInsideMessage:
            LOG_CLIENT(DDLogError, "WebSocket client began a message inside a fragmented one, dropping the client");
            break;
        }
        // The replies to the frames before this one still go out where the socket takes them.
        sendCollectedReplies(connection);
        closeConnection(connection);
        return;
    }
}

void QVTWebSocketServer::handleTextMessage(const std::string& message, const ConnectionPointer& connection)
{
    auto delegate = this->delegate();
    if (!delegate)
        return;
    auto responder = std::make_shared<QVTWebSocketResponder>(weak_from_this(), connection);
    auto reply = delegate->webSocketServerWithResponder(*this, message, responder);
    if (reply && !reply->empty() && connection->open())
        (void)sendFrameWithOpcode(kOpcodeText, bytesOf(*reply), connection);
}

bool QVTWebSocketServer::sendFrameWithOpcode(uint8_t opcode, std::span<const uint8_t> payload, const ConnectionPointer& connection)
{
    Data frame = encodeFrame(opcode, payload);
    return sendRawData(frame, connection);
}

bool QVTWebSocketServer::sendRawData(std::span<const uint8_t> data, const ConnectionPointer& connection)
{
    LORVANE_ASSERT(queue_->isCurrent());
    if (!connection->open() || data.empty())
        return false;
    if (connection->collectingReplies) {
        connection->replies.insert(connection->replies.end(), data.begin(), data.end());
        return true;
    }
    if (connection->awaitingWrite()) {
        if (connection->outgoing.size() - connection->outgoingOffset + data.size() > kMaximumWaitingOutput) {
            failSend(connection, "the client has left " + std::to_string(kMaximumWaitingOutput) + " bytes unread");
            return false;
        }
        connection->outgoing.insert(connection->outgoing.end(), data.begin(), data.end());
        return true;
    }
    size_t sent = 0;
    while (sent < data.size()) {
        auto result = connection->socket->send(data.data() + sent, data.size() - sent);
        if (result.status == StreamSocket::IoResult::Status::Transferred) {
            sent += result.bytes;
            continue;
        }
        if (result.status != StreamSocket::IoResult::Status::WouldBlock) {
            failSend(connection, result.errorText);
            return false;
        }
        // The rest waits for the socket; the client's frames wait with it, and
        // the client is dropped if it does not take the rest in time.
        connection->outgoing.assign(data.begin() + static_cast<ptrdiff_t>(sent), data.end());
        connection->outgoingOffset = 0;
        connection->readSource->setInterest(SocketInterest::Writable);
        uint64_t wait = ++connection->writeWaits;
        std::weak_ptr<QVTWebSocketServer> weakSelf = weak_from_this();
        std::weak_ptr<QVTWebSocketConnection> weakConnection = connection;
        queue_->asyncAfter(sendTimeout_, [weakSelf, weakConnection, wait] {
            auto self = weakSelf.lock();
            auto connection = weakConnection.lock();
            if (!self || !connection || !connection->open() || !connection->awaitingWrite() || connection->writeWaits != wait)
                return;
            self->failSend(connection,
                "the client did not read for " + secondsText(self->sendTimeout_) + " seconds");
        });
        return true;
    }
    return true;
}

void QVTWebSocketServer::flushOutgoing(const ConnectionPointer& connection)
{
    while (connection->awaitingWrite()) {
        auto result = connection->socket->send(connection->outgoing.data() + connection->outgoingOffset,
            connection->outgoing.size() - connection->outgoingOffset);
        if (result.status == StreamSocket::IoResult::Status::WouldBlock)
            return;
        if (result.status != StreamSocket::IoResult::Status::Transferred) {
            failSend(connection, result.errorText);
            return;
        }
        connection->outgoingOffset += result.bytes;
    }
    connection->outgoing = Data();
    connection->outgoingOffset = 0;
    ++connection->writeWaits;
    if (connection->closeAfterFlush) {
        closeConnection(connection);
        return;
    }
    connection->readSource->setInterest(SocketInterest::Readable);
    processFramesForConnection(connection);
}

void QVTWebSocketServer::failSend(const ConnectionPointer& connection, const std::string& reason)
{
    // A frame sent in part would leave the client's stream misaligned, and one
    // not sent at all would be a lost reply: either way the client goes.
    LOG_CLIENT(DDLogError, "WebSocket write failed on fd %d: %s", connection->fd, reason.c_str());
    closeConnection(connection);
}

void QVTWebSocketServer::closeConnection(const ConnectionPointer& connection)
{
    LORVANE_ASSERT(queue_->isCurrent());
    if (!connection->open())
        return;
    connection->readSource->cancel();
    connection->readSource.reset();
    connection->socket.reset();
    connection->fd = -1;
    connection->incoming = Data();
    connection->frames = QVTWebSocketFrameParser();
    connection->outgoing = Data();
    connection->outgoingOffset = 0;
    connection->replies = Data();
    std::erase(connections_, connection);
}

void QVTWebSocketServer::deliverLateReply(std::string reply, std::weak_ptr<QVTWebSocketConnection> connection)
{
    std::weak_ptr<QVTWebSocketServer> weakSelf = weak_from_this();
    queue_->async([weakSelf, connection = std::move(connection), reply = std::move(reply)] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto target = connection.lock();
        if (!target || !target->open() || std::find(self->connections_.begin(), self->connections_.end(), target) == self->connections_.end()) {
            if (std::optional<std::string> leftOut = self->clientLog_.admit())
                DDLogDebug("Dropping a late WebSocket reply: the client disconnected first%s", leftOut->c_str());
            return;
        }
        (void)self->sendFrameWithOpcode(kOpcodeText, bytesOf(reply), target);
    });
}

}
