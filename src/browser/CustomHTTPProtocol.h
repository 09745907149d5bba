#pragma once

#include "browser/CanonicalRequest.h"
#include "browser/QNSURLSessionDemux.h"
#include "platform/core/Error.h"
#include "platform/net/URLLoading.h"
#include "platform/runtime/Runtime.h"

#include <memory>
#include <optional>
#include <string>

namespace lorvane {

class CustomHTTPProtocol;

// What decides the interception layer's challenges: the browser controller.
// Called on the main thread, except logWithFormat (any thread).
class CustomHTTPProtocolDelegate {
public:
    virtual ~CustomHTTPProtocolDelegate() = default;
    virtual bool customHTTPProtocolCanAuthenticateAgainstProtectionSpace(
        CustomHTTPProtocol& protocol, const URLProtectionSpace& space)
        = 0;
    // Ends with protocol.resolveAuthenticationChallenge, with
    // protocol.cancelAuthenticationChallenge (the challenge's sender), or
    // with a log-in sheet whose answer does either later.
    virtual void customHTTPProtocolDidReceiveAuthenticationChallenge(
        CustomHTTPProtocol& protocol, const URLAuthenticationChallenge& challenge)
        = 0;
    // The load stopped while its challenge was with the delegate.
    virtual void customHTTPProtocolDidCancelAuthenticationChallenge(
        CustomHTTPProtocol& protocol, const URLAuthenticationChallenge& challenge)
        = 0;
    virtual void customHTTPProtocolLog(CustomHTTPProtocol* protocol, const std::string& message) = 0;
    // The server-trust decisions for the layer's connections, taken from the
    // settings when the layer is registered.
    virtual ServerTrustEvaluator serverTrustEvaluator() = 0;
};

// The loading client of one intercepted load (the engine's connection):
// called on the load's client thread.
class URLProtocolClient {
public:
    virtual ~URLProtocolClient() = default;
    virtual void wasRedirectedToRequest(const URLRequest& request, const HTTPURLResponse& redirectResponse) = 0;
    virtual void didReceiveResponse(const HTTPURLResponse& response, URLCacheStoragePolicy policy) = 0;
    virtual void didLoadData(const Data& data) = 0;
    virtual void didFinishLoading() = 0;
    virtual void didFailWithError(const Error& error) = 0;
};

// The HTTPS interception layer: the switch the browser controller turns
// (start/stop, the class-level delegate) and one object per intercepted load.
//
// The layer is installed at start-up (installLayer): on Linux the loopback
// proxy the web engine always runs behind, which passes connections through
// while the layer is not registered and hands their requests to this class
// while it is. Every load runs as a task of the layer's demultiplexer;
// redirects go back to the loading client unchanged (it loads the target as a
// new request), log-in challenges go to the delegate on the main thread, and
// server trust is decided in each TLS handshake by the delegate's evaluator.
//
// Threads: the class operations on the main thread (canInitWithRequest,
// canonicalRequestForRequest and delegate() on any). An instance runs on its
// client thread (a serial queue): startLoading, stopLoading, the session
// callbacks and every call of its client; challenges are handed to the
// delegate on the main thread. Every hop is asynchronous and keeps the
// instance alive until it has run.
class CustomHTTPProtocol final : public URLSessionDataDelegate, public std::enable_shared_from_this<CustomHTTPProtocol> {
public:
    // What the switch turns on and off.
    class Layer {
    public:
        virtual ~Layer() = default;
        // Routes the engines' https loads through the layer; false when it cannot.
        [[nodiscard]] virtual bool start() = 0;
        virtual void stop() = 0;
        // The layer's demultiplexer (null until it has one).
        virtual QNSURLSessionDemux* demux() = 0;
    };

    // The request property that marks requests the layer sends itself.
    static constexpr std::string_view kRecursiveRequestFlagProperty = "com.apple.dts.CustomHTTPProtocol";

    static void installLayer(Layer* layer);
    [[nodiscard]] static bool start();
    static void stop();
    static bool isRegistered();
    static void setDelegate(CustomHTTPProtocolDelegate* delegate);
    static CustomHTTPProtocolDelegate* delegate();
    static QNSURLSessionDemux* sharedDemux();

    // Whether the layer takes the request: https (any letter case) without the
    // recursion mark.
    static bool canInitWithRequest(const URLRequest* request);
    static URLRequest canonicalRequestForRequest(const URLRequest& request);
    // Hands a log line to the delegate; nothing without one.
    static void customHTTPProtocolLog(CustomHTTPProtocol* protocol, const std::string& message);

    static std::shared_ptr<CustomHTTPProtocol> initWithRequest(
        URLRequest request, std::shared_ptr<URLProtocolClient> client, std::shared_ptr<DispatchQueue> clientThread);
    ~CustomHTTPProtocol() override;

    // Client thread.
    void startLoading();
    void stopLoading();

    // Main thread, by the delegate: answers the pending challenge (nullopt:
    // default handling). A challenge that is not pending is ignored.
    void resolveAuthenticationChallenge(const URLAuthenticationChallenge& challenge, std::optional<URLCredential> credential);
    // Main thread: the challenge's sender cancels it; the load fails.
    void cancelAuthenticationChallenge(const URLAuthenticationChallenge& challenge);

    const URLRequest& request() const { return request_; }

    // URLSessionDataDelegate, on the client thread.
    void willPerformHTTPRedirection(uint64_t task, const HTTPURLResponse& response, const URLRequest& newRequest,
        std::function<void(std::optional<URLRequest>)> completion) override;
    void didReceiveChallenge(uint64_t task, const URLAuthenticationChallenge& challenge, ChallengeCompletion completion) override;
    void didReceiveResponse(uint64_t task, const HTTPURLResponse& response, std::function<void(bool allow)> completion) override;
    void didReceiveData(uint64_t task, const Data& data) override;
    void didCompleteWithError(uint64_t task, const std::optional<Error>& error) override;

private:
    CustomHTTPProtocol(URLRequest request, std::shared_ptr<URLProtocolClient> client, std::shared_ptr<DispatchQueue> clientThread);
    void log(const std::string& message);
    void mainThreadDidReceiveAuthenticationChallenge(const URLAuthenticationChallenge& challenge, ChallengeCompletion completion);
    void cancelPendingChallenge();
    void clientThreadCompleteChallenge(ChallengeCompletion completion, ChallengeDisposition disposition,
        std::optional<URLCredential> credential);

    const URLRequest request_;
    const std::shared_ptr<URLProtocolClient> client_;
    const std::shared_ptr<DispatchQueue> clientThread_;
    QNSURLSessionDemux* demux_ = nullptr;
    Duration startTime_ {};
    // Client thread.
    std::optional<uint64_t> task_;
    // Main thread.
    std::optional<URLAuthenticationChallenge> pendingChallenge_;
    ChallengeCompletion pendingChallengeCompletionHandler_;
};

}
