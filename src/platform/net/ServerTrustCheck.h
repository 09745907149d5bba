#pragma once

#include "platform/net/URLLoading.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <string>

namespace lorvane {

// What the TLS verification of one connection asks: its server and the
// evaluator; `refused` tells afterwards that the evaluator said no.
struct ServerTrustCheck {
    std::string host;
    int port = 443;
    ServerTrustEvaluator evaluator;
    std::atomic<bool> refused = false;
};

// Lets `check`'s evaluator decide the server's chain and host in place of
// the library's own checks, which would refuse what pinning accepts. `check`
// must outlive the transfer.
void installServerTrustCheck(CURL* easy, ServerTrustCheck* check);

// How a transfer started `sinceTrustChange` after the evaluator was replaced
// keeps off connections made before: the library compares a connection's
// age with its maximum lifetime in whole seconds (reused while
// floor(age) <= limit, and a limit of 0 means none), so an old connection is
// only certainly refused once a limit of at least 1 lies a whole second
// below the time since the change; until then the transfer connects afresh.
struct ConnectionReuseRule {
    bool freshConnect = false;
    long maximumLifetimeSeconds = 0;
};
ConnectionReuseRule connectionReuseAfterTrustChange(std::chrono::steady_clock::duration sinceTrustChange);

}
