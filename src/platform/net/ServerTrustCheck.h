#pragma once

#include "platform/net/URLLoading.h"

#include <curl/curl.h>

#include <atomic>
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

}
