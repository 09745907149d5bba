// The writing half of QVTConfigFileManager: the current settings as a
// settings file.
#include "settings/QVTConfigFileManager.h"

#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/PropertyList.h"
#include "settings/NSDataZIPExtension.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTKeychainManager.h"
#include "settings/RNEncryptor.h"

namespace lorvane {

namespace {

constexpr size_t kPublicKeyHashLength = 20;

Data prefixed(std::string_view prefix, const Data& rest)
{
    Data layer(prefix.begin(), prefix.end());
    layer.insert(layer.end(), rest.begin(), rest.end());
    return layer;
}

std::optional<Data> compressed(const Data& data)
{
    std::optional<Data> deflated = NSDataZIPExtension::gzipDeflate(data);
    if (!deflated)
        DDLogError("Compressing the settings failed");
    return deflated;
}

}

std::optional<Data> QVTConfigFileManager::encryptQVTSettingsWithPassword(
    std::string_view password, bool passwordIsHash, const KeychainIdentityRef& identity, uint64_t purpose)
{
    Value::Dictionary settings = QVTEncryptedUserDefaults::standardUserDefaults().dictionaryRepresentationQVT();
    const MyGlobals& globals = MyGlobals::sharedMyGlobals();
    settings["originatorVersion"]
        = Value("QVT_iOS_" + globals.infoValueForKey("CFBundleShortVersionString").value_or("") + "_"
            + globals.infoValueForKey("CFBundleVersion").value_or(""));
    if (purpose == kPurposeStartingExam)
        settings.erase("copyBrowserExamKeyToClipboardWhenQuitting");

    Error error;
    std::optional<Data> xml = plist::writeXml(Value(std::move(settings)), &error);
    if (!xml) {
        DDLogError("%s: Serialization of the XML plist went wrong! Error: %s", __func__, error.summary().c_str());
        return std::nullopt;
    }
    if (purpose == kPurposePlainXML)
        return xml;

    std::optional<std::string_view> encryptionPassword;
    if (password.empty() && purpose == kPurposeConfiguringClient) {
        encryptionPassword = std::string_view();
    } else if (!password.empty()) {
        encryptionPassword = password;
    } else if (!identity) {
        if (delegate_ && delegate_->saveSettingsUnencrypted())
            return xml;
        DDLogInfo("Unprotected settings are not saved");
        return std::nullopt;
    }

    std::optional<Data> compressedXML = compressed(*xml);
    if (!compressedXML)
        return std::nullopt;
    std::optional<Data> layer = encryptionPassword
        ? encryptDataUsingPassword(*compressedXML, *encryptionPassword, passwordIsHash, purpose)
        : std::optional<Data>(prefixed("plnd", *compressedXML));
    if (layer && identity)
        layer = encryptDataUsingIdentity(*layer, *identity);
    // A layer that could not be made is never written as a bare prefix.
    if (!layer)
        return std::nullopt;
    return compressed(*layer);
}

std::optional<Data> QVTConfigFileManager::encryptDataUsingPassword(
    const Data& data, std::string_view password, bool passwordIsHash, uint64_t purpose)
{
    Error error;
    std::optional<Data> envelope;
    std::string_view prefix;
    if (purpose == kPurposeStartingExam) {
        prefix = "pswd";
        envelope = RNEncryptor::encryptData(data, envelopeSettings_, password, &error);
    } else {
        prefix = "pwcc";
        SecureString key(password);
        if (!password.empty() && !passwordIsHash) {
            std::string hash = QVTKeychainManager::generateSHAHashString(password);
            key = SecureString(hash);
            secureZero(hash);
        }
        envelope = RNEncryptor::encryptData(data, envelopeSettings_, key.view(), &error);
    }
    if (!envelope || envelope->empty()) {
        DDLogError("Encrypting the settings with a password failed: %s", error.summary().c_str());
        return std::nullopt;
    }
    return prefixed(prefix, *envelope);
}

std::optional<Data> QVTConfigFileManager::encryptDataUsingIdentity(const Data& data, const KeychainIdentity& identity)
{
    QVTKeychainManager keychainManager;
    KeychainCertificateRef certificate = keychainManager.copyCertificateFromIdentity(identity);
    if (!certificate) {
        DDLogError("Encrypting the settings failed: the identity has no certificate");
        return std::nullopt;
    }
    std::optional<Data> publicKeyHash = keychainManager.getPublicKeyHashFromCertificate(*certificate);
    if (!publicKeyHash || publicKeyHash->size() != kPublicKeyHashLength) {
        DDLogError("Encrypting the settings failed: the identity's certificate has no public key hash");
        return std::nullopt;
    }
    std::optional<Data> encrypted = keychainManager.encryptData(data, *certificate);
    if (!encrypted || encrypted->empty()) {
        DDLogError("Encrypting the settings with the identity %s failed", hexString(*publicKeyHash).c_str());
        return std::nullopt;
    }
    Data layer = prefixed("pkhs", *publicKeyHash);
    layer.insert(layer.end(), encrypted->begin(), encrypted->end());
    return layer;
}

}
