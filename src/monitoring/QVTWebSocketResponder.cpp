#include "monitoring/QVTWebSocketResponder.h"

#include "logging/core/Log.h"
#include "monitoring/QVTWebSocketServer.h"

namespace lorvane {

QVTWebSocketResponder::QVTWebSocketResponder(
    std::weak_ptr<QVTWebSocketServer> server, std::weak_ptr<QVTWebSocketConnection> connection)
    : server_(std::move(server))
    , connection_(std::move(connection))
{
}

void QVTWebSocketResponder::sendReply(const std::string& reply)
{
    if (reply.empty())
        return;
    if (replied_.exchange(true)) {
        DDLogDebug("Ignoring a second reply to the same WebSocket request");
        return;
    }
    auto server = server_.lock();
    if (!server || connection_.expired()) {
        DDLogDebug("A late WebSocket reply had nowhere to go; the client is gone");
        return;
    }
    server->deliverLateReply(reply, connection_);
}

}
