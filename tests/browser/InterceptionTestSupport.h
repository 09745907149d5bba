#pragma once

// What the tests and the benchmark of the HTTPS interception layer share: the
// HTTPS test server (tests/browser/interception/server.py) and the browser
// controller's part in the layer, server trust decided by a policy.

#include "browser/CustomHTTPProtocol.h"
#include "browser/QVTServerTrustPolicy.h"
#include "support/ServerProcess.h"

#include <atomic>
#include <memory>
#include <string>

namespace lorvane::testing_support {

// tests/browser/interception/server.py (Debian's /usr/bin/python3) serving
// with a certificate chain and its key (PEM files).
inline std::unique_ptr<ServerProcess> startInterceptionServer(const std::string& chainFile, const std::string& keyFile)
{
    return std::make_unique<ServerProcess>(std::vector<std::string> { "/usr/bin/python3",
        std::string(LORVANE_SOURCE_DIR) + "/tests/browser/interception/server.py", chainFile, keyFile });
}

// Server trust from `policy` (set before the first load); log-in challenges
// are cancelled. Counts the handshakes it trusted and refused.
class PinningDelegate final : public CustomHTTPProtocolDelegate {
public:
    bool customHTTPProtocolCanAuthenticateAgainstProtectionSpace(CustomHTTPProtocol&, const URLProtectionSpace&) override
    {
        return true;
    }
    void customHTTPProtocolDidReceiveAuthenticationChallenge(
        CustomHTTPProtocol& protocol, const URLAuthenticationChallenge& challenge) override
    {
        protocol.cancelAuthenticationChallenge(challenge);
    }
    void customHTTPProtocolDidCancelAuthenticationChallenge(CustomHTTPProtocol&, const URLAuthenticationChallenge&) override { }
    void customHTTPProtocolLog(CustomHTTPProtocol*, const std::string&) override { }
    ServerTrustEvaluator serverTrustEvaluator() override
    {
        return [this](const ServerTrust& trust) {
            const bool trusted = policy->evaluate(trust);
            (trusted ? trustedHandshakes : refusedHandshakes)++;
            return trusted;
        };
    }

    std::shared_ptr<QVTServerTrustPolicy> policy;
    std::atomic<int> trustedHandshakes = 0;
    std::atomic<int> refusedHandshakes = 0;
};

}
