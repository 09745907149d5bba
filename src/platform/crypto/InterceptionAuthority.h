#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lorvane {

// The certificate authority of one run of the program, for the loopback
// proxy that ends the web engine's TLS connections: a CA certificate and key
// and one leaf key, all made in memory when the authority is made and never
// written anywhere. Leaf certificates for the hosts the engine connects to
// are issued on demand, all with the one leaf key, so that the engine can be
// told to accept exactly that key (its SPKI hash) and nothing else.
//
// Keys are P-256 EC keys; leaves name their host as a DNS name or an IP
// address, allow TLS server authentication and are valid from a day before
// they are issued for seven days.
//
// Thread safety: any thread; issued leaves are cached per host under a lock
// (1,024 at most).
class InterceptionAuthority {
public:
    [[nodiscard]] static std::unique_ptr<InterceptionAuthority> create(Error* error);
    ~InterceptionAuthority();
    InterceptionAuthority(const InterceptionAuthority&) = delete;
    InterceptionAuthority& operator=(const InterceptionAuthority&) = delete;

    // The CA's certificate (DER).
    const Data& caCertificate() const { return caCertificate_; }
    // The leaf key as PKCS#8 DER.
    const SecureData& leafKey() const { return leafKey_; }
    // Base64 of the SHA-256 of the leaf key's SubjectPublicKeyInfo: the form
    // in which the engine takes a key to accept.
    const std::string& leafKeySpkiSha256Base64() const { return leafKeySpkiHash_; }

    // The leaf certificate (DER) for `host` (a DNS name or an IP literal,
    // IPv6 without brackets). Fails for an empty host or one longer than 253
    // characters.
    [[nodiscard]] std::optional<Data> leafCertificateForHost(const std::string& host, Error* error);

    struct Keys;

private:
    InterceptionAuthority(std::unique_ptr<Keys> keys, Data caCertificate, SecureData leafKey, std::string hash);

    std::unique_ptr<Keys> keys_;
    const Data caCertificate_;
    const SecureData leafKey_;
    const std::string leafKeySpkiHash_;
    std::mutex lock_;
    std::map<std::string, Data> leaves_;
    uint64_t nextSerial_ = 2;
};

}
