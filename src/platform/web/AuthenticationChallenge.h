#pragma once

#include "platform/core/Data.h"

#include <cstdint>
#include <string>
#include <utility>

namespace lorvane {

// How a server asks the user to prove who they are.
enum class AuthenticationMethod {
    HTTPBasic,
    HTTPDigest,
    NTLM,
    Negotiate,
    // Anything else the engine passes on (a proxy's own scheme).
    Other,
};

// Where a log-in is asked for: the stand-in for the platform's protection
// space.
struct ProtectionSpace {
    std::string protocol {}; // "http" or "https"
    std::string host {};
    int port = 0;
    std::string realm {};
    AuthenticationMethod method = AuthenticationMethod::HTTPBasic;

    bool operator==(const ProtectionSpace&) const = default;
};

// A server's request for a user name and password while a page loads.
struct AuthenticationChallenge {
    // Unique within the engine; names the challenge in
    // PageDelegate::didCancelAuthenticationChallenge.
    uint64_t identifier = 0;
    ProtectionSpace space {};
    // How many answers to this protection space the server refused in a row
    // on this page (0 on the first challenge). Engines that do not count
    // themselves count answered challenges of the same space and page.
    int previousFailureCount = 0;
    // The URL whose load the server challenged.
    std::string url {};
};

// The answer to a challenge.
// - useCredential: the engine sends the user name and password and keeps them
//   for this protection space for the rest of the session (until
//   PageEngine::resetSession);
// - cancel: the load fails with LoadErrorKind::UserCancelledAuthentication;
// - defaultHandling: the engine goes on without a credential: the server's
//   refusal (usually status 401) is shown.
struct AuthenticationAnswer {
    enum class Disposition { UseCredential, Cancel, DefaultHandling };

    Disposition disposition = Disposition::Cancel;
    std::string user {};
    SecureString password {};

    static AuthenticationAnswer useCredential(std::string user, SecureString password)
    {
        return { Disposition::UseCredential, std::move(user), std::move(password) };
    }
    static AuthenticationAnswer cancel() { return { Disposition::Cancel, {}, {} }; }
    static AuthenticationAnswer defaultHandling() { return { Disposition::DefaultHandling, {}, {} }; }
};

}
