#pragma once

#include "platform/core/Data.h"
#include "platform/core/Keychain.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// Identities, certificates and keys of the user's key store, as handles: the
// identity store derives its own classes from these and recognises its
// objects again; holders share them through the references below (a null
// reference is "none").
class KeychainIdentity {
public:
    virtual ~KeychainIdentity() = default;
};
class KeychainCertificate {
public:
    virtual ~KeychainCertificate() = default;
};
class KeychainKey {
public:
    virtual ~KeychainKey() = default;
};
using KeychainIdentityRef = std::shared_ptr<KeychainIdentity>;
using KeychainCertificateRef = std::shared_ptr<KeychainCertificate>;
using KeychainKeyRef = std::shared_ptr<KeychainKey>;

// One certificate listed by getCertificatesOfType: the reference and its
// display name for every type; for type 3 also its validity (absent when the
// certificate has none), whether it is expired now, and the information text
// of the X.509 parser.
struct KeychainCertificateEntry {
    KeychainCertificateRef ref;
    std::string name;
    std::optional<Date> validFrom;
    std::optional<Date> validTo;
    std::optional<bool> isExpired;
    std::optional<std::string> info;
};

// What the keychain facade (QVTKeychainManager) forwards to the identity
// store: listing identities and certificates, public-key hashes, export and
// import, RSA encryption and decryption. The facade passes arguments and
// results through unchanged.
//
// Threads: an implementation is used by the thread of the facade that holds
// it; facades are not shared between threads, but several facades (and so
// several implementations) may work at once on different threads.
class QVTKeychainManagerDelegate {
public:
    virtual ~QVTKeychainManagerDelegate() = default;

    // The identities usable for settings files; `names` (when given) receives
    // their display names, parallel to the result.
    virtual std::vector<KeychainIdentityRef> getIdentitiesAndNames(std::vector<std::string>* names) = 0;
    // The TLS server certificates; `names` as above.
    virtual std::vector<KeychainCertificateRef> getCertificatesAndNames(std::vector<std::string>* names) = 0;
    // Certificates by type: 0 TLS server, 2 CA, 3 all with details; sorted
    // by name.
    virtual std::vector<KeychainCertificateEntry> getCertificatesOfType(uint32_t type) = 0;

    // The 20-byte public-key hash, or nullopt.
    virtual std::optional<Data> getPublicKeyHashFromIdentity(const KeychainIdentity& identity) = 0;
    virtual std::optional<Data> getPublicKeyHashFromCertificate(const KeychainCertificate& certificate) = 0;

    // Look-ups by the 20-byte public-key hash; null when there is none.
    virtual KeychainKeyRef getPrivateKeyFromPublicKeyHash(const Data& publicKeyHash) = 0;
    virtual KeychainIdentityRef getIdentityRefFromPublicKeyHash(const Data& publicKeyHash) = 0;

    virtual KeychainKeyRef copyPrivateKeyRefFromIdentityRef(const KeychainIdentity& identity) = 0;
    virtual KeychainKeyRef copyPublicKeyFromCertificate(const KeychainCertificate& certificate) = 0;
    virtual KeychainCertificateRef copyCertificateFromIdentity(const KeychainIdentity& identity) = 0;

    // DER of a certificate; PKCS#12 of an identity.
    virtual std::optional<Data> getDataForCertificate(const KeychainCertificate& certificate) = 0;
    [[nodiscard]] virtual bool importCertificateFromData(const Data& data) = 0;
    virtual std::optional<Data> getDataForIdentity(const KeychainIdentity& identity) = 0;
    [[nodiscard]] virtual bool importIdentityFromData(const Data& data) = 0;

    // RSA with the certificate's public key; with the private key, which the
    // operation takes over.
    virtual std::optional<Data> encryptData(const Data& data, const KeychainCertificate& certificate) = 0;
    virtual std::optional<SecureData> decryptData(const Data& data, KeychainKeyRef privateKey) = 0;

    // Deletes the identity itself (certificate and private key) from the key
    // store: what the platform's item deletion by reference does.
    [[nodiscard]] virtual KeychainStatus deleteIdentity(const KeychainIdentity& identity) = 0;
    // Deletes a certificate from the key store; one whose private key is
    // stored too (an identity's) is refused (Param), so that no key is left
    // without its certificate.
    [[nodiscard]] virtual KeychainStatus deleteCertificate(const KeychainCertificate& certificate) = 0;
};

}
