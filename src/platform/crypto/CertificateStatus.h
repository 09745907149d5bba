#pragma once

#include "platform/core/Error.h"

#include <cstdint>
#include <string>

namespace lorvane {

// Errors of certificates, keys, PKCS#12 and trust evaluation carry one of
// these codes in this domain. The values are stable (logs show them).
inline constexpr const char* kCertificateErrorDomain = "org.tarnwick.Lorvane.Certificate";

enum class CertificateStatus : int64_t {
    DecodeError = 1, // the bytes are no well-formed certificate, key or PKCS#12 structure
    UnsupportedKey = 2, // the key is not of a kind the operation takes (RSA where RSA is needed)
    WrongPassphrase = 3, // the PKCS#12 integrity check fails with the passphrase
    MissingPrivateKey = 4, // a PKCS#12 without a private key
    MissingCertificate = 5, // a PKCS#12 without the certificate of its key
    KeyMismatch = 6, // a private key that does not belong to the certificate
    Unimplemented = 7, // an algorithm this machine's library does not offer
    OperationFailed = 8, // an RSA operation failed (e.g. a block that is not this key's)
    LengthError = 9, // RSA ciphertext that is no whole number of blocks
    Untrusted = 10, // a certificate chain that the trust evaluation refuses
};

inline Error certificateError(CertificateStatus status, std::string description, std::string reason = {})
{
    return Error::make(
        kCertificateErrorDomain, static_cast<int64_t>(status), std::move(description), std::move(reason));
}

}
