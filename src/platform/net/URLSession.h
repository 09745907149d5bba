#pragma once

#include "platform/core/Error.h"
#include "platform/net/URLLoading.h"
#include "platform/runtime/Runtime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// What a URLSession tells about its tasks. Every call comes on the session's
// one thread (its delegate queue), one at a time; completions may be called
// from any thread, at most once each.
class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;

    // The server answered with a redirect (301, 302, 303, 307, 308 and a
    // Location). The session never follows one itself: the completion with a
    // request loads that instead, with nullopt the redirect becomes the
    // task's response. A cancelled task leaves its completion unanswered.
    virtual void willPerformHTTPRedirection(uint64_t task, const HTTPURLResponse& response, const URLRequest& newRequest,
        std::function<void(std::optional<URLRequest>)> completion)
        = 0;
    // The server asks for a log-in (401 with a Basic, Digest or NTLM
    // WWW-Authenticate). Nothing of that reply reaches the task unless the
    // completion asks for default handling.
    virtual void didReceiveChallenge(uint64_t task, const URLAuthenticationChallenge& challenge,
        ChallengeCompletion completion)
        = 0;
    // The response's head; data follows. The completion with false cancels.
    virtual void didReceiveResponse(uint64_t task, const HTTPURLResponse& response, std::function<void(bool allow)> completion)
        = 0;
    virtual void didReceiveData(uint64_t task, const Data& data) = 0;
    // The last call of a task: no error, or one of kURLSessionErrorDomain
    // (URLErrorCode::Cancelled after cancel()).
    virtual void didCompleteWithError(uint64_t task, const std::optional<Error>& error) = 0;
};

struct URLSessionConfiguration {
    // Decides the trust of every https server the session connects to; null:
    // the system's anchors and the URL's host name, checked by the library.
    ServerTrustEvaluator serverTrust {};
    // Addresses to use for host names instead of asking the resolver:
    // "host:port:address" (tests map their host names to 127.0.0.1).
    std::vector<std::string> resolveOverrides {};
    Duration connectTimeout = std::chrono::seconds(30);
    // A transfer that receives nothing for this long fails with TimedOut.
    Duration stallTimeout = std::chrono::seconds(60);
};

// The program's URL session: HTTP(S) data tasks on one libcurl multi handle
// driven by one thread of its own, which is also the delegate's queue.
// Connections are kept and reused; TLS sessions are never resumed. The
// session never uses a proxy, never follows a redirect, sends no
// credentials before a server asks for them and keeps request bodies, so
// that a challenged request can be sent again with a log-in.
//
// Threads: every method may be called from any thread.
// Lifetime: the delegate must outlive the session; destroying the session
// cancels its tasks without telling the delegate and joins its thread.
class URLSession {
public:
    [[nodiscard]] static std::unique_ptr<URLSession> create(
        URLSessionConfiguration configuration, URLSessionDelegate& delegate, Error* error);
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    // A new task for `request` (an absolute http or https URL), not yet
    // running; its identifier is unique in the session and never 0.
    uint64_t dataTaskWithRequest(URLRequest request);
    void resume(uint64_t task);
    // Ends the task: the delegate hears didCompleteWithError with
    // URLErrorCode::Cancelled, unless the task had completed already.
    void cancel(uint64_t task);

    // Replaces the server-trust evaluator for connections made from now on;
    // connections opened before are not reused, so every later server
    // passes the new evaluator.
    void setServerTrustEvaluator(ServerTrustEvaluator evaluator);

    // Whether the calling code runs on the session's thread.
    bool isSessionThread() const;

    struct Impl;

private:
    explicit URLSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A TLS connection that passed a server-trust evaluator, for raw bytes both
// ways (a WebSocket after its upgrade request). Made with the same library
// and rules as URLSession's connections.
//
// Threads: one thread at a time.
class TrustedConnection {
public:
    [[nodiscard]] static std::unique_ptr<TrustedConnection> open(const std::string& host, int port,
        const ServerTrustEvaluator& serverTrust, const std::vector<std::string>& resolveOverrides, Duration timeout,
        Error* error);
    ~TrustedConnection();
    TrustedConnection(const TrustedConnection&) = delete;
    TrustedConnection& operator=(const TrustedConnection&) = delete;

    // The socket to wait on (readable: receive may have bytes).
    int descriptor() const;
    // Sends everything, waiting up to `timeout` for the socket; false when
    // the connection failed.
    [[nodiscard]] bool sendAll(const uint8_t* bytes, size_t length, Duration timeout);
    // Bytes received: > 0 bytes, 0 the peer closed, -1 an error, -2 nothing
    // now (try again when the socket is readable).
    long receive(uint8_t* buffer, size_t capacity);

    struct Impl;

private:
    explicit TrustedConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}
