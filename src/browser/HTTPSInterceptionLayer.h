#pragma once

#include "browser/CustomHTTPProtocol.h"
#include "platform/core/Error.h"
#include "platform/net/URLSession.h"

#include <memory>

namespace lorvane {

class InterceptingProxy;

// The HTTPS interception layer on Linux: the loopback proxy the web engine
// always runs behind. Registered, the proxy hands each request of the
// engine's https connections to a CustomHTTPProtocol (one per request, on a
// client queue of its own while it runs; the queues of ended requests are
// kept for the next ones), whose answer goes back to the engine: the
// response as the server sent it, a redirect unchanged (the engine loads its
// target as a new request, through the layer again), a failure as a closed
// connection. WebSocket upgrades go to their server over a connection that
// passed the same trust decisions. Unregistered, the proxy passes
// connections through untouched.
//
// Since the engine's proxy serves every page, the main page's https loads
// take the same trust decisions while the layer is registered.
//
// Threads: start/stop on the main thread. Lifetime: borrows the proxy,
// which must outlive it; uninstall it (CustomHTTPProtocol::installLayer) before
// it goes.
class HTTPSInterceptionLayer final : public CustomHTTPProtocol::Layer {
public:
    [[nodiscard]] static std::unique_ptr<HTTPSInterceptionLayer> create(
        InterceptingProxy& proxy, URLSessionConfiguration configuration, Error* error);
    ~HTTPSInterceptionLayer() override;

    // Takes the delegate's trust decisions as they are now (a server that
    // has no delegate is never trusted) and routes the proxy's connections
    // through the layer.
    [[nodiscard]] bool start() override;
    void stop() override;
    QNSURLSessionDemux* demux() override { return demux_.get(); }

    class Handler;

private:
    HTTPSInterceptionLayer(InterceptingProxy& proxy, std::unique_ptr<QNSURLSessionDemux> demux);

    InterceptingProxy& proxy_;
    std::unique_ptr<QNSURLSessionDemux> demux_;
    std::shared_ptr<Handler> handler_;
};

}
