#pragma once

#include "platform/core/Data.h"
#include "platform/net/RequestBodyStream.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane {

// The plain data of the program's own URL loading (the HTTPS interception
// layer): requests, responses, server trust and log-in challenges, and the
// errors of failed loads.

// Header fields in the order they came; a name may repeat (Set-Cookie).
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named `name` (ASCII case ignored).
std::optional<std::string> headerValue(const HeaderFields& fields, std::string_view name);
// Whether two names are equal ignoring ASCII letter case.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// A request of the program's URL loading: the stand-in for the platform's
// mutable URL request.
struct URLRequest {
    std::string url {};
    std::string method = "GET";
    HeaderFields headers {};
    // The body, when the request has one (a POST or PUT): whole, or read
    // while it arrives (a copy of the request shares the stream; one load
    // reads it).
    std::optional<Data> body {};
    std::shared_ptr<RequestBodyStream> bodyStream {};
    // Marks set on the request by the code that loads it (request properties
    // holding YES).
    std::set<std::string> properties {};

    std::optional<std::string> headerValue(std::string_view name) const
    {
        return lorvane::headerValue(headers, name);
    }
    bool hasBody() const { return body.has_value() || bodyStream != nullptr; }
    // Adds the field unless the request has one of that name.
    void addHeaderIfAbsent(std::string_view name, std::string_view value)
    {
        if (!headerValue(name))
            headers.emplace_back(name, value);
    }
};

// An HTTP response's head.
struct HTTPURLResponse {
    std::string url {};
    int statusCode = 0;
    HeaderFields headers {};

    std::optional<std::string> headerValue(std::string_view name) const
    {
        return lorvane::headerValue(headers, name);
    }
};

// The certificate chain an https server presented, as the leaf first.
struct ServerTrust {
    std::string host {};
    int port = 443;
    std::vector<Data> certificateChain {};
};

// Decides a server's trust while its TLS handshake runs. Called on the
// thread that makes the connection; it must answer without waiting for
// another thread.
using ServerTrustEvaluator = std::function<bool(const ServerTrust& trust)>;

enum class AuthenticationScheme { Basic, Digest, NTLM, ServerTrust, Other };

// Where a log-in is asked for.
struct URLProtectionSpace {
    std::string protocol {}; // "https"
    std::string host {};
    int port = 443;
    std::string realm {};
    AuthenticationScheme method = AuthenticationScheme::Basic;
};

// A server's demand for a user name and password (status 401).
struct URLAuthenticationChallenge {
    // Unique in the process: names the challenge when it is resolved.
    uint64_t identifier = 0;
    URLProtectionSpace protectionSpace {};
    // How many log-ins this load offered for it that the server refused.
    int previousFailureCount = 0;
};

struct URLCredential {
    std::string user {};
    SecureString password {};
};

// How a challenge is answered (the platform's numbers).
enum class ChallengeDisposition { UseCredential = 0, PerformDefaultHandling = 1, CancelAuthenticationChallenge = 2 };
using ChallengeCompletion = std::function<void(ChallengeDisposition, std::optional<URLCredential>)>;

// The error domain and codes of failed loads, as the platform names them.
inline constexpr std::string_view kURLSessionErrorDomain = "NSURLErrorDomain";
enum class URLErrorCode : int64_t {
    Unknown = -1,
    Cancelled = -999,
    TimedOut = -1001,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    UserCancelledAuthentication = -1012,
    // A streamed request body was needed again (a log-in) after more of it
    // was sent than is kept.
    RequestBodyStreamExhausted = -1021,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
};

}
