#include "settings/QVTKeychainManager.h"

#include "logging/core/Log.h"
#include "platform/core/Base64.h"
#include "platform/core/BuildInfo.h"
#include "platform/core/Unicode.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Random.h"
#include "settings/QVTOSXKeychainManager.h"

namespace lorvane {

namespace {

using namespace keychain;

constexpr uint32_t kChallengeBound = 999999;

// Reports damaged key-store files in the log; the store then acts as empty.
void logKeychainProblem(const Error& damage)
{
    DDLogError("The key store could not be read and is treated as empty: %s", damage.summary().c_str());
}

std::string utf8Hex(std::string_view text)
{
    return hexString(sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
}

KeychainQuery internetQuery(std::string_view account, std::string_view server, bool synchronizable)
{
    return KeychainQuery { std::string(kClassInternetPassword),
        {
            { std::string(kAttributeServer), Value(server) },
            { std::string(kAttributeAccount), Value(account) },
            { std::string(kAttributeSynchronizable), Value(synchronizable) },
        } };
}

std::span<const uint8_t> bytesOf(std::string_view text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}

QVTKeychainManager::QVTKeychainManager()
    : QVTKeychainManager(std::make_shared<QVTOSXKeychainManager>(Keychain::defaultKeychain()),
        Keychain::defaultKeychain())
{
}

QVTKeychainManager::QVTKeychainManager(std::shared_ptr<QVTKeychainManagerDelegate> delegate, Keychain& keychain)
    : delegate_(std::move(delegate)), keychain_(keychain)
{
    keychain_.installProblemReporterIfNone(logKeychainProblem);
}

// Forwarding -----------------------------------------------------------------

std::vector<KeychainIdentityRef> QVTKeychainManager::getIdentitiesAndNames(std::vector<std::string>* names)
{
    if (!delegate_) {
        if (names)
            names->clear();
        return {};
    }
    return delegate_->getIdentitiesAndNames(names);
}

std::vector<KeychainCertificateRef> QVTKeychainManager::getCertificatesAndNames(std::vector<std::string>* names)
{
    if (!delegate_) {
        if (names)
            names->clear();
        return {};
    }
    return delegate_->getCertificatesAndNames(names);
}

std::vector<KeychainCertificateEntry> QVTKeychainManager::getCertificatesOfType(uint32_t type)
{
    return delegate_ ? delegate_->getCertificatesOfType(type) : std::vector<KeychainCertificateEntry> {};
}

std::optional<Data> QVTKeychainManager::getPublicKeyHashFromIdentity(const KeychainIdentity& identity)
{
    return delegate_ ? delegate_->getPublicKeyHashFromIdentity(identity) : std::nullopt;
}

std::optional<Data> QVTKeychainManager::getPublicKeyHashFromCertificate(const KeychainCertificate& certificate)
{
    return delegate_ ? delegate_->getPublicKeyHashFromCertificate(certificate) : std::nullopt;
}

KeychainKeyRef QVTKeychainManager::getPrivateKeyFromPublicKeyHash(const Data& publicKeyHash)
{
    return delegate_ ? delegate_->getPrivateKeyFromPublicKeyHash(publicKeyHash) : nullptr;
}

KeychainIdentityRef QVTKeychainManager::getIdentityRefFromPublicKeyHash(const Data& publicKeyHash)
{
    return delegate_ ? delegate_->getIdentityRefFromPublicKeyHash(publicKeyHash) : nullptr;
}

KeychainKeyRef QVTKeychainManager::copyPrivateKeyRefFromIdentityRef(const KeychainIdentity& identity)
{
    return delegate_ ? delegate_->copyPrivateKeyRefFromIdentityRef(identity) : nullptr;
}

KeychainKeyRef QVTKeychainManager::copyPublicKeyFromCertificate(const KeychainCertificate& certificate)
{
    return delegate_ ? delegate_->copyPublicKeyFromCertificate(certificate) : nullptr;
}

KeychainCertificateRef QVTKeychainManager::copyCertificateFromIdentity(const KeychainIdentity& identity)
{
    return delegate_ ? delegate_->copyCertificateFromIdentity(identity) : nullptr;
}

std::optional<Data> QVTKeychainManager::getDataForCertificate(const KeychainCertificate& certificate)
{
    return delegate_ ? delegate_->getDataForCertificate(certificate) : std::nullopt;
}

bool QVTKeychainManager::importCertificateFromData(const Data& data)
{
    return delegate_ && delegate_->importCertificateFromData(data);
}

std::optional<Data> QVTKeychainManager::getDataForIdentity(const KeychainIdentity& identity)
{
    return delegate_ ? delegate_->getDataForIdentity(identity) : std::nullopt;
}

bool QVTKeychainManager::importIdentityFromData(const Data& data)
{
    return delegate_ && delegate_->importIdentityFromData(data);
}

std::optional<Data> QVTKeychainManager::encryptData(const Data& data, const KeychainCertificate& certificate)
{
    return delegate_ ? delegate_->encryptData(data, certificate) : std::nullopt;
}

std::optional<SecureData> QVTKeychainManager::decryptData(const Data& data, KeychainKeyRef privateKey)
{
    return delegate_ ? delegate_->decryptData(data, std::move(privateKey)) : std::nullopt;
}

// Hashes ------------------------------------------------------------------------

// static
std::string QVTKeychainManager::generateSHAHashString(std::string_view text)
{
    return utf8Hex(text);
}

// static
std::string QVTKeychainManager::generateChallenge()
{
    return std::to_string(randomUniform(kChallengeBound));
}

// static
std::string QVTKeychainManager::generateResponseForChallenge(std::string_view challenge, std::string_view secret)
{
    SecureString joined(challenge);
    joined.append(secret.data(), secret.size());
    return utf8Hex(joined.view());
}

// Generic-password items ----------------------------------------------------------

KeychainQuery QVTKeychainManager::genericQuery(std::string_view identifier) const
{
    return KeychainQuery { std::string(kClassGenericPassword),
        {
            { std::string(kAttributeService), Value(buildinfo::kBundleIdentifier) },
            { std::string(kAttributeGeneric), Value(identifier) },
            { std::string(kAttributeAccount), Value(identifier) },
            { std::string(kAttributeInvisible), Value(true) },
        } };
}

bool QVTKeychainManager::storeKey(std::span<const uint8_t> key)
{
    return storeKeyWithID(kLocalKeyIdentifier, key);
}

bool QVTKeychainManager::updateKey(std::span<const uint8_t> key)
{
    // A key that is only updated when its item exists would be lost with the
    // next start when the item is missing: fall back to adding it.
    return updateKeyWithID(kLocalKeyIdentifier, key) || storeKeyWithID(kLocalKeyIdentifier, key);
}

std::optional<SecureData> QVTKeychainManager::retrieveKey()
{
    return retrieveKeyWithID(kLocalKeyIdentifier);
}

bool QVTKeychainManager::storeKeyWithID(std::string_view identifier, std::span<const uint8_t> keyData)
{
    KeychainQuery query = genericQuery(identifier);
    KeychainItem item { std::move(query.itemClass), std::move(query.attributes),
        SecureData(keyData.begin(), keyData.end()) };
    Error error;
    if (keychain_.add(item, &error) == KeychainStatus::Success)
        return true;
    DDLogError("%s: SecItemAdd failed with error: %s. Will now try SecItemUpdate.",
        "-[QVTKeychainManager storeKeyWithID:keyData:]", error.summary().c_str());
    return updateKeyWithID(identifier, keyData);
}

bool QVTKeychainManager::updateKeyWithID(std::string_view identifier, std::span<const uint8_t> keyData)
{
    Error error;
    if (keychain_.updateValue(genericQuery(identifier), keyData, &error) == KeychainStatus::Success)
        return true;
    DDLogError("%s: SecItemUpdate failed with error: %s", "-[QVTKeychainManager updateKeyWithID:keyData:]",
        error.summary().c_str());
    return false;
}

std::optional<SecureData> QVTKeychainManager::retrieveKeyWithID(std::string_view identifier)
{
    KeychainItem item;
    Error error;
    KeychainStatus status = keychain_.copyFirstMatching(genericQuery(identifier), &item, &error);
    if (status == KeychainStatus::Success)
        return std::move(item.valueData);
    // A key that is simply not there (none made yet, or one already
    // removed) is an answer, not a failure of the key store.
    if (status == KeychainStatus::ItemNotFound)
        DDLogDebug("%s: No key is stored under this identifier", "-[QVTKeychainManager retrieveKeyWithID:]");
    else
        DDLogError("%s: SecItemCopyMatching failed with error: %s", "-[QVTKeychainManager retrieveKeyWithID:]",
            error.summary().c_str());
    return std::nullopt;
}

bool QVTKeychainManager::removeKeyWithID(std::string_view identifier)
{
    // Only this program's items: another service's item with the same
    // generic attribute is not ours to delete.
    KeychainQuery query { std::string(kClassGenericPassword),
        {
            { std::string(kAttributeService), Value(buildinfo::kBundleIdentifier) },
            { std::string(kAttributeGeneric), Value(identifier) },
        } };
    Error error;
    KeychainStatus status = keychain_.remove(query, &error);
    if (status == KeychainStatus::Success)
        return true;
    // Nothing to remove: the key store holds no such key, as the caller wants.
    if (status == KeychainStatus::ItemNotFound) {
        DDLogDebug("%s: No key is stored under this identifier", "-[QVTKeychainManager removeKeyWithID:]");
        return true;
    }
    DDLogError("%s: SecItemCopyDelete failed with error: %s", "-[QVTKeychainManager removeKeyWithID:]",
        error.summary().c_str());
    return false;
}

std::optional<SecureData> QVTKeychainManager::retrieveKeyForIdentity(const KeychainIdentity& identity)
{
    std::optional<Data> publicKeyHash = getPublicKeyHashFromIdentity(identity);
    if (!publicKeyHash) {
        DDLogError("%s: The identity has no public key hash", "-[QVTKeychainManager retrieveKeyForIdentity:]");
        return std::nullopt;
    }
    return retrieveKeyWithID(base64::encode(*publicKeyHash));
}

bool QVTKeychainManager::removeIdentityFromKeychain(const KeychainIdentity& identity)
{
    constexpr const char* kName = "-[QVTKeychainManager removeIdentityFromKeychain:]";
    // The hash names the identity's key item; take it while the identity exists.
    std::optional<Data> publicKeyHash = getPublicKeyHashFromIdentity(identity);
    KeychainStatus status = delegate_ ? delegate_->deleteIdentity(identity) : KeychainStatus::ItemNotFound;
    if (status != KeychainStatus::Success) {
        DDLogError("%s: Removing identity from Keychain failed with OSStatus error code %d!", kName,
            static_cast<int>(status));
        return false;
    }
    DDLogInfo("%s: Removing identity from Keychain succeeded.", kName);
    if (publicKeyHash)
        (void)removeKeyWithID(base64::encode(*publicKeyHash));
    return true;
}

bool QVTKeychainManager::removeCertificateFromKeychain(const KeychainCertificate& certificate)
{
    KeychainStatus status = delegate_ ? delegate_->deleteCertificate(certificate) : KeychainStatus::ItemNotFound;
    if (status != KeychainStatus::Success) {
        DDLogError("%s: Removing certificate from Keychain failed with OSStatus error code %d!",
            "-[QVTKeychainManager removeCertificateFromKeychain:]", static_cast<int>(status));
        return false;
    }
    return true;
}

bool QVTKeychainManager::generateIdentityWithName(std::string_view)
{
    return false;
}

// Internet passwords -----------------------------------------------------------------

bool QVTKeychainManager::storeInternetPassword(
    std::string_view password, std::string_view account, std::string_view server, bool synchronizable)
{
    KeychainQuery query = internetQuery(account, server, synchronizable);
    std::span<const uint8_t> bytes = bytesOf(password);
    KeychainItem item { std::move(query.itemClass), std::move(query.attributes),
        SecureData(bytes.begin(), bytes.end()) };
    Error error;
    if (keychain_.add(item, &error) == KeychainStatus::Success)
        return true;
    DDLogError("%s: SecItemAdd failed with error: %s. Will now try SecItemUpdate.",
        "-[QVTKeychainManager storeInternetPassword:account:server:synchronizable:]", error.summary().c_str());
    return updateInternetPassword(password, account, server, synchronizable);
}

bool QVTKeychainManager::updateInternetPassword(
    std::string_view password, std::string_view account, std::string_view server, bool synchronizable)
{
    Error error;
    if (keychain_.updateValue(internetQuery(account, server, synchronizable), bytesOf(password), &error)
        == KeychainStatus::Success)
        return true;
    DDLogError("%s: SecItemUpdate failed with error: %s",
        "-[QVTKeychainManager updateInternetPassword:account:server:synchronizable:]", error.summary().c_str());
    return false;
}

std::optional<std::vector<KeychainItem>> QVTKeychainManager::retrieveInternetPasswordsForServer(
    std::string_view server)
{
    KeychainQuery query { std::string(kClassInternetPassword), { { std::string(kAttributeServer), Value(server) } } };
    std::vector<KeychainItem> items;
    Error error;
    if (keychain_.copyAllMatching(query, &items, &error) == KeychainStatus::Success)
        return items;
    DDLogError("%s: SecItemCopyMatching failed with error: %s",
        "-[QVTKeychainManager retrieveInternetPasswordsForServer:]", error.summary().c_str());
    return std::nullopt;
}

std::optional<SecureString> QVTKeychainManager::retrieveInternetPasswordForAccount(
    std::string_view account, std::string_view server, bool synchronizable)
{
    KeychainItem item;
    Error error;
    if (keychain_.copyFirstMatching(internetQuery(account, server, synchronizable), &item, &error)
        == KeychainStatus::Success) {
        std::string_view text(reinterpret_cast<const char*>(item.valueData.data()), item.valueData.size());
        if (unicode::isValidUtf8(text))
            return SecureString(text);
        DDLogError("%s: The stored password is no UTF-8 text",
            "-[QVTKeychainManager retrieveInternetPasswordForAccount:server:synchronizable:]");
        return std::nullopt;
    }
    DDLogError("%s: SecItemCopyMatching failed with error: %s",
        "-[QVTKeychainManager retrieveInternetPasswordForAccount:server:synchronizable:]", error.summary().c_str());
    return std::nullopt;
}

}
