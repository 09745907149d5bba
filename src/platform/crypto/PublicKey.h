#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/crypto/X509Certificate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace lorvane {

// A certificate's public key, for RSA encryption.
//
// Data of any length is encrypted with RSA PKCS#1 v1.5 in blocks: the
// plaintext is cut into chunks of k - 11 bytes (k = the modulus length in
// bytes; the last chunk may be shorter), each chunk becomes one k-byte block,
// and the blocks follow each other. Empty plaintext gives one block.
// PrivateKey::decrypt undoes it.
//
// Immutable; any thread may use it, also several at once.
class PublicKey {
public:
    // Fails (CertificateStatus::DecodeError) when the library cannot read the key.
    [[nodiscard]] static std::unique_ptr<PublicKey> fromCertificate(const X509Certificate& certificate, Error* error);

    ~PublicKey();
    PublicKey(const PublicKey&) = delete;
    PublicKey& operator=(const PublicKey&) = delete;

    bool isRsa() const;
    // The modulus length in bytes (k above); 0 for other kinds of key.
    size_t blockLength() const;
    // SHA-1 of the key's subjectPublicKey bytes (see X509Certificate).
    const Data& publicKeyHash() const { return publicKeyHash_; }

    // Fails with CertificateStatus::UnsupportedKey for a key that is not
    // RSA, OperationFailed when the library refuses.
    [[nodiscard]] std::optional<Data> encrypt(std::span<const uint8_t> plaintext, Error* error) const;

private:
    struct Key;
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    PublicKey(ConstructionKey, std::unique_ptr<Key> key, Data publicKeyHash);

private:
    std::unique_ptr<Key> key_;
    Data publicKeyHash_;
};

}
