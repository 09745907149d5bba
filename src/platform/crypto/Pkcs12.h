#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/crypto/PrivateKey.h"
#include "platform/crypto/X509Certificate.h"

#include <memory>
#include <optional>
#include <span>
#include <string_view>

// PKCS#12 (PFX) files holding one identity: a certificate and its private key.
//
// The passphrase is UTF-8 text. The PKCS#12 key derivation (its integrity
// MAC and the pbeWithSHAAnd... encryption schemes) takes it as a BMPString:
// UTF-16 big-endian, characters beyond U+FFFF as surrogate pairs, followed by
// two zero bytes. PBES2 schemes (PBKDF2 with AES) take the UTF-8 bytes.
//
// Reading accepts the profiles in use: the modern one (PBES2 with AES-256
// and a SHA-256 MAC), the classic one (certificates under
// pbeWithSHAAnd40BitRC2-CBC, keys under pbeWithSHAAnd3-KeyTripleDES-CBC, a
// SHA-1 MAC) and mixtures. RC2 comes from the library's legacy provider,
// loaded once into a library context of its own that only these functions
// use; the process's default algorithm set stays as it is. Without the
// provider, files that need RC2 fail with CertificateStatus::Unimplemented.
//
// Thread safety: any thread, also several at once.
namespace lorvane::pkcs12 {

struct Contents {
    std::shared_ptr<const X509Certificate> certificate;
    std::unique_ptr<PrivateKey> privateKey;
};

// Reads the identity. Fails with CertificateStatus::DecodeError for data
// that is no PKCS#12, WrongPassphrase when the MAC does not verify,
// MissingPrivateKey or MissingCertificate when one of the two is absent, and
// KeyMismatch when the key does not belong to the certificate.
[[nodiscard]] std::optional<Contents> parse(std::span<const uint8_t> data, std::string_view passphrase, Error* error);

// Writes the identity in the classic profile that every platform reads:
// certificate and key both under pbeWithSHAAnd3-KeyTripleDES-CBC, a SHA-1
// MAC, 2048 iterations each, the friendly name on both bags and the
// certificate's SHA-1 as their local key identifier. Fails with KeyMismatch
// when the key does not belong to the certificate.
[[nodiscard]] std::optional<Data> create(const X509Certificate& certificate, const PrivateKey& privateKey,
    std::string_view passphrase, std::string_view friendlyName, Error* error);

}
