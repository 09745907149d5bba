#pragma once

#include "platform/core/Data.h"
#include "platform/core/Keychain.h"
#include "settings/QVTKeychainManagerDelegate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The one door to the user's key store (Keychain) and to the small hashing
// operations that go with passwords:
// - secret byte strings kept as invisible generic-password items, above all
//   the 32-byte local settings key (item "5978693881") with which the local
//   settings cryptor encrypts every stored settings value;
// - internet passwords;
// - the password hash the whole system uses for administrator, quit and
//   settings passwords (lower-case hexadecimal SHA-256 of the UTF-8 text), the
//   challenge and its response;
// - every identity and certificate operation, forwarded unchanged to the
//   delegate (the identity store, QVTOSXKeychainManager unless the creator
//   gives another). Without a delegate those find nothing.
//
// Failures never raise: each is logged at error level and turned into
// false or nullopt.
//
// Not shared: each user creates its own instance, uses it on its own thread
// and drops it. The key store it borrows (the user's by default) must outlive
// it; the key store serialises access between instances.
class QVTKeychainManager {
public:
    // The identifier of the local settings key's item.
    static constexpr std::string_view kLocalKeyIdentifier = "5978693881";
    // The item of the local key being replaced, kept until the settings are
    // stored under the new one (QVTCryptor::updateUDKey).
    static constexpr std::string_view kPreviousLocalKeyIdentifier = "5978693881-previous";

    // Works on the user's key store, with the identity store on it
    // (QVTOSXKeychainManager).
    QVTKeychainManager();
    QVTKeychainManager(std::shared_ptr<QVTKeychainManagerDelegate> delegate, Keychain& keychain);

    const std::shared_ptr<QVTKeychainManagerDelegate>& delegate() const { return delegate_; }

    // Forwarded to the delegate (see QVTKeychainManagerDelegate).
    std::vector<KeychainIdentityRef> getIdentitiesAndNames(std::vector<std::string>* names);
    std::vector<KeychainCertificateRef> getCertificatesAndNames(std::vector<std::string>* names);
    std::vector<KeychainCertificateEntry> getCertificatesOfType(uint32_t type);
    std::optional<Data> getPublicKeyHashFromIdentity(const KeychainIdentity& identity);
    std::optional<Data> getPublicKeyHashFromCertificate(const KeychainCertificate& certificate);
    KeychainKeyRef getPrivateKeyFromPublicKeyHash(const Data& publicKeyHash);
    KeychainIdentityRef getIdentityRefFromPublicKeyHash(const Data& publicKeyHash);
    KeychainKeyRef copyPrivateKeyRefFromIdentityRef(const KeychainIdentity& identity);
    KeychainKeyRef copyPublicKeyFromCertificate(const KeychainCertificate& certificate);
    KeychainCertificateRef copyCertificateFromIdentity(const KeychainIdentity& identity);
    std::optional<Data> getDataForCertificate(const KeychainCertificate& certificate);
    [[nodiscard]] bool importCertificateFromData(const Data& data);
    std::optional<Data> getDataForIdentity(const KeychainIdentity& identity);
    [[nodiscard]] bool importIdentityFromData(const Data& data);
    std::optional<Data> encryptData(const Data& data, const KeychainCertificate& certificate);
    std::optional<SecureData> decryptData(const Data& data, KeychainKeyRef privateKey);

    // The password hash: 64 lower-case hexadecimal digits of the SHA-256 of
    // the text's UTF-8 bytes.
    static std::string generateSHAHashString(std::string_view text);
    // The decimal text of a uniformly random integer in [0, 999999).
    static std::string generateChallenge();
    // Lower-case hexadecimal SHA-256 of the challenge followed by the secret.
    static std::string generateResponseForChallenge(std::string_view challenge, std::string_view secret);

    // The local settings key (item kLocalKeyIdentifier).
    [[nodiscard]] bool storeKey(std::span<const uint8_t> key);
    // Replaces the local settings key; adds the item when there is none, so
    // that a key the caller goes on using is always kept.
    [[nodiscard]] bool updateKey(std::span<const uint8_t> key);
    std::optional<SecureData> retrieveKey();

    // Adds the item; when the store refuses (e.g. the item exists), updates it.
    [[nodiscard]] bool storeKeyWithID(std::string_view identifier, std::span<const uint8_t> keyData);
    [[nodiscard]] bool updateKeyWithID(std::string_view identifier, std::span<const uint8_t> keyData);
    std::optional<SecureData> retrieveKeyWithID(std::string_view identifier);
    // Deletes this program's items with that identifier.
    [[nodiscard]] bool removeKeyWithID(std::string_view identifier);

    // The key kept under the Base64 text of the identity's public-key hash.
    std::optional<SecureData> retrieveKeyForIdentity(const KeychainIdentity& identity);
    // Deletes the identity and then its key item.
    [[nodiscard]] bool removeIdentityFromKeychain(const KeychainIdentity& identity);
    // Deletes a certificate that is no identity's (see
    // QVTKeychainManagerDelegate::deleteCertificate).
    [[nodiscard]] bool removeCertificateFromKeychain(const KeychainCertificate& certificate);

    // Generating identities is not offered: always false.
    [[nodiscard]] bool generateIdentityWithName(std::string_view name);

    [[nodiscard]] bool storeInternetPassword(
        std::string_view password, std::string_view account, std::string_view server, bool synchronizable);
    [[nodiscard]] bool updateInternetPassword(
        std::string_view password, std::string_view account, std::string_view server, bool synchronizable);
    // Every internet-password item of the server; nullopt when there is none.
    std::optional<std::vector<KeychainItem>> retrieveInternetPasswordsForServer(std::string_view server);
    std::optional<SecureString> retrieveInternetPasswordForAccount(
        std::string_view account, std::string_view server, bool synchronizable);

private:
    KeychainQuery genericQuery(std::string_view identifier) const;

    std::shared_ptr<QVTKeychainManagerDelegate> delegate_;
    Keychain& keychain_;
};

}
