#pragma once

#include "platform/core/Value.h"
#include "platform/crypto/X509Certificate.h"
#include "platform/net/URLLoading.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lorvane {

// The server-trust decisions of the HTTPS interception layer, on a snapshot
// of the settings and embedded certificates taken on the main thread when
// the layer is registered, so that the TLS handshake can be decided on the
// thread that makes it, without waiting for the main thread.
//
// A server's chain is trusted when:
// 1. it passes the evaluation against the anchors: with certificate pinning
//    the embedded CA certificates alone (none: nothing passes); without it
//    the embedded CA, TLS and debug certificates and the system's anchors,
//    or the system's alone when nothing is embedded; the leaf must name the
//    host. The host is then authorised with that leaf certificate;
// 2. or its host equals an authorised host (ASCII case ignored) and its leaf
//    is a certificate that passed for that host, byte for byte: a host keeps
//    the certificates that passed (until the next browser reset), and
//    another certificate shown later is judged anew, so that a man in the
//    middle after the first load is noticed;
// 3. or the leaf's public-key block equals that of an embedded debug or TLS
//    certificate (whole blocks compared) and the chain passes the
//    evaluation with that certificate as its only anchor, or, for a debug
//    certificate named "host[:port]" (a wildcard pattern for the host), the
//    host matches the name and the port is the name's or the name has none.
//
// Threads: any; the authorised hosts are guarded by the policy's lock.
class QVTServerTrustPolicy {
public:
    using CertificateList = std::vector<std::shared_ptr<const X509Certificate>>;

    struct Snapshot {
        bool pinEmbeddedCertificates = false;
        CertificateList caCerts {};
        CertificateList tlsCerts {};
        CertificateList debugCerts {};
        // One name per debug certificate ("" when it has none).
        std::vector<std::string> debugCertNames {};
    };

    // `now` tells the time chains are checked at.
    QVTServerTrustPolicy(Snapshot snapshot, std::function<Date()> now);

    // Whether the chain `trust` presents is trusted for its host and port.
    bool evaluate(const ServerTrust& trust);

    // The authorised hosts, each once, in the order they passed.
    std::vector<std::string> authorizedHosts() const;

private:
    bool evaluateAgainst(const CertificateList& chain, const std::string& host, const CertificateList& anchors,
        bool anchorsOnly) const;
    // Whether `leaf` (DER) passed for `host` before; the lock is held.
    bool passedBeforeLocked(const std::string& host, const Data& leaf) const;
    bool pinningFallback(const CertificateList& chain, const ServerTrust& trust) const;

    const Snapshot snapshot_;
    const std::function<Date()> now_;
    mutable std::mutex lock_;
    // Each host with a leaf certificate (DER) that passed for it.
    std::vector<std::pair<std::string, Data>> authorizedHosts_;
};

}
