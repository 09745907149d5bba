#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace lorvane {

class QVTWebSocketConnection;
class QVTWebSocketServer;

// The way back to the client of one text message, for a reply that comes
// later (after the delegate has returned). One reply at most: the first
// non-empty one wins, later ones are refused.
//
// Threads: sendReply may be called from any thread; the reply is handed to the
// server's queue, which sends it when the client is still connected.
// Lifetime: holds the server and the connection weakly, so it may outlive
// both; a reply with nowhere to go is dropped with a debug log.
class QVTWebSocketResponder {
public:
    QVTWebSocketResponder(std::weak_ptr<QVTWebSocketServer> server, std::weak_ptr<QVTWebSocketConnection> connection);

    // Sends `reply` as one text frame, once. An empty text does nothing and
    // leaves the responder unanswered.
    void sendReply(const std::string& reply);

    // Whether a late reply has been accepted.
    bool replied() const { return replied_.load(); }

private:
    std::weak_ptr<QVTWebSocketServer> server_;
    std::weak_ptr<QVTWebSocketConnection> connection_;
    std::atomic<bool> replied_ { false };
};

}
