#include "browser/QVTServerTrustPolicy.h"

#include "platform/core/Like.h"
#include "platform/core/URL.h"
#include "platform/crypto/CertificateTrust.h"

#include <algorithm>

namespace lorvane {

QVTServerTrustPolicy::QVTServerTrustPolicy(Snapshot snapshot, std::function<Date()> now)
    : snapshot_(std::move(snapshot))
    , now_(std::move(now))
{
}

bool QVTServerTrustPolicy::evaluateAgainst(
    const CertificateList& chain, const std::string& host, const CertificateList& anchors, bool anchorsOnly) const
{
    Error error;
    return CertificateTrust::evaluate(chain, anchors,
        anchorsOnly ? CertificateTrust::Anchors::Given : CertificateTrust::Anchors::GivenAndSystem, host, now_(),
        &error);
}

bool QVTServerTrustPolicy::passedBeforeLocked(const std::string& host, const Data& leaf) const
{
    for (const auto& [authorized, certificate] : authorizedHosts_) {
        if (equalsIgnoringAsciiCase(authorized, host) && certificate == leaf)
            return true;
    }
    return false;
}

bool QVTServerTrustPolicy::evaluate(const ServerTrust& trust)
{
    // The chain as far as it parses: a leaf that does not parse is never trusted.
    CertificateList chain;
    for (const Data& der : trust.certificateChain) {
        Error error;
        std::shared_ptr<const X509Certificate> certificate = X509Certificate::parse(der, &error);
        if (!certificate)
            break;
        chain.push_back(std::move(certificate));
    }
    if (chain.empty())
        return false;

    CertificateList anchors = snapshot_.caCerts;
    if (!snapshot_.pinEmbeddedCertificates) {
        anchors.insert(anchors.end(), snapshot_.tlsCerts.begin(), snapshot_.tlsCerts.end());
        anchors.insert(anchors.end(), snapshot_.debugCerts.begin(), snapshot_.debugCerts.end());
    }
    const Data& leaf = trust.certificateChain.front();
    if (evaluateAgainst(chain, trust.host, anchors, snapshot_.pinEmbeddedCertificates)) {
        std::lock_guard guard(lock_);
        if (!passedBeforeLocked(trust.host, leaf))
            authorizedHosts_.emplace_back(trust.host, leaf);
        return true;
    }
    {
        std::lock_guard guard(lock_);
        if (passedBeforeLocked(trust.host, leaf))
            return true;
    }
    return pinningFallback(chain, trust);
}

bool QVTServerTrustPolicy::pinningFallback(const CertificateList& chain, const ServerTrust& trust) const
{
    CertificateList candidates = snapshot_.debugCerts;
    const size_t debugCount = candidates.size();
    candidates.insert(candidates.end(), snapshot_.tlsCerts.begin(), snapshot_.tlsCerts.end());
    const Data& leafBlock = chain.front()->publicKeyBlock();
    bool trusted = false;
    for (size_t index = 0; index < candidates.size() && !trusted; ++index) {
        const std::shared_ptr<const X509Certificate>& candidate = candidates[index];
        if (!candidate || candidate->publicKeyBlock() != leafBlock)
            continue;
        if (evaluateAgainst(chain, trust.host, { candidate }, true)) {
            trusted = true;
            continue;
        }
        if (index >= debugCount || index >= snapshot_.debugCertNames.size())
            continue;
        std::string name = snapshot_.debugCertNames[index];
        if (name.empty())
            continue;
        if (name.find("://") == std::string::npos)
            name = "https://" + name;
        const std::optional<URL> url = URL::parse(name);
        if (!url || !url->host())
            continue;
        if (like::matches(trust.host, *url->host()) && (!url->port() || *url->port() == trust.port))
            trusted = true;
    }
    return trusted;
}

std::vector<std::string> QVTServerTrustPolicy::authorizedHosts() const
{
    std::lock_guard guard(lock_);
    std::vector<std::string> hosts;
    for (const auto& entry : authorizedHosts_) {
        if (std::find(hosts.begin(), hosts.end(), entry.first) == hosts.end())
            hosts.push_back(entry.first);
    }
    return hosts;
}

}
