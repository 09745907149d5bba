#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/net/URLLoading.h"
#include "platform/runtime/Runtime.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class InterceptionAuthority;

// One request the engine sent through an intercepted connection.
struct ProxiedRequest {
    std::string method {};
    // https://host[:port]/path?query, the host and port of the CONNECT.
    std::string url {};
    HeaderFields headers {};
    // The body while it arrives, when the request has one: the load must read
    // it (or cancel the stream), since the proxy waits while its buffer is full.
    std::shared_ptr<RequestBodyStream> body {};
};

// The answer to one ProxiedRequest, written back to the engine. Calls come in
// order (head, data, then finish or fail), from any one thread at a time;
// each tells whether the engine can still be written to.
class ProxiedResponse {
public:
    virtual ~ProxiedResponse() = default;
    // Hop-by-hop fields are dropped; the body is framed by Content-Length
    // when the head names one, else chunked.
    [[nodiscard]] virtual bool sendHead(int statusCode, const HeaderFields& headers) = 0;
    [[nodiscard]] virtual bool sendData(const uint8_t* bytes, size_t length) = 0;
    // The response is complete.
    virtual void finish() = 0;
    // The response cannot be completed: the connection to the engine is
    // closed, which the engine reads as a failed load.
    virtual void fail() = 0;
    // Called once, on the proxy's thread for the connection, when the engine
    // closed the connection before the response was complete. Set before
    // anything is sent.
    virtual void setCancelHandler(std::function<void()> handler) = 0;
};

// What the proxy does with intercepted connections: each request is handed
// over and answered through its response; WebSocket upgrades go straight to
// their server over a connection that passed `webSocketTrust`.
class InterceptionHandler {
public:
    virtual ~InterceptionHandler() = default;
    // On the connection's thread; must not wait for the answer.
    virtual void handleRequest(ProxiedRequest request, std::shared_ptr<ProxiedResponse> response) = 0;
    virtual ServerTrustEvaluator webSocketTrust() = 0;
};

// What the proxy lets reach a server. Asked on the connection's thread
// before anything of a request is sent to its server, and about the target of
// every redirect before the engine hears of it; it must answer without
// waiting for another thread. A refused request or redirect is answered by
// the proxy itself (403 Forbidden), and its server is never connected.
class ProxyRequestPolicy {
public:
    virtual ~ProxyRequestPolicy() = default;
    // A request to `url`: http and ws, https and wss where the proxy reads
    // the tunnel's requests (with a handler), and every redirect's target.
    virtual bool allowsRequest(const std::string& url) = 0;
    // A tunnel (CONNECT) to `host` and `port`, before the proxy knows what it
    // carries (https, wss or ws).
    virtual bool allowsTunnel(const std::string& host, int port) = 0;
};

struct InterceptingProxyOptions {
    // "host:port:address" entries used instead of the resolver (tests).
    std::vector<std::string> resolveOverrides {};
    // How long the engine may take to send a request head or read an answer.
    Duration ioTimeout = std::chrono::seconds(30);
    // Serves only connections made by this very process (the web engine's
    // network service runs in it): a connection of any other program on the
    // machine, of whatever user, is closed unanswered, so that the loopback
    // port tunnels nothing and lends none of the program's trust decisions,
    // log-ins or identities to another program.
    bool onlyThisProcess = false;
};

// The loopback proxy the web engine is started with, for every scheme:
// - plain http requests (absolute-form) are forwarded to their servers, one
//   connection to the server per connection of the engine's while the host
//   stays the same;
// - a CONNECT tunnel that carries a plain WebSocket (ws://) is read up to its
//   upgrade request, which is forwarded to its server, then passed through;
// - a CONNECT tunnel that carries TLS is passed through to its server
//   unchanged while no handler is set. While one is, the proxy ends the
//   engine's TLS itself with a leaf certificate of the run's
//   InterceptionAuthority for the CONNECT's host, reads the engine's
//   HTTP/1.1 requests and hands them to the handler.
// The request policy, when one is set, decides every request and redirect
// the proxy can read, and every tunnel by its host, before anything is sent.
// A CONNECT to the proxy itself is refused.
//
// Threads: one thread accepts; each connection has a thread of its own.
// Every method may be called from any thread. Destroying the proxy closes
// every connection and joins the threads.
class InterceptingProxy {
public:
    [[nodiscard]] static std::unique_ptr<InterceptingProxy> create(
        std::unique_ptr<InterceptionAuthority> authority, InterceptingProxyOptions options, Error* error);
    ~InterceptingProxy();
    InterceptingProxy(const InterceptingProxy&) = delete;
    InterceptingProxy& operator=(const InterceptingProxy&) = delete;

    // The port on 127.0.0.1.
    int port() const;
    const InterceptionAuthority& authority() const;
    // Null: pass-through. Applies to connections opened from now on.
    void setHandler(std::shared_ptr<InterceptionHandler> handler);
    // Null: everything passes. Applies to connections opened from now on.
    void setRequestPolicy(std::shared_ptr<ProxyRequestPolicy> policy);
    // Connections open now (tests watch it return to 0).
    size_t openConnections() const;

    struct Impl;

private:
    explicit InterceptingProxy(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}
