#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// An X.509 certificate parsed from its DER bytes by mbed TLS, the parser
// the program uses for certificates and their information text.
//
// Everything the program asks of a certificate is read once, at parsing:
// names, validity, extensions, and the bytes of its public key. Each
// certificate keeps its own SubjectPublicKeyInfo bytes, so comparing the
// public keys of two certificates needs no shared parser state.
//
// Immutable once made; share it (std::shared_ptr<const X509Certificate>) and
// read it from any thread.
class X509Certificate {
public:
    enum class KeyAlgorithm { Rsa, Ec, Other };

    // Bits of the keyUsage extension, as they stand in the first byte of its
    // BIT STRING.
    static constexpr uint32_t kKeyUsageDigitalSignature = 0x80;
    static constexpr uint32_t kKeyUsageKeyEncipherment = 0x20;
    static constexpr uint32_t kKeyUsageDataEncipherment = 0x10;
    static constexpr uint32_t kKeyUsageKeyCertSign = 0x04;

    // Parses exactly one DER certificate: truncated data, trailing bytes,
    // PEM text and unknown key algorithms fail with
    // CertificateStatus::DecodeError.
    [[nodiscard]] static std::shared_ptr<const X509Certificate> parse(std::span<const uint8_t> der, Error* error);

    ~X509Certificate();
    X509Certificate(const X509Certificate&) = delete;
    X509Certificate& operator=(const X509Certificate&) = delete;

    const Data& der() const { return der_; }

    // The subject's common name (its last CN attribute), as UTF-8 text;
    // nullopt when the subject has none.
    const std::optional<std::string>& commonName() const { return commonName_; }
    // The e-mail addresses: the subject's emailAddress attributes, then the
    // rfc822Name entries of the subject alternative names.
    const std::vector<std::string>& emailAddresses() const { return emailAddresses_; }

    // Whether the certificate has the extendedKeyUsage extension, and whether
    // that lists TLS server authentication (1.3.6.1.5.5.7.3.1).
    bool hasExtendedKeyUsage() const { return hasExtendedKeyUsage_; }
    bool allowsServerAuthentication() const { return allowsServerAuthentication_; }
    // The basicConstraints extension with the CA flag set.
    bool isCertificateAuthority() const { return isCertificateAuthority_; }
    // The keyUsage bits; nullopt when the extension is absent (any use).
    std::optional<uint32_t> keyUsage() const { return keyUsage_; }

    Date notBefore() const { return notBefore_; }
    Date notAfter() const { return notAfter_; }
    // Whether `now` lies strictly between notBefore and notAfter.
    bool isValidAt(Date now) const { return notBefore_ < now && now < notAfter_; }

    KeyAlgorithm keyAlgorithm() const { return keyAlgorithm_; }
    // The whole SubjectPublicKeyInfo (tag, length and contents).
    const Data& subjectPublicKeyInfo() const { return subjectPublicKeyInfo_; }
    // The contents of the SubjectPublicKeyInfo SEQUENCE (what follows its tag
    // and length), whole: the public-key block that pinning compares.
    const Data& publicKeyBlock() const { return publicKeyBlock_; }
    // The contents of the subjectPublicKey BIT STRING after its unused-bits
    // byte: for RSA the DER RSAPublicKey, for EC the point.
    const Data& subjectPublicKey() const { return subjectPublicKey_; }
    // The 20-byte public-key hash that names a certificate's key in the key
    // store and in settings files: SHA-1 of subjectPublicKey().
    const Data& publicKeyHash() const { return publicKeyHash_; }

    // The issuer name (DER) and the serial number's bytes: what makes a
    // certificate unique in the key store.
    const Data& issuer() const { return issuer_; }
    const Data& serialNumber() const { return serialNumber_; }

    // mbed TLS's certificate information text, each line behind
    // `linePrefix`, however long it is.
    std::string infoText(std::string_view linePrefix) const;

private:
    struct Parsed;
    // Only parse() makes certificates.
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    explicit X509Certificate(ConstructionKey);

private:
    std::unique_ptr<Parsed> parsed_;
    Data der_;
    std::optional<std::string> commonName_;
    std::vector<std::string> emailAddresses_;
    bool hasExtendedKeyUsage_ = false;
    bool allowsServerAuthentication_ = false;
    bool isCertificateAuthority_ = false;
    std::optional<uint32_t> keyUsage_;
    Date notBefore_;
    Date notAfter_;
    KeyAlgorithm keyAlgorithm_ = KeyAlgorithm::Other;
    Data subjectPublicKeyInfo_;
    Data publicKeyBlock_;
    Data subjectPublicKey_;
    Data publicKeyHash_;
    Data issuer_;
    Data serialNumber_;
};

}
