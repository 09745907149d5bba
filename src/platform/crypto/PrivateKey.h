#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace lorvane {

// A private key, kept as PKCS#8 (DER) by the key store, for RSA decryption.
//
// decrypt() undoes PublicKey::encrypt: the ciphertext must be a whole,
// non-zero number of k-byte blocks (k = the modulus length in bytes); each
// block is decrypted with PKCS#1 v1.5 and the plaintexts are joined.
//
// The key material lives in the library's key object, which wipes it when
// freed; pkcs8() hands out a copy in wiping memory. Immutable; any thread may
// use it, also several at once.
class PrivateKey {
public:
    // Reads a PKCS#8 PrivateKeyInfo (unencrypted). Fails with
    // CertificateStatus::DecodeError for anything else, trailing bytes included.
    [[nodiscard]] static std::unique_ptr<PrivateKey> fromPkcs8(std::span<const uint8_t> der, Error* error);

    ~PrivateKey();
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;

    bool isRsa() const;
    // The modulus length in bytes (k above); 0 for other kinds of key.
    size_t blockLength() const;
    // The PKCS#8 DER of the key.
    SecureData pkcs8() const;
    // The public half as a certificate carries it (the subjectPublicKey BIT
    // STRING contents), and its SHA-1: a certificate whose publicKeyHash()
    // equals this hash belongs to this key.
    const Data& subjectPublicKey() const { return subjectPublicKey_; }
    const Data& publicKeyHash() const { return publicKeyHash_; }

    // Fails with CertificateStatus::UnsupportedKey for a key that is not RSA,
    // LengthError for a ciphertext that is no whole number of blocks, and
    // OperationFailed for a block this key did not encrypt. Nothing is handed
    // out on failure.
    [[nodiscard]] std::optional<SecureData> decrypt(std::span<const uint8_t> ciphertext, Error* error) const;

private:
    struct Key;
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    PrivateKey(ConstructionKey, std::unique_ptr<Key> key, Data subjectPublicKey);

private:
    std::unique_ptr<Key> key_;
    Data subjectPublicKey_;
    Data publicKeyHash_;
};

}
