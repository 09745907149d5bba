#include "settings/QVTOSXKeychainManager.h"

#include "logging/core/Log.h"
#include "platform/core/Unicode.h"
#include "platform/crypto/CertificateStatus.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Pkcs12.h"
#include "platform/crypto/PrivateKey.h"
#include "platform/crypto/PublicKey.h"
#include "platform/crypto/X509Certificate.h"
#include "platform/runtime/Runtime.h"

#include <algorithm>
#include <cctype>

namespace lorvane {

namespace {

using namespace keychain;

constexpr size_t kPublicKeyHashLength = 20;
constexpr std::string_view kInfoLinePrefix = "   ";

// The handles this store gives out, recognised again when they come back.
class StoredCertificate final : public KeychainCertificate {
public:
    explicit StoredCertificate(std::shared_ptr<const X509Certificate> certificate)
        : certificate(std::move(certificate))
    {
    }
    const std::shared_ptr<const X509Certificate> certificate;
};

class StoredIdentity final : public KeychainIdentity {
public:
    explicit StoredIdentity(std::shared_ptr<const X509Certificate> certificate)
        : certificate(std::move(certificate))
    {
    }
    const std::shared_ptr<const X509Certificate> certificate;
};

class StoredPrivateKey final : public KeychainKey {
public:
    explicit StoredPrivateKey(std::unique_ptr<PrivateKey> key)
        : key(std::move(key))
    {
    }
    const std::unique_ptr<PrivateKey> key;
};

class StoredPublicKey final : public KeychainKey {
public:
    explicit StoredPublicKey(std::unique_ptr<PublicKey> key)
        : key(std::move(key))
    {
    }
    const std::unique_ptr<PublicKey> key;
};

const X509Certificate* certificateOf(const KeychainCertificate& certificate)
{
    auto stored = dynamic_cast<const StoredCertificate*>(&certificate);
    return stored ? stored->certificate.get() : nullptr;
}

std::shared_ptr<const X509Certificate> certificateOf(const KeychainIdentity& identity)
{
    auto stored = dynamic_cast<const StoredIdentity*>(&identity);
    return stored ? stored->certificate : nullptr;
}

Error foreignHandle(std::string_view what)
{
    return Keychain::errorForStatus(KeychainStatus::Param)
        .withUnderlying(
            Error::make(kCertificateErrorDomain, 0, "The " + std::string(what) + " is not of this key store."));
}

// A key may encrypt (and its private half decrypt) without a keyUsage
// extension, or when that allows key or data encipherment.
bool allowsEncryption(const X509Certificate& certificate)
{
    std::optional<uint32_t> usage = certificate.keyUsage();
    return !usage
        || (*usage & (X509Certificate::kKeyUsageKeyEncipherment | X509Certificate::kKeyUsageDataEncipherment)) != 0;
}

std::string upperHex(const Data& bytes)
{
    std::string text = hexString(bytes);
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string firstEmail(const X509Certificate& certificate)
{
    return certificate.emailAddresses().empty() ? std::string() : certificate.emailAddresses().front();
}

KeychainQuery certificateQuery(const X509Certificate& certificate)
{
    return KeychainQuery { std::string(kClassCertificate),
        {
            { std::string(kAttributeIssuer), Value(certificate.issuer()) },
            { std::string(kAttributeSerialNumber), Value(certificate.serialNumber()) },
        } };
}

KeychainQuery privateKeyQuery(const Data& publicKeyHash)
{
    return KeychainQuery { std::string(kClassPrivateKey),
        { { std::string(kAttributeApplicationLabel), Value(publicKeyHash) } } };
}

KeychainItem certificateItem(const X509Certificate& certificate)
{
    KeychainQuery query = certificateQuery(certificate);
    query.attributes.emplace(std::string(kAttributePublicKeyHash), Value(certificate.publicKeyHash()));
    query.attributes.emplace(std::string(kAttributeLabel), Value(certificate.commonName().value_or("")));
    return KeychainItem { std::move(query.itemClass), std::move(query.attributes),
        SecureData(certificate.der().begin(), certificate.der().end()) };
}

KeychainItem privateKeyItem(const PrivateKey& key, const X509Certificate& certificate)
{
    KeychainQuery query = privateKeyQuery(key.publicKeyHash());
    query.attributes.emplace(std::string(kAttributeLabel), Value(certificate.commonName().value_or("")));
    return KeychainItem { std::move(query.itemClass), std::move(query.attributes), key.pkcs8() };
}

std::shared_ptr<const X509Certificate> certificateFromItem(const KeychainItem& item, Error* error)
{
    return X509Certificate::parse(item.valueData, error);
}

// Every stored item of the class, in store order.
std::vector<KeychainItem> itemsOfClass(Keychain& keychain, std::string_view itemClass)
{
    std::vector<KeychainItem> items;
    if (keychain.copyAllMatching({ std::string(itemClass), {} }, &items, nullptr) != KeychainStatus::Success)
        items.clear();
    return items;
}

// The data attribute of an item, or null.
const Data* dataAttribute(const KeychainItem& item, std::string_view attribute)
{
    auto found = item.attributes.find(attribute);
    return found != item.attributes.end() && found->second.isData() ? &found->second.asData() : nullptr;
}

bool hasPrivateKey(Keychain& keychain, const Data& publicKeyHash)
{
    return keychain.copyFirstMatching(privateKeyQuery(publicKeyHash), nullptr, nullptr) == KeychainStatus::Success;
}

// The private key of a key item, when it is the key of that public-key hash.
std::unique_ptr<PrivateKey> privateKeyFromItem(const KeychainItem& item, const Data& publicKeyHash, Error* error)
{
    std::unique_ptr<PrivateKey> key = PrivateKey::fromPkcs8(item.valueData, error);
    if (key && key->publicKeyHash() != publicKeyHash) {
        setError(error,
            certificateError(
                CertificateStatus::KeyMismatch, "The stored private key does not belong to the certificate."));
        return nullptr;
    }
    return key;
}

std::unique_ptr<PrivateKey> loadPrivateKey(Keychain& keychain, const Data& publicKeyHash, Error* error)
{
    KeychainItem item;
    if (keychain.copyFirstMatching(privateKeyQuery(publicKeyHash), &item, error) != KeychainStatus::Success)
        return nullptr;
    return privateKeyFromItem(item, publicKeyHash, error);
}

// Adds what of the identity is not stored yet, in one change. DuplicateItem
// when all of it is stored already.
KeychainStatus storeIdentity(Keychain& keychain, const pkcs12::Contents& identity, Error* error)
{
    std::vector<KeychainItem> missing;
    if (keychain.copyFirstMatching(certificateQuery(*identity.certificate), nullptr, nullptr)
        != KeychainStatus::Success)
        missing.push_back(certificateItem(*identity.certificate));
    if (!hasPrivateKey(keychain, identity.privateKey->publicKeyHash()))
        missing.push_back(privateKeyItem(*identity.privateKey, *identity.certificate));
    if (missing.empty()) {
        setError(error, Keychain::errorForStatus(KeychainStatus::DuplicateItem));
        return KeychainStatus::DuplicateItem;
    }
    return keychain.addItems(missing, error);
}

// Identities must carry an RSA key: settings files are encrypted for them.
std::optional<pkcs12::Contents> readIdentity(const Data& data, Error* error)
{
    std::optional<pkcs12::Contents> identity = pkcs12::parse(data, QVTOSXKeychainManager::kIdentityPassphrase, error);
    if (identity
        && (!identity->privateKey->isRsa()
            || identity->certificate->keyAlgorithm() != X509Certificate::KeyAlgorithm::Rsa)) {
        setError(error,
            certificateError(CertificateStatus::UnsupportedKey,
                "The identity's key is not an RSA key; settings files can only be encrypted for RSA identities."));
        return std::nullopt;
    }
    return identity;
}

bool namedBefore(const KeychainCertificateEntry& a, const KeychainCertificateEntry& b)
{
    int order = unicode::compareUtf16(unicode::foldCase(a.name), unicode::foldCase(b.name));
    return order != 0 ? order < 0 : unicode::compareUtf16(a.name, b.name) < 0;
}

}

QVTOSXKeychainManager::QVTOSXKeychainManager(Keychain& keychain)
    : keychain_(keychain)
{
}

// Listing --------------------------------------------------------------------------

std::vector<KeychainIdentityRef> QVTOSXKeychainManager::getIdentitiesAndNames(std::vector<std::string>* names)
{
    constexpr const char* kName = "-[QVTOSXKeychainManager getIdentitiesAndNames:]";
    std::vector<KeychainIdentityRef> identities;
    std::vector<std::string> identityNames;
    const std::vector<KeychainItem> keys = itemsOfClass(keychain_, kClassPrivateKey);
    for (const auto& item : itemsOfClass(keychain_, kClassCertificate)) {
        const Data* hash = dataAttribute(item, kAttributePublicKeyHash);
        auto keyItem = std::find_if(keys.begin(), keys.end(), [&](const KeychainItem& key) {
            const Data* label = dataAttribute(key, kAttributeApplicationLabel);
            return hash && label && *label == *hash;
        });
        if (keyItem == keys.end())
            continue;
        Error error;
        auto certificate = certificateFromItem(item, &error);
        if (!certificate) {
            DDLogError("Error in %s: SecIdentityCopyCertificate returned %s. This identity will be skipped.", kName,
                error.summary().c_str());
            continue;
        }
        auto privateKey = privateKeyFromItem(*keyItem, certificate->publicKeyHash(), &error);
        if (!privateKey) {
            DDLogError("Error in %s: SecIdentityCopyPrivateKey returned %s. This identity will be skipped.", kName,
                error.summary().c_str());
            continue;
        }
        if (!PublicKey::fromCertificate(*certificate, &error)) {
            DDLogError("Error in %s: SecCertificateCopyPublicKey returned %s. This identity will be skipped.", kName,
                error.summary().c_str());
            continue;
        }
        if (!isUsableIdentity(*certificate, *privateKey))
            continue;

        const std::string commonName = certificate->commonName().value_or("");
        const std::string email = firstEmail(*certificate);
        std::string name = commonName + (email.empty() ? "" : " " + email);
        if (std::find(identityNames.begin(), identityNames.end(), name) != identityNames.end())
            name += " " + hexString(certificate->publicKeyHash());
        DDLogVerbose("Common name: %s %s", commonName.c_str(), email.c_str());
        DDLogVerbose("Public key can be used for encryption, private key can be used for decryption");
        identities.push_back(std::make_shared<StoredIdentity>(std::move(certificate)));
        identityNames.push_back(std::move(name));
    }
    if (names)
        *names = std::move(identityNames);
    return identities;
}

std::vector<KeychainCertificateRef> QVTOSXKeychainManager::getCertificatesAndNames(std::vector<std::string>* names)
{
    constexpr const char* kName = "-[QVTOSXKeychainManager getCertificatesAndNames:]";
    std::vector<KeychainCertificateRef> certificates;
    std::vector<std::string> certificateNames;
    for (const auto& item : itemsOfClass(keychain_, kClassCertificate)) {
        Error error;
        auto certificate = certificateFromItem(item, &error);
        if (!certificate) {
            DDLogError("Error in %s: SecCertificateCopyCommonName returned %s. This certificate will be skipped.",
                kName, error.summary().c_str());
            continue;
        }
        const std::string commonName = certificate->commonName().value_or("");
        if (!certificate->hasExtendedKeyUsage()) {
            DDLogVerbose("Common name: %s. No extended key usage server authentification has been found. %s This "
                         "certificate will be skipped.",
                commonName.c_str(), "");
            continue;
        }
        if (!certificate->allowsServerAuthentication())
            continue;
        std::string name = commonName.empty() ? firstEmail(*certificate) : commonName;
        if (name.empty() || std::find(certificateNames.begin(), certificateNames.end(), name) != certificateNames.end())
            name += " " + hexString(certificate->publicKeyHash());
        DDLogVerbose("Common name: %s %s", commonName.c_str(), firstEmail(*certificate).c_str());
        certificates.push_back(std::make_shared<StoredCertificate>(std::move(certificate)));
        certificateNames.push_back(std::move(name));
    }
    if (names)
        *names = std::move(certificateNames);
    return certificates;
}

std::vector<KeychainCertificateEntry> QVTOSXKeychainManager::getCertificatesOfType(uint32_t type)
{
    constexpr const char* kName = "-[QVTOSXKeychainManager getCertificatesOfType:]";
    if (!allCertificates_) {
        allCertificates_.emplace();
        for (const auto& item : itemsOfClass(keychain_, kClassCertificate)) {
            Error error;
            if (auto certificate = certificateFromItem(item, &error))
                allCertificates_->push_back(std::make_shared<StoredCertificate>(std::move(certificate)));
            else
                DDLogError("Error in %s: SecCertificateCopyCommonName returned %s. This certificate will be skipped.",
                    kName, error.summary().c_str());
        }
    }
    const Date now = Runtime::shared().wallNow();
    std::vector<KeychainCertificateEntry> entries;
    for (const auto& reference : *allCertificates_) {
        const X509Certificate& certificate = *certificateOf(*reference);
        const bool expired = !certificate.isValidAt(now);
        const std::string digest = upperHex(sha1(certificate.der()));
        std::string name = certificate.commonName().value_or(firstEmail(certificate));
        if (name.empty()) {
            name = "(" + digest + ")";
        } else if (type != 3 && std::any_of(entries.begin(), entries.end(), [&](const KeychainCertificateEntry& entry) {
                       return unicode::equalsIgnoringCaseAndDiacritics(entry.name, name);
                   })) {
            name += " (" + digest + ")";
        }
        const std::string info = certificate.infoText(kInfoLinePrefix);
        DDLogVerbose("\n%s\n", info.c_str());

        switch (type) {
        case 3:
            DDLogVerbose("Adding debug certificate with common name: %s", name.c_str());
            entries.push_back({ reference, name, certificate.notBefore(), certificate.notAfter(), expired, info });
            break;
        case 2:
            if (!expired && certificate.isCertificateAuthority()) {
                DDLogDebug("\nAdding CA certificate:\n%s\n", info.c_str());
                entries.push_back({ reference, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt });
            }
            break;
        case 0:
            if (expired)
                break;
            if (!certificate.hasExtendedKeyUsage()) {
                DDLogVerbose("Common name: %s. No extended key usage server authentification has been found. %s This "
                             "certificate will be skipped.",
                    name.c_str(), "");
            } else if (certificate.allowsServerAuthentication()) {
                DDLogDebug("Adding SSL certificate with common name: %s", name.c_str());
                entries.push_back({ reference, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt });
            }
            break;
        default:
            break;
        }
    }
    std::stable_sort(entries.begin(), entries.end(), namedBefore);
    return entries;
}

// Hashes and look-ups --------------------------------------------------------------

std::optional<Data> QVTOSXKeychainManager::getPublicKeyHashFromIdentity(const KeychainIdentity& identity)
{
    auto certificate = certificateOf(identity);
    if (!certificate)
        return std::nullopt;
    return certificate->publicKeyHash();
}

std::optional<Data> QVTOSXKeychainManager::getPublicKeyHashFromCertificate(const KeychainCertificate& certificate)
{
    const X509Certificate* parsed = certificateOf(certificate);
    if (!parsed)
        return std::nullopt;
    return parsed->publicKeyHash();
}

KeychainIdentityRef QVTOSXKeychainManager::getIdentityRefFromPublicKeyHash(const Data& publicKeyHash)
{
    if (publicKeyHash.size() != kPublicKeyHashLength)
        return nullptr;
    KeychainItem item;
    KeychainQuery query { std::string(kClassCertificate),
        { { std::string(kAttributePublicKeyHash), Value(publicKeyHash) } } };
    if (keychain_.copyFirstMatching(query, &item, nullptr) != KeychainStatus::Success)
        return nullptr;
    Error error;
    auto certificate = certificateFromItem(item, &error);
    if (!certificate)
        return nullptr;
    return createIdentityWithCertificate(StoredCertificate(std::move(certificate)));
}

KeychainKeyRef QVTOSXKeychainManager::getPrivateKeyFromPublicKeyHash(const Data& publicKeyHash)
{
    KeychainIdentityRef identity = getIdentityRefFromPublicKeyHash(publicKeyHash);
    KeychainKeyRef key = identity ? copyPrivateKeyRefFromIdentityRef(*identity) : nullptr;
    if (!key)
        DDLogError("No associated private key found for public key hash.");
    return key;
}

KeychainKeyRef QVTOSXKeychainManager::copyPrivateKeyRefFromIdentityRef(const KeychainIdentity& identity)
{
    auto certificate = certificateOf(identity);
    Error error = foreignHandle("identity");
    std::unique_ptr<PrivateKey> key
        = certificate ? loadPrivateKey(keychain_, certificate->publicKeyHash(), &error) : nullptr;
    if (!key) {
        DDLogError("No associated private key found for identity. (%s)", error.summary().c_str());
        return nullptr;
    }
    return std::make_shared<StoredPrivateKey>(std::move(key));
}

KeychainKeyRef QVTOSXKeychainManager::copyPublicKeyFromCertificate(const KeychainCertificate& certificate)
{
    const X509Certificate* parsed = certificateOf(certificate);
    Error error = foreignHandle("certificate");
    std::unique_ptr<PublicKey> key = parsed ? PublicKey::fromCertificate(*parsed, &error) : nullptr;
    if (!key) {
        DDLogError("No public key found in certificate. (%s)", error.summary().c_str());
        return nullptr;
    }
    return std::make_shared<StoredPublicKey>(std::move(key));
}

KeychainIdentityRef QVTOSXKeychainManager::createIdentityWithCertificate(const KeychainCertificate& certificate)
{
    auto stored = dynamic_cast<const StoredCertificate*>(&certificate);
    if (!stored || !hasPrivateKey(keychain_, stored->certificate->publicKeyHash())) {
        DDLogError("No associated private key found for certificate.");
        return nullptr;
    }
    return std::make_shared<StoredIdentity>(stored->certificate);
}

KeychainCertificateRef QVTOSXKeychainManager::copyCertificateFromIdentity(const KeychainIdentity& identity)
{
    auto certificate = certificateOf(identity);
    if (!certificate) {
        DDLogError("No certificate found for identity.");
        return nullptr;
    }
    return std::make_shared<StoredCertificate>(std::move(certificate));
}

// Export and import ----------------------------------------------------------------

std::optional<Data> QVTOSXKeychainManager::getDataForCertificate(const KeychainCertificate& certificate)
{
    const X509Certificate* parsed = certificateOf(certificate);
    if (!parsed) {
        DDLogError("Error in %s: SecItemExport returned %s.", "-[QVTOSXKeychainManager getDataForCertificate:]",
            foreignHandle("certificate").summary().c_str());
        return std::nullopt;
    }
    return parsed->der();
}

std::optional<Data> QVTOSXKeychainManager::getDataForIdentity(const KeychainIdentity& identity)
{
    constexpr const char* kName = "-[QVTOSXKeychainManager getDataForIdentity:]";
    auto certificate = certificateOf(identity);
    Error error = foreignHandle("identity");
    std::unique_ptr<PrivateKey> key
        = certificate ? loadPrivateKey(keychain_, certificate->publicKeyHash(), &error) : nullptr;
    std::optional<Data> exported;
    if (key)
        exported
            = pkcs12::create(*certificate, *key, kIdentityPassphrase, certificate->commonName().value_or(""), &error);
    if (!exported)
        DDLogError("Error in %s: SecItemExport returned %s.", kName, error.summary().c_str());
    return exported;
}

bool QVTOSXKeychainManager::importIdentityFromData(const Data& data)
{
    Error error;
    std::optional<pkcs12::Contents> identity = readIdentity(data, &error);
    if (identity && storeIdentity(keychain_, *identity, &error) == KeychainStatus::Success)
        return true;
    DDLogError("%s: %s", "-[QVTOSXKeychainManager importIdentityFromData:]", error.summary().c_str());
    DDLogError("SecItemImport failed (oserr=%d)\n", static_cast<int>(error.code));
    return false;
}

bool QVTOSXKeychainManager::importCertificateFromData(const Data& data)
{
    constexpr const char* kName = "-[QVTOSXKeychainManager importCertificateFromData:]";
    Error error;
    KeychainStatus status = KeychainStatus::Param;
    if (auto certificate = X509Certificate::parse(data, &error)) {
        status = keychain_.add(certificateItem(*certificate), &error);
    } else {
        Error identityError;
        if (std::optional<pkcs12::Contents> identity = readIdentity(data, &identityError))
            status = storeIdentity(keychain_, *identity, &error);
        else
            error.withUnderlying(std::move(identityError));
    }
    if (status == KeychainStatus::Success)
        return true;
    if (status == KeychainStatus::DuplicateItem)
        DDLogWarn("%s: SecItemImport of embedded certificate failed, because it is already in the keychain.", kName);
    else
        DDLogError("Error in %s: SecItemImport of embedded certificate failed %s", kName, error.summary().c_str());
    return false;
}

// RSA ------------------------------------------------------------------------------

std::optional<Data> QVTOSXKeychainManager::encryptData(const Data& data, const KeychainCertificate& certificate)
{
    const X509Certificate* parsed = certificateOf(certificate);
    Error error = foreignHandle("certificate");
    std::unique_ptr<PublicKey> key = parsed ? PublicKey::fromCertificate(*parsed, &error) : nullptr;
    if (!key) {
        DDLogError("No public key found in certificate. (%s)", error.summary().c_str());
        return std::nullopt;
    }
    std::optional<Data> encrypted = key->encrypt(data, &error);
    if (!encrypted)
        DDLogError("Error in %s: encrypting failed: %s",
            "-[QVTOSXKeychainManager encryptData:withPublicKeyFromCertificate:]", error.summary().c_str());
    return encrypted;
}

std::optional<SecureData> QVTOSXKeychainManager::decryptData(const Data& data, KeychainKeyRef privateKey)
{
    constexpr const char* kName = "-[QVTOSXKeychainManager decryptData:withPrivateKey:]";
    // The caller's reference ends with this call.
    const KeychainKeyRef held = std::move(privateKey);
    auto stored = dynamic_cast<const StoredPrivateKey*>(held.get());
    Error error = foreignHandle("private key");
    std::optional<SecureData> decrypted = stored ? stored->key->decrypt(data, &error) : std::nullopt;
    if (!decrypted)
        DDLogError("Error in %s: decrypting failed: %s", kName, error.summary().c_str());
    return decrypted;
}

bool QVTOSXKeychainManager::isUsableIdentity(const X509Certificate& certificate, const PrivateKey& privateKey)
{
    return certificate.keyAlgorithm() == X509Certificate::KeyAlgorithm::Rsa && privateKey.isRsa()
        && allowsEncryption(certificate);
}

// Deletion -------------------------------------------------------------------------

KeychainStatus QVTOSXKeychainManager::deleteIdentity(const KeychainIdentity& identity)
{
    auto certificate = certificateOf(identity);
    if (!certificate)
        return KeychainStatus::Param;
    const std::vector<KeychainQuery> items { certificateQuery(*certificate),
        privateKeyQuery(certificate->publicKeyHash()) };
    return keychain_.removeItems(items, nullptr);
}

KeychainStatus QVTOSXKeychainManager::deleteCertificate(const KeychainCertificate& certificate)
{
    const X509Certificate* parsed = certificateOf(certificate);
    if (!parsed || hasPrivateKey(keychain_, parsed->publicKeyHash()))
        return KeychainStatus::Param;
    return keychain_.remove(certificateQuery(*parsed), nullptr);
}

}
