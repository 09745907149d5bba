#include "monitoring/QVTWebSocketServer.h"

#include "logging/core/Log.h"
#include "monitoring/QVTWebSocketHandshake.h"
#include "monitoring/QVTWebSocketResponder.h"
#include "monitoring/QVTWebSocketServerDelegate.h"
#include "platform/core/Assert.h"
#include "platform/core/Unicode.h"
#include "platform/net/SocketWatcher.h"
#include "platform/net/StreamSocket.h"
#include "platform/net/TcpListener.h"

#include <algorithm>
#include <cstdio>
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
{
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
    for (int i = 0; i < kAcceptsPerEvent && listener_; ++i) {
        auto result = listener_->accept();
        switch (result.status) {
        case TcpListener::AcceptResult::Status::Accepted:
            addConnection(std::move(result.socket));
            break;
        case TcpListener::AcceptResult::Status::WouldBlock:
            return;
        case TcpListener::AcceptResult::Status::OutOfResources:
            // The client stays in the backlog and the socket stays readable:
            // trying again at once would spin. Wait for descriptors to free up.
            DDLogError("WebSocket server accept failed: %s", result.errorText.c_str());
            pauseAccepting();
            return;
        case TcpListener::AcceptResult::Status::Failed:
            DDLogError("WebSocket server accept failed: %s", result.errorText.c_str());
            return;
        }
    }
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

void QVTWebSocketServer::addConnection(std::unique_ptr<StreamSocket> socket)
{
    if (connections_.size() >= kMaximumConnections) {
        // Closing the socket at once refuses the client.
        if (!refusing_)
            DDLogWarn("WebSocket server refuses further clients while %zu are connected", connections_.size());
        refusing_ = true;
        return;
    }
    refusing_ = false;
    // Small replies should leave at once; without it they still arrive, later.
    (void)socket->setNoDelay(nullptr);

    auto connection = std::make_shared<QVTWebSocketConnection>();
    connection->fd = socket->descriptor();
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
        DDLogError("WebSocket server could not watch a client socket: %s", error.localizedDescription.c_str());
        return;
    }
    connection->socket = std::move(socket);
    connections_.push_back(connection);
    DDLogDebug("WebSocket client connected (fd %d)", connection->fd);

    queue_->asyncAfter(handshakeTimeout_, [weakSelf, weakConnection] {
        auto self = weakSelf.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection || !connection->open() || connection->handshakeComplete)
            return;
        DDLogError("WebSocket handshake was not completed within %g seconds, dropping the client",
            seconds(self->handshakeTimeout_));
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
            DDLogDebug("WebSocket client disconnected (fd %d)", connection->fd);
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
        DDLogError("WebSocket handshake exceeded %zu bytes, dropping the client", QVTWebSocketHandshake::kMaximumRequestHeadLength);
        closeConnection(connection);
        return;
    case QVTWebSocketHandshake::Result::Status::MissingKey:
        DDLogError("WebSocket handshake had no Sec-WebSocket-Key, dropping the client");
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
    DDLogInfo("WebSocket handshake completed (fd %d)", connection->fd);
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
            DDLogError("WebSocket text frame was not valid UTF-8, ignoring it");
            return;
        }
        handleTextMessage(text, connection);
        return;
    }
    case Kind::Binary:
        DDLogInfo("WebSocket binary frame ignored: this server only answers text requests");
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
            DDLogError("WebSocket frame of %llu bytes exceeds the %zu byte limit, dropping the client",
                static_cast<unsigned long long>(event.length), kLimit);
            break;
        case Violation::Unmasked:
            DDLogError("WebSocket client sent an unmasked frame, dropping it");
            break;
        case Violation::BadControlFrame:
            DDLogError("WebSocket control frame was fragmented or longer than 125 bytes, dropping the client");
            break;
        case Violation::MessageTooLong:
            DDLogError("WebSocket message of %llu bytes exceeds the %zu byte limit, dropping the client",
                static_cast<unsigned long long>(event.length), kLimit);
            break;
        case Violation::MessageInsideMessage:
            DDLogError("WebSocket client began a message inside a fragmented one, dropping the client");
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
    DDLogError("WebSocket write failed on fd %d: %s", connection->fd, reason.c_str());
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
            DDLogDebug("Dropping a late WebSocket reply: the client disconnected first");
            return;
        }
        (void)self->sendFrameWithOpcode(kOpcodeText, bytesOf(reply), target);
    });
}

}
