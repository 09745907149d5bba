#include "settings/QVTConfigFileManager.h"

#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/Assert.h"
#include "platform/core/PropertyList.h"
#include "platform/core/Unicode.h"
#include "platform/runtime/Runtime.h"
#include "settings/NSDataZIPExtension.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTSettingsError.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/RNDecryptor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace lorvane {

namespace {

constexpr size_t kPrefixLength = 4;
constexpr size_t kPublicKeyHashLength = 20;
constexpr int64_t kPasswordAttempts = 5;

constexpr std::string_view kHashedAdminPasswordKey = "org_tarnwick_QVT_hashedAdminPassword";

// The application's name in the texts of the settings errors and dialogs.
std::string withAppName(std::string_view text)
{
    std::string filled(text);
    for (size_t at = filled.find("%@"); at != std::string::npos; at = filled.find("%@", at + 3))
        filled.replace(at, 2, "QVT");
    return filled;
}

Error settingsError(
    int64_t code, std::string_view description, std::string_view reason = {}, std::string_view suggestion = {})
{
    return Error::make(std::string(kQVTSettingsErrorDomain), code, withAppName(description), withAppName(reason),
        withAppName(suggestion));
}

Error noValidPrefixError()
{
    Error error = settingsError(
        kQVTSettingsErrorNoValidPrefix, "Opening Settings Failed", "Loaded data doesn't contain valid %@ settings.");
    error.withUnderlying(settingsError(kQVTSettingsErrorParsing, "Parsing Settings Failed",
        "No valid prefix and no unencrypted file with valid header"));
    return error;
}

Error corruptedSettingsError(const Error& parserError)
{
    Error error = settingsError(kQVTSettingsErrorCorrupted, "Reading Settings Failed", parserError.failureReason,
        "These settings are corrupted and cannot be used.");
    error.withUnderlying(parserError);
    return error;
}

Error wrongKindError()
{
    return settingsError(
        kQVTSettingsErrorWrongKind, "Reading Settings Failed", "These settings are corrupted and cannot be used.");
}

Error identityNotInstalledError()
{
    return settingsError(kQVTSettingsErrorIdentity, "Error Decrypting Settings", {},
        "The identity certificate needed to decrypt these settings isn't installed on this device. %@ might not "
        "have been configured correctly for your institution.");
}

Error identityNotAccessibleError()
{
    return settingsError(kQVTSettingsErrorIdentity, "Error Decrypting Settings", {},
        "Couldn't access the identity certificate needed to decrypt these settings. %@ might not have been "
        "configured correctly for your institution.");
}

// The first `length` bytes of `data`, which keeps the rest; nullopt (and
// `data` left alone) when it is shorter.
std::optional<Data> getPrefixDataFromData(Data& data, size_t length)
{
    if (data.size() < length) {
        DDLogError("%s: Data is shorter than prefix!", __func__);
        return std::nullopt;
    }
    Data prefix(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    return prefix;
}

std::optional<std::string> getPrefixStringFromData(Data& data)
{
    std::optional<Data> prefix = getPrefixDataFromData(data, kPrefixLength);
    if (!prefix)
        return std::nullopt;
    return toString(*prefix);
}

// A prefix as log text: printable ASCII as it is, other bytes as \xNN.
std::string printablePrefix(const std::optional<std::string>& prefix)
{
    if (!prefix)
        return "(none)";
    std::string text;
    for (unsigned char c : *prefix) {
        if (c >= 0x20 && c < 0x7f) {
            text.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

// The inner layer of a "pswd", "pwcc" or "plnd" file: the inflated bytes, or
// no bytes at all when they do not inflate (the parser then reports the file
// as corrupted).
Data inflateInnerLayer(const Data& compressed)
{
    std::optional<Data> inflated = NSDataZIPExtension::gzipInflate(compressed);
    if (!inflated) {
        DDLogError("Decompressing the settings failed (corrupt data, or more than %zu bytes)",
            NSDataZIPExtension::kMaxInflatedLength);
        return {};
    }
    return std::move(*inflated);
}

SecureString passwordHash(std::string_view password)
{
    std::string hash = QVTKeychainManager::generateSHAHashString(password);
    SecureString secure(hash);
    secureZero(hash);
    return secure;
}

SecureString upperCased(std::string_view text)
{
    SecureString upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
        [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return upper;
}

// Whether two password hashes are equal ignoring (ASCII) case.
bool sameHash(std::string_view a, std::string_view b) { return unicode::compareCaseInsensitiveAscii(a, b) == 0; }

// The hash the administrator-password checks compare: the typed password's
// SHA-256 hex, the empty string for an empty entry.
SecureString enteredPasswordHash(const SecureString& password)
{
    return password.empty() ? SecureString() : passwordHash(password.view());
}

std::string stringSetting(const Value::Dictionary& settings, std::string_view name)
{
    auto found = settings.find(name);
    return found != settings.end() && found->second.isString() ? found->second.asString() : std::string();
}

void assertMainThread() { LORVANE_ASSERT(Runtime::shared().isMainThread()); }

}

QVTConfigFileManager::QVTConfigFileManager() = default;

QVTConfigFileManager::~QVTConfigFileManager() = default;

// Reading --------------------------------------------------------------------------------

// static
Error QVTConfigFileManager::tooLargeError()
{
    static_assert(kMaximumSettingsFileLength == 16 * 1024 * 1024, "the text names the limit");
    return settingsError(kQVTSettingsErrorCorrupted, "Opening Settings Failed",
        "The settings file is larger than 16 MiB, the most a settings file may hold.");
}

void QVTConfigFileManager::storeNewQVTSettings(const Data& data, bool forEditing, Callback callback)
{
    storeNewQVTSettings(
        data, forEditing, /*forceConfiguringClient=*/false, /*showReconfiguredAlert=*/true, std::move(callback));
}

void QVTConfigFileManager::storeNewQVTSettings(
    const Data& data, bool forEditing, bool forceConfiguringClient, Callback callback)
{
    storeNewQVTSettings(data, forEditing, forceConfiguringClient, /*showReconfiguredAlert=*/true, std::move(callback));
}

void QVTConfigFileManager::storeNewQVTSettings(
    const Data& data, bool forEditing, bool forceConfiguringClient, bool showReconfiguredAlert, Callback callback)
{
    assertMainThread();
    LORVANE_ASSERT(delegate_);
    LORVANE_ASSERT(callback);
    if (reading_) {
        // One file at a time: the dialogs of the first file are still open,
        // and its state must not be taken over.
        DDLogError("Settings are still being opened; the new settings are refused");
        Error busy = settingsError(
            kQVTSettingsErrorReaderBusy, "Opening Settings Failed", "Other settings are still being opened.");
        callback(&busy);
        return;
    }
    if (data.size() > kMaximumSettingsFileLength) {
        DDLogError("A settings file of %zu bytes is refused: at most %zu are read", data.size(),
            kMaximumSettingsFileLength);
        Error tooLarge = tooLargeError();
        callback(&tooLarge);
        return;
    }
    reading_ = true;
    storeSettingsForEditing_ = forEditing;
    storeSettingsForceConfiguringClient_ = forceConfiguringClient;
    storeShowReconfiguredAlert_ = showReconfiguredAlert;
    storeSettingsCallback_ = std::move(callback);
    parsedQVTPreferencesDict_.clear();
    qvtFileCredentials_ = {};
    if (forEditing) {
        qvtFileCredentials_.password = currentConfigPassword_;
        qvtFileCredentials_.passwordIsHash = currentConfigPasswordIsHash_;
        qvtFileCredentials_.publicKeyHash = currentConfigKeyHash_;
    }

    // The outer compression is optional.
    Data layer;
    if (std::optional<Data> inflated = NSDataZIPExtension::gzipInflate(data); inflated && !inflated->empty())
        layer = std::move(*inflated);
    else
        layer = data;
    Data keptLayer = layer;

    std::optional<std::string> prefix = getPrefixStringFromData(layer);
    DDLogInfo("Outer prefix of the settings: %s", printablePrefix(prefix).c_str());
    if (prefix == "pkhs") {
        Error error;
        std::optional<Data> decrypted = decryptDataWithPublicKeyHashPrefix(layer, &error);
        if (!decrypted) {
            storeNewQVTSettingsSuccessful(&error);
            return;
        }
        keptLayer = *decrypted;
        layer = std::move(*decrypted);
        prefix = getPrefixStringFromData(layer);
        DDLogInfo("Inner prefix of the settings: %s", printablePrefix(prefix).c_str());
    }
    encryptedQVTData_ = std::move(layer);

    if (prefix == "pswd") {
        attempts_ = kPasswordAttempts;
        if (forEditing && !qvtFileCredentials_.password.empty()) {
            examPasswordEntered(qvtFileCredentials_.password);
            return;
        }
        delegate_->promptPasswordWithMessageText("Enter Exam Password:", "Starting Exam",
            [this](std::optional<SecureString> password) { examPasswordEntered(std::move(password)); });
    } else if (prefix == "pwcc") {
        decryptForConfiguringClient();
    } else if (prefix == "plnd") {
        encryptedQVTData_ = inflateInnerLayer(encryptedQVTData_);
        parseSettingsStartingExamForEditing(forEditing);
    } else if (prefix == "<?xm") {
        // The prefix is the XML's own beginning: parse the whole layer.
        encryptedQVTData_ = std::move(keptLayer);
        parseSettingsStartingExamForEditing(/*forEditing=*/false);
    } else {
        Error error = noValidPrefixError();
        DDLogError("%s (%s)", error.summary().c_str(), error.underlying->summary().c_str());
        storeNewQVTSettingsSuccessful(&error);
    }
}

void QVTConfigFileManager::examPasswordEntered(std::optional<SecureString> password)
{
    if (!password) {
        Error error = settingsError(
            kQVTSettingsErrorPasswordCanceled, "Cannot Start Exam", "Decrypting exam settings was canceled");
        storeNewQVTSettingsSuccessful(&error);
        return;
    }
    std::optional<Data> plaintext = decryptEnvelope(password->view());
    const int64_t attemptsBefore = attempts_--;
    if (!plaintext) {
        if (attemptsBefore <= 1) {
            Error error = settingsError(
                kQVTSettingsErrorWrongPassword, "Cannot Start Exam", "You didn't enter the correct exam password.");
            storeNewQVTSettingsSuccessful(&error);
            return;
        }
        delegate_->promptPasswordWithMessageText(
            "Wrong password! Try again to enter the correct exam password:", "Starting Exam",
            [this](std::optional<SecureString> password) { examPasswordEntered(std::move(password)); });
        return;
    }
    encryptedQVTData_ = inflateInnerLayer(*plaintext);
    qvtFileCredentials_.password = std::move(*password);
    parseSettingsStartingExamForEditing(storeSettingsForEditing_);
}

void QVTConfigFileManager::decryptForConfiguringClient()
{
    // The file being edited is read again (reverting to it): the hash that
    // opened it is tried first. Any other remembered secret is not this
    // layer's and goes.
    if (storeSettingsForEditing_ && qvtFileCredentials_.passwordIsHash && !qvtFileCredentials_.password.empty()) {
        if (std::optional<Data> plaintext = decryptEnvelope(qvtFileCredentials_.password.view())) {
            configureAfterDecryption(*plaintext);
            return;
        }
    }
    qvtFileCredentials_.password = SecureString();
    qvtFileCredentials_.passwordIsHash = false;
    // Files for configuring a client are usually encrypted with the
    // client's own administrator password hash, or with no password.
    const SecureString storedHash(getHashedAdminPassword());
    if (!storedHash.empty()) {
        for (const SecureString& candidate : { storedHash, upperCased(storedHash.view()) }) {
            if (std::optional<Data> plaintext = decryptEnvelope(candidate.view())) {
                qvtFileCredentials_.password = candidate;
                qvtFileCredentials_.passwordIsHash = true;
                configureAfterDecryption(*plaintext);
                return;
            }
        }
    }
    if (std::optional<Data> plaintext = decryptEnvelope("")) {
        configureAfterDecryption(*plaintext);
        return;
    }
    attempts_ = kPasswordAttempts;
    delegate_->promptPasswordWithMessageText("Enter password used to encrypt these settings:", "Configuring Client",
        [this](std::optional<SecureString> password) { settingsPasswordEntered(std::move(password)); });
}

void QVTConfigFileManager::settingsPasswordEntered(std::optional<SecureString> password)
{
    if (!password) {
        Error error = settingsError(
            kQVTSettingsErrorPasswordCanceled, "Cannot Configure Client", "Decrypting settings was canceled");
        storeNewQVTSettingsSuccessful(&error);
        return;
    }
    SecureString hash = passwordHash(password->view());
    std::optional<Data> plaintext = decryptEnvelope(hash.view());
    if (!plaintext) {
        hash = upperCased(hash.view());
        plaintext = decryptEnvelope(hash.view());
    }
    const int64_t attemptsBefore = attempts_--;
    if (!plaintext) {
        if (attemptsBefore <= 1) {
            Error error = settingsError(kQVTSettingsErrorWrongPassword, "Cannot Configure Client",
                "You didn't enter the correct settings password.");
            storeNewQVTSettingsSuccessful(&error);
            return;
        }
        delegate_->promptPasswordWithMessageText(
            "Wrong password! Try again to enter the correct password used to encrypt these settings:",
            [this](std::optional<SecureString> password) { settingsPasswordEntered(std::move(password)); });
        return;
    }
    if (storeSettingsForEditing_) {
        // Saved again, the file keeps this protection. (Only for editing: a
        // remembered hash would otherwise count as the client's own.)
        qvtFileCredentials_.password = std::move(hash);
        qvtFileCredentials_.passwordIsHash = true;
    }
    configureAfterDecryption(*plaintext);
}

void QVTConfigFileManager::configureAfterDecryption(const Data& plaintext)
{
    encryptedQVTData_ = inflateInnerLayer(plaintext);
    Error error;
    std::optional<Value::Dictionary> settings = getPreferencesDictionaryFromConfigData(encryptedQVTData_, &error);
    if (!settings) {
        storeNewQVTSettingsSuccessful(&error);
        return;
    }
    parsedQVTPreferencesDict_ = std::move(*settings);

    const std::string clientHash = getHashedAdminPassword();
    const std::string fileHash = stringSetting(parsedQVTPreferencesDict_, "hashedAdminPassword");
    if (sameHash(clientHash, fileHash)) {
        checkAndStore(std::move(parsedQVTPreferencesDict_));
        return;
    }
    if (storeSettingsForEditing_) {
        if (!askForPasswordAndCompareToHashedPassword(fileHash, &error)) {
            storeNewQVTSettingsSuccessful(&error);
            return;
        }
        checkAndStore(std::move(parsedQVTPreferencesDict_));
        return;
    }
    if (!qvtFileCredentials_.passwordIsHash && !clientHash.empty()) {
        // Another administrator's settings replace this client's only with
        // this client's administrator password.
        attempts_ = kPasswordAttempts;
        delegate_->promptPasswordWithMessageText(
            withAppName("You can only reconfigure by entering the current %@ administrator password:"),
            "Configuring Client",
            [this](std::optional<SecureString> password) { currentAdminPasswordEntered(std::move(password)); });
        return;
    }
    checkAndStore(std::move(parsedQVTPreferencesDict_));
}

void QVTConfigFileManager::currentAdminPasswordEntered(std::optional<SecureString> password)
{
    if (!password) {
        Error error = settingsError(kQVTSettingsErrorAdminPasswordCanceled, "Cannot Reconfigure Client",
            "Entering the current %@ administrator password was canceled");
        storeNewQVTSettingsSuccessful(&error);
        return;
    }
    const SecureString entered = upperCased(enteredPasswordHash(*password).view());
    attempts_--;
    if (sameHash(entered.view(), getHashedAdminPassword())) {
        checkAndStore(std::move(parsedQVTPreferencesDict_));
        return;
    }
    if (attempts_ <= 0) {
        Error error = settingsError(kQVTSettingsErrorWrongAdminPassword, "Cannot Reconfigure Client",
            "You didn't enter the correct current %@ administrator password.");
        storeNewQVTSettingsSuccessful(&error);
        return;
    }
    delegate_->promptPasswordWithMessageText(
        withAppName("Wrong password! Try again to enter the current %@ administrator password:"), "Configuring Client",
        [this](std::optional<SecureString> password) { currentAdminPasswordEntered(std::move(password)); });
}

void QVTConfigFileManager::parseSettingsStartingExamForEditing(bool forEditing)
{
    Error error;
    std::optional<Value::Dictionary> settings
        = getPreferencesDictionaryFromConfigData(encryptedQVTData_, forEditing, &error);
    if (!settings) {
        storeNewQVTSettingsSuccessful(&error);
        return;
    }
    checkAndStore(std::move(*settings));
}

void QVTConfigFileManager::checkAndStore(Value::Dictionary settings)
{
    Error error;
    const QVTSettingsMode mode = configuresClient(settings) ? QVTSettingsMode::Persistent : QVTSettingsMode::Private;
    if (!checkClassOfSettings(settings, mode, &error)) {
        storeNewQVTSettingsSuccessful(&error);
        return;
    }
    storeDecryptedQVTSettings(std::move(settings));
}

bool QVTConfigFileManager::configuresClient(const Value::Dictionary& settings) const
{
    if (storeSettingsForceConfiguringClient_)
        return true;
    if (storeSettingsForEditing_)
        return false;
    auto purpose = settings.find("qvtConfigPurpose");
    return purpose != settings.end() && purpose->second.isNumber() && purpose->second.integerValue() != 0;
}

void QVTConfigFileManager::storeDecryptedQVTSettings(Value::Dictionary settings)
{
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    if (configuresClient(settings)) {
        delegate_->willReconfigurePermanently();
        store.setUserDefaultsPrivate(false);
        if (auto certificates = settings.find("embeddedCertificates");
            certificates != settings.end() && certificates->second.isArray()) {
            // Identities go into the key store; the stored list keeps none
            // of the entries.
            Value::Array entries = certificates->second.asArray();
            QVTKeychainManager keychainManager;
            while (!entries.empty()) {
                const Value entry = std::move(entries.back());
                entries.pop_back();
                const Value* type = entry.find("type");
                const Value* certificateData = entry.find("certificateData");
                if (type && type->isNumber() && type->integerValue() == 1 && certificateData
                    && certificateData->isData()) {
                    const bool imported = keychainManager.importIdentityFromData(certificateData->asData());
                    DDLogInfo("Importing the embedded identity %s %s",
                        stringSetting(entry.asDictionary(), "name").c_str(), imported ? "succeeded" : "failed");
                }
            }
            certificates->second = Value(Value::Array {});
        }
        storeIntoUserDefaults(settings);
        MyGlobals::sharedMyGlobals().setCurrentConfigURL(std::nullopt);
        clearCurrentConfigCredentials();
        const QVTConfigFileCredentials credentials = qvtFileCredentials_;
        delegate_->didReconfigurePermanentlyForceConfiguringClient(storeSettingsForceConfiguringClient_, credentials,
            storeShowReconfiguredAlert_, [this](const Error* error) { storeNewQVTSettingsSuccessful(error); });
        return;
    }
    delegate_->willReconfigureTemporary();
    store.setUserDefaultsPrivate(true);
    storeIntoUserDefaults(settings);
    if (!storeSettingsForEditing_)
        clearCurrentConfigCredentials();
    const QVTConfigFileCredentials credentials = qvtFileCredentials_;
    delegate_->didReconfigureTemporaryForEditing(storeSettingsForEditing_, credentials);
    storeNewQVTSettingsSuccessful(nullptr);
}

void QVTConfigFileManager::storeNewQVTSettingsSuccessful(const Error* error)
{
    LORVANE_ASSERT(reading_);
    Callback callback = std::move(storeSettingsCallback_);
    storeSettingsCallback_ = nullptr;
    reading_ = false;
    encryptedQVTData_.clear();
    parsedQVTPreferencesDict_.clear();
    qvtFileCredentials_ = {};
    // Last: the callback may start another read, or destroy this reader.
    callback(error);
}

void QVTConfigFileManager::clearCurrentConfigCredentials()
{
    currentConfigPassword_.clear();
    currentConfigPasswordIsHash_ = false;
    currentConfigKeyHash_.clear();
}

std::optional<Data> QVTConfigFileManager::decryptEnvelope(std::string_view password) const
{
    Error error;
    std::optional<Data> plaintext = RNDecryptor::decryptData(encryptedQVTData_, envelopeSettings_, password, &error);
    if (!plaintext || plaintext->empty())
        return std::nullopt;
    return plaintext;
}

std::optional<Data> QVTConfigFileManager::decryptDataWithPublicKeyHashPrefix(const Data& layer, Error* error)
{
    Data rest = layer;
    std::optional<Data> publicKeyHash = getPrefixDataFromData(rest, kPublicKeyHashLength);
    if (!publicKeyHash) {
        setError(error, identityNotInstalledError());
        return std::nullopt;
    }
    QVTKeychainManager keychainManager;
    KeychainKeyRef privateKey = keychainManager.getPrivateKeyFromPublicKeyHash(*publicKeyHash);
    if (!privateKey) {
        DDLogError(
            "No identity with the public key hash %s for decrypting the settings", hexString(*publicKeyHash).c_str());
        setError(error, identityNotInstalledError());
        return std::nullopt;
    }
    qvtFileCredentials_.publicKeyHash = *publicKeyHash;
    std::optional<SecureData> decrypted = keychainManager.decryptData(rest, std::move(privateKey));
    if (!decrypted || decrypted->empty()) {
        DDLogError("The identity with the public key hash %s could not decrypt the settings",
            hexString(*publicKeyHash).c_str());
        setError(error, identityNotAccessibleError());
        return std::nullopt;
    }
    return Data(decrypted->begin(), decrypted->end());
}

// Parsing and checking ----------------------------------------------------------------------

// static
std::optional<Value::Dictionary> QVTConfigFileManager::getPreferencesDictionaryFromConfigData(
    const Data& data, Error* error)
{
    Error parserError;
    std::optional<Value> root = plist::read(data, &parserError);
    if (!root) {
        DDLogError("Parsing the settings failed: %s", parserError.summary().c_str());
        setError(error, corruptedSettingsError(parserError));
        return std::nullopt;
    }
    if (!root->isDictionary()) {
        Error notDictionary = Error::make(std::string(plist::kErrorDomain),
            static_cast<int64_t>(plist::ErrorCode::Malformed), "The property list could not be read.",
            std::string("The property list holds ") + std::string(plist::kindWithArticle(*root))
                + ", not a dictionary of settings.");
        DDLogError("Parsing the settings failed: %s", notDictionary.summary().c_str());
        setError(error, corruptedSettingsError(notDictionary));
        return std::nullopt;
    }
    return std::move(root->asDictionary());
}

std::optional<Value::Dictionary> QVTConfigFileManager::getPreferencesDictionaryFromConfigData(
    const Data& data, bool forEditing, Error* error)
{
    std::optional<Value::Dictionary> settings = getPreferencesDictionaryFromConfigData(data, error);
    if (!settings || !forEditing)
        return settings;
    const std::string fileHash = stringSetting(*settings, "hashedAdminPassword");
    if (!fileHash.empty() && !sameHash(fileHash, getHashedAdminPassword())
        && !askForPasswordAndCompareToHashedPassword(fileHash, error))
        return std::nullopt;
    return settings;
}

// static
bool QVTConfigFileManager::checkClassOfSettings(const Value::Dictionary& settings, QVTSettingsMode mode, Error* error)
{
    // Each setting against its default under its stored key (the client
    // values too), then every level below against the item templates.
    const Value::Dictionary defaults = QVTSettings::sharedQVTSettings().qvtDefaultSettings(mode);
    for (const auto& [name, value] : settings) {
        auto defaultValue = defaults.find(prefixKey(name));
        if (!QVTCryptor::valueHasClassOfDefault(
                value, defaultValue == defaults.end() ? nullptr : &defaultValue->second)) {
            DDLogError("The setting %s has a value of the wrong kind (%s)", name.c_str(),
                std::string(value.kindName()).c_str());
            setError(error, wrongKindError());
            return false;
        }
    }
    std::string offendingKeyPath;
    if (!QVTCryptor::validateSettingsClasses(settings, mode, &offendingKeyPath)) {
        DDLogError("The setting %s has a value of the wrong kind", offendingKeyPath.c_str());
        setError(error, wrongKindError());
        return false;
    }
    return true;
}

// Administrator passwords ------------------------------------------------------------------------

std::string QVTConfigFileManager::getHashedAdminPassword()
{
    return QVTEncryptedUserDefaults::standardUserDefaults().secureStringForKey(kHashedAdminPasswordKey).value_or("");
}

bool QVTConfigFileManager::askForPasswordAndCompareToHashedPassword(const std::string& hashedPassword, Error* error)
{
    if (hashedPassword.empty())
        return true;
    const std::string message = withAppName("Enter the %@ administrator password used in these settings:");
    for (int64_t attempt = 0; attempt < kPasswordAttempts; ++attempt) {
        std::optional<SecureString> password
            = delegate_->promptPasswordWithMessageTextModal(message, "Loading settings");
        if (!password) {
            setError(error,
                settingsError(kQVTSettingsErrorAdminPasswordCanceled, "Cannot Open Settings",
                    "Entering the %@ administrator password used in these settings was canceled"));
            return false;
        }
        if (sameHash(enteredPasswordHash(*password).view(), hashedPassword))
            return true;
    }
    delegate_->showAlertWithTitle("Loading Settings",
        "If you don't enter the right administrator password used in these settings you cannot open them.");
    setError(error,
        settingsError(kQVTSettingsErrorWrongAdminPassword, "Cannot Open Settings",
            "You didn't enter the correct %@ administrator password used in these settings."));
    return false;
}

void QVTConfigFileManager::promptPasswordForHashedPassword(const std::string& hashedPassword,
    const std::string& messageText, const std::string& title, QVTConfigUIDelegate::CompletionHandler completionHandler)
{
    assertMainThread();
    LORVANE_ASSERT(delegate_);
    delegate_->promptPasswordForHashedPassword(
        hashedPassword, messageText, title, kPasswordAttempts,
        [this](std::optional<SecureString> password, const std::string& hash, const std::string& message,
            const std::string& dialogTitle, int64_t attempts, QVTConfigUIDelegate::CompletionHandler completion) {
            checkEnteredPassword(std::move(password), hash, message, dialogTitle, attempts, std::move(completion));
        },
        std::move(completionHandler));
}

void QVTConfigFileManager::checkEnteredPassword(std::optional<SecureString> password, const std::string& hashedPassword,
    const std::string& messageText, const std::string& title, int64_t attempts,
    QVTConfigUIDelegate::CompletionHandler completionHandler)
{
    if (!password) {
        completionHandler(false);
        return;
    }
    if (sameHash(upperCased(enteredPasswordHash(*password).view()).view(), hashedPassword)) {
        completionHandler(true);
        return;
    }
    if (attempts > 1) {
        delegate_->promptPasswordForHashedPassword(
            hashedPassword, messageText, title, attempts - 1,
            [this](std::optional<SecureString> password, const std::string& hash, const std::string& message,
                const std::string& dialogTitle, int64_t attemptsLeft,
                QVTConfigUIDelegate::CompletionHandler completion) {
                checkEnteredPassword(
                    std::move(password), hash, message, dialogTitle, attemptsLeft, std::move(completion));
            },
            std::move(completionHandler));
        return;
    }
    completionHandler(false);
}

// Client settings file and storing ------------------------------------------------------------------

void QVTConfigFileManager::reconfigureClientWithQvtClientSettings()
{
    assertMainThread();
    LORVANE_ASSERT(delegate_);
    Error readError;
    std::optional<Data> clientSettings = delegate_->getQVTClientSettings(&readError);
    if (!clientSettings) {
        if (!readError.domain.empty())
            delegate_->reconfigureClientWithQvtClientSettingsCallback(&readError);
        return;
    }
    storeNewQVTSettings(*clientSettings, /*forEditing=*/false, /*forceConfiguringClient=*/true,
        [this](const Error* error) { delegate_->reconfigureClientWithQvtClientSettingsCallback(error); });
}

void QVTConfigFileManager::storeIntoUserDefaults(const Value::Dictionary& settings)
{
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    QVTEncryptedUserDefaults::WriteBatch batch(store);
    store.setSecureObject(std::nullopt, kConfigKeyKey);
    Value::Dictionary containedKeys;
    Data configKey;
    Value::Dictionary covered
        = QVTCryptor::sharedQVTCryptor().updateConfigKeyInSettings(settings, containedKeys, configKey);
    store.storeQVTDictionary(covered);
    store.setSecureObject(Value(std::move(containedKeys)), kConfigKeyContainedKeysKey);
    store.setSecureObject(Value(std::move(configKey)), kConfigKeyKey);
}

}
