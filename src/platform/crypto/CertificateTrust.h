#pragma once

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/crypto/X509Certificate.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace lorvane {

// Trust evaluation of a TLS server's certificate chain against anchor
// certificates, with the library's X.509 verifier.
//
// The chain is the leaf first, then the intermediates the server sent. It is
// trusted when it leads to one of the anchors, every certificate in it is
// valid at the given time, the leaf may serve TLS servers (its extended key
// usage, when it has one, lists server authentication) and, when a host name
// is given, the leaf names that host (DNS name or IP address; wildcards only
// as a whole left-most label). Any anchor ends the chain, a leaf or an
// intermediate as well as a self-signed root: an embedded certificate made
// the only anchor pins the server to it.
//
// Thread safety: any thread, also several at once.
class CertificateTrust {
public:
    enum class Anchors {
        Given, // the given anchors only
        GivenAndSystem, // the given anchors and the system's (the bundle OpenSSL reads by default)
    };

    // Fails with CertificateStatus::Untrusted, the verifier's reason in the
    // failure reason; an empty chain is never trusted.
    [[nodiscard]] static bool evaluate(const std::vector<std::shared_ptr<const X509Certificate>>& chain,
        const std::vector<std::shared_ptr<const X509Certificate>>& anchors, Anchors which,
        std::optional<std::string_view> hostName, Date at, Error* error);
};

}
