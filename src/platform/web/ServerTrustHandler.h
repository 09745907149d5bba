#pragma once

#include "platform/core/Data.h"
#include "platform/web/OnceReply.h"

#include <string>
#include <vector>

namespace lorvane {

// An https server's certificate chain, put to the program before a page's
// load goes on.
struct ServerTrustChallenge {
    std::string host {};
    int port = 443;
    // DER certificates as the server presented them, the server's own first.
    std::vector<Data> certificateChain {};
    // Whether the engine's own verification (the system's anchors, the host
    // name, the dates) accepted the chain.
    bool trustedByEngine = false;
};

enum class ServerTrustDecision { Trust, Refuse };

// Decides the server trust of the pages' https connections in the engine's
// place: what the browser's HTTPS interception layer does with server-trust
// challenges (the certificates embedded in the settings, certificate
// pinning). Installed with PageEngine::setServerTrustHandler.
//
// Which connections reach it depends on the engine, see
// PageEngineCapabilities::serverTrustForEveryConnection. A refused chain ends
// the load with LoadErrorKind::ServerCertificateUntrusted; a dropped reply
// refuses. Engines may remember a chain they were told to trust for its host
// until PageEngine::resetSession, and not ask for it again.
//
// Threads: called on the main thread; the reply may come later (the engine
// holds the connection meanwhile).
class ServerTrustHandler {
public:
    virtual ~ServerTrustHandler();

    virtual void decideServerTrust(const ServerTrustChallenge& challenge, OnceReply<ServerTrustDecision> reply) = 0;
};

}
