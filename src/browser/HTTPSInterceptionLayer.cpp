#include "browser/HTTPSInterceptionLayer.h"

#include "logging/core/Log.h"
#include "platform/net/InterceptingProxy.h"
#include "platform/runtime/ThreadQueue.h"

#include <atomic>
#include <map>
#include <mutex>

namespace lorvane {

namespace {

constexpr const char* kClientQueueLabel = "org.tarnwick.interception.client";
// Client queues of ended loads kept for the next ones: a load then starts on a
// waiting thread instead of a new one (the engine keeps a few connections per
// host busy at once).
constexpr size_t kKeptClientQueues = 16;

// The engine's connection as the loading client of one request. Runs on the
// request's client queue.
class ProxyClient final : public URLProtocolClient {
public:
    // `ended` runs once, on the client queue, when the load has ended.
    ProxyClient(std::string url, std::shared_ptr<ProxiedResponse> response, std::shared_ptr<RequestBodyStream> body,
        std::function<void()> ended)
        : url_(std::move(url))
        , response_(std::move(response))
        , body_(std::move(body))
        , ended_(std::move(ended))
    {
    }

    void begin(std::shared_ptr<CustomHTTPProtocol> protocol) { protocol_ = std::move(protocol); }

    void wasRedirectedToRequest(const URLRequest&, const HTTPURLResponse& redirectResponse) override
    {
        if (isEnded_)
            return;
        // The redirect goes to the engine as the server sent it, without its body.
        HeaderFields headers;
        for (const auto& field : redirectResponse.headers) {
            if (!equalsIgnoringAsciiCase(field.first, "Content-Length") && !equalsIgnoringAsciiCase(field.first, "Content-Encoding"))
                headers.push_back(field);
        }
        headers.emplace_back("Content-Length", "0");
        if (response_->sendHead(redirectResponse.statusCode, headers))
            response_->finish();
        end();
    }

    void didReceiveResponse(const HTTPURLResponse& response, URLCacheStoragePolicy) override
    {
        if (!isEnded_ && !response_->sendHead(response.statusCode, response.headers))
            end();
    }

    void didLoadData(const Data& data) override
    {
        if (!isEnded_ && !response_->sendData(data.data(), data.size()))
            end();
    }

    void didFinishLoading() override
    {
        if (isEnded_)
            return;
        response_->finish();
        end();
    }

    void didFailWithError(const Error& error) override
    {
        if (isEnded_)
            return;
        // The engine learns only that the load failed: the log says why.
        DDLogWarn("The load of %s through the HTTPS interception layer failed: %s", url_.c_str(),
            error.summary().c_str());
        response_->fail();
        end();
    }

    // The engine went away: the load stops.
    void engineClosed() { end(); }

    // The layer goes while the load runs: the engine's request fails and the
    // load stops, before the session it runs in goes.
    void abandon()
    {
        if (isEnded_)
            return;
        response_->fail();
        end();
    }

private:
    // The loading system stops the load once it has ended, exactly once.
    void end()
    {
        isEnded_ = true;
        // A body still arriving is wanted no more: the proxy stops waiting to hand it on.
        if (body_)
            body_->cancel();
        if (std::shared_ptr<CustomHTTPProtocol> protocol = std::move(protocol_)) {
            protocol->stopLoading();
            if (std::function<void()> ended = std::move(ended_))
                ended();
        }
    }

    const std::string url_;
    const std::shared_ptr<ProxiedResponse> response_;
    const std::shared_ptr<RequestBodyStream> body_;
    std::function<void()> ended_;
    std::shared_ptr<CustomHTTPProtocol> protocol_;
    bool isEnded_ = false;
};

}

class HTTPSInterceptionLayer::Handler final : public InterceptionHandler,
                                              public std::enable_shared_from_this<HTTPSInterceptionLayer::Handler> {
public:
    void setTrust(ServerTrustEvaluator evaluator)
    {
        std::lock_guard guard(lock_);
        trust_ = std::move(evaluator);
    }

    ServerTrustEvaluator webSocketTrust() override
    {
        std::lock_guard guard(lock_);
        return trust_;
    }

    void handleRequest(ProxiedRequest proxied, std::shared_ptr<ProxiedResponse> response) override
    {
        URLRequest request;
        request.url = std::move(proxied.url);
        request.method = std::move(proxied.method);
        request.headers = std::move(proxied.headers);
        request.bodyStream = proxied.body;
        if (!CustomHTTPProtocol::canInitWithRequest(&request)) {
            if (proxied.body)
                proxied.body->cancel();
            response->fail();
            return;
        }
        std::shared_ptr<DispatchQueue> queue = takeQueue();
        std::weak_ptr<Handler> weakHandler = weak_from_this();
        const uint64_t load = ++lastLoad_;
        auto client = std::make_shared<ProxyClient>(request.url, response, proxied.body, [weakHandler, queue, load] {
            if (std::shared_ptr<Handler> handler = weakHandler.lock())
                handler->loadEnded(load, queue);
        });
        {
            std::lock_guard guard(lock_);
            loads_[load] = Load { client, queue };
        }
        std::shared_ptr<CustomHTTPProtocol> protocol
            = CustomHTTPProtocol::initWithRequest(CustomHTTPProtocol::canonicalRequestForRequest(request), client, queue);
        client->begin(protocol);
        std::weak_ptr<ProxyClient> weakClient = client;
        response->setCancelHandler([queue, weakClient] {
            queue->async([weakClient] {
                if (std::shared_ptr<ProxyClient> current = weakClient.lock())
                    current->engineClosed();
            });
        });
        queue->async([protocol] { protocol->startLoading(); });
    }

    // Ends every load still running, each on its client queue, and returns
    // when they have ended: the layer's session may go after this. New loads
    // must no longer arrive (the proxy has no handler).
    void endLoads()
    {
        std::map<uint64_t, Load> running;
        {
            std::lock_guard guard(lock_);
            running = loads_;
        }
        // A load's queue runs its start before this, so a load not yet
        // started starts and is ended at once.
        for (const auto& [id, load] : running) {
            load.queue->sync([client = load.client] {
                if (std::shared_ptr<ProxyClient> current = client.lock())
                    current->abandon();
            });
        }
    }

private:
    struct Load {
        std::weak_ptr<ProxyClient> client;
        std::shared_ptr<DispatchQueue> queue;
    };

    std::shared_ptr<DispatchQueue> takeQueue()
    {
        {
            std::lock_guard guard(lock_);
            if (!idleQueues_.empty()) {
                std::shared_ptr<DispatchQueue> queue = std::move(idleQueues_.back());
                idleQueues_.pop_back();
                return queue;
            }
        }
        return ThreadQueue::create(kClientQueueLabel);
    }

    void loadEnded(uint64_t load, std::shared_ptr<DispatchQueue> queue)
    {
        std::lock_guard guard(lock_);
        loads_.erase(load);
        if (idleQueues_.size() < kKeptClientQueues)
            idleQueues_.push_back(std::move(queue));
    }

    std::mutex lock_;
    ServerTrustEvaluator trust_;
    std::vector<std::shared_ptr<DispatchQueue>> idleQueues_;
    std::map<uint64_t, Load> loads_;
    std::atomic<uint64_t> lastLoad_ = 0;
};

std::unique_ptr<HTTPSInterceptionLayer> HTTPSInterceptionLayer::create(
    InterceptingProxy& proxy, URLSessionConfiguration configuration, Error* error)
{
    // Until the layer is registered no server is trusted.
    configuration.serverTrust = [](const ServerTrust&) { return false; };
    std::unique_ptr<QNSURLSessionDemux> demux = QNSURLSessionDemux::create(std::move(configuration), error);
    if (!demux)
        return nullptr;
    return std::unique_ptr<HTTPSInterceptionLayer>(new HTTPSInterceptionLayer(proxy, std::move(demux)));
}

HTTPSInterceptionLayer::HTTPSInterceptionLayer(InterceptingProxy& proxy, std::unique_ptr<QNSURLSessionDemux> demux)
    : proxy_(proxy)
    , demux_(std::move(demux))
    , handler_(std::make_shared<Handler>())
{
}

HTTPSInterceptionLayer::~HTTPSInterceptionLayer()
{
    proxy_.setHandler(nullptr);
    // Loads still running hold the session: they end before it goes.
    handler_->endLoads();
}

bool HTTPSInterceptionLayer::start()
{
    CustomHTTPProtocolDelegate* delegate = CustomHTTPProtocol::delegate();
    ServerTrustEvaluator evaluator = delegate ? delegate->serverTrustEvaluator() : nullptr;
    if (!evaluator)
        evaluator = [](const ServerTrust&) { return false; };
    demux_->session().setServerTrustEvaluator(evaluator);
    handler_->setTrust(evaluator);
    proxy_.setHandler(handler_);
    return true;
}

void HTTPSInterceptionLayer::stop()
{
    proxy_.setHandler(nullptr);
}

}
