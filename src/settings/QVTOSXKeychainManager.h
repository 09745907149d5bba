#pragma once

#include "platform/core/Keychain.h"
#include "settings/QVTKeychainManagerDelegate.h"

#include <optional>
#include <string_view>
#include <vector>

namespace lorvane {

class PrivateKey;
class X509Certificate;

// The identity store behind the keychain facade (QVTKeychainManager): the
// certificates and identities of the user's key store (Keychain). A
// certificate is an item holding its DER bytes, unique by issuer and serial
// number and tagged with its public-key hash; a private key is an item
// holding its PKCS#8 bytes, labelled with the same hash. A certificate whose
// private key is stored too makes an identity.
//
// The public-key hash that names an identity (in "pkhs" settings files and
// in display names) is the SHA-1 of the certificate's subjectPublicKey bytes,
// for RSA the DER RSAPublicKey (X509Certificate::publicKeyHash).
//
// Identities travel as PKCS#12 under the fixed passphrase kIdentityPassphrase:
// any profile in use is read, the classic 3DES / SHA-1-MAC profile written.
// Only RSA identities are taken in: they are what settings files are
// encrypted for (RSA PKCS#1 v1.5 in blocks, see PublicKey and PrivateKey).
//
// Failures are logged at error level and turned into false, nullopt or a
// null reference; a failed import or deletion leaves the key store as it was.
//
// Threads: used by the thread of the facade that holds it (see
// QVTKeychainManagerDelegate); the key store it borrows must outlive it and
// serialises access between instances. The certificate list of
// getCertificatesOfType is read once per instance and kept.
class QVTOSXKeychainManager : public QVTKeychainManagerDelegate {
public:
    // The fixed passphrase of PKCS#12 export and import: 22 characters
    // (seven beyond U+FFFF), 40 UTF-8 bytes.
    static constexpr std::string_view kIdentityPassphrase
        = "Mo\xF0\x9D\x88\x83r\xF0\x9D\x88\x9CKv\xF0\x9D\x88\x85"
          "eb\xF0\x9D\x88\xA0n\xF0\x9D\x88\x8Bu\xF0\x9D\x88\xA1Tes4086";

    explicit QVTOSXKeychainManager(Keychain& keychain);

    // RSA identities whose key may encrypt and decrypt (no keyUsage
    // extension, or one with key or data encipherment), in key-store order.
    // Names: the common name, then a blank and the first e-mail address when
    // there is one; a name an earlier identity has already gets a blank and
    // the 40 hexadecimal digits of the public-key hash appended.
    std::vector<KeychainIdentityRef> getIdentitiesAndNames(std::vector<std::string>* names) override;
    // Certificates whose extended key usage lists TLS server authentication.
    // Names: the common name, else the first e-mail address; an empty or
    // taken name becomes it, a blank and the hexadecimal public-key hash.
    std::vector<KeychainCertificateRef> getCertificatesAndNames(std::vector<std::string>* names) override;
    // Type 0: unexpired TLS server certificates; 2: unexpired CA
    // certificates (basic constraints with the CA flag); 3: every
    // certificate with its validity, expiry and information text; other
    // types: none. Names: the common name, else the first e-mail address,
    // else the upper-case hexadecimal SHA-1 of the DER in round brackets; for
    // types 0 and 2 a name taken by an earlier entry (ignoring case and
    // diacritics) gets " (SHA-1)" appended. Sorted by name, ignoring case.
    std::vector<KeychainCertificateEntry> getCertificatesOfType(uint32_t type) override;

    std::optional<Data> getPublicKeyHashFromIdentity(const KeychainIdentity& identity) override;
    std::optional<Data> getPublicKeyHashFromCertificate(const KeychainCertificate& certificate) override;
    KeychainKeyRef getPrivateKeyFromPublicKeyHash(const Data& publicKeyHash) override;
    KeychainIdentityRef getIdentityRefFromPublicKeyHash(const Data& publicKeyHash) override;
    KeychainKeyRef copyPrivateKeyRefFromIdentityRef(const KeychainIdentity& identity) override;
    KeychainKeyRef copyPublicKeyFromCertificate(const KeychainCertificate& certificate) override;
    KeychainCertificateRef copyCertificateFromIdentity(const KeychainIdentity& identity) override;
    // The identity of a stored certificate whose private key is stored too.
    KeychainIdentityRef createIdentityWithCertificate(const KeychainCertificate& certificate);

    std::optional<Data> getDataForCertificate(const KeychainCertificate& certificate) override;
    // Takes a DER certificate; data that is none is read as PKCS#12 under
    // the fixed passphrase, whose identity is then taken in. False when the
    // certificate is stored already (logged as a warning).
    [[nodiscard]] bool importCertificateFromData(const Data& data) override;
    std::optional<Data> getDataForIdentity(const KeychainIdentity& identity) override;
    // Takes in the identity of PKCS#12 data under the fixed passphrase; what
    // of it is stored already stays; false when all of it is.
    [[nodiscard]] bool importIdentityFromData(const Data& data) override;

    std::optional<Data> encryptData(const Data& data, const KeychainCertificate& certificate) override;
    std::optional<SecureData> decryptData(const Data& data, KeychainKeyRef privateKey) override;

    KeychainStatus deleteIdentity(const KeychainIdentity& identity) override;
    KeychainStatus deleteCertificate(const KeychainCertificate& certificate) override;

    // Whether settings files can be encrypted for an identity of this
    // certificate and key: both RSA, the key allowed to encrypt (no keyUsage
    // extension, or one with key or data encipherment). Identities that are
    // not are stored but never listed.
    static bool isUsableIdentity(const X509Certificate& certificate, const PrivateKey& privateKey);

private:
    Keychain& keychain_;
    std::optional<std::vector<KeychainCertificateRef>> allCertificates_;
};

}
