#include "settings/QVTCryptor.h"

#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/Base64.h"
#include "platform/core/PropertyList.h"
#include "platform/core/Unicode.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Hmac.h"
#include "platform/crypto/Random.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/QVTKeychainManager.h"
#include "settings/RNDecryptor.h"
#include "settings/RNEncryptor.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace lorvane {

namespace {

constexpr std::string_view kOriginatorVersion = "originatorVersion";
constexpr std::string_view kRootSettings = "rootSettings";
constexpr size_t kLocalKeyLength = 32;
constexpr const char* kTriggeringAlert = "Triggering present alert for 'Local QVT settings have been reset'";
constexpr const char* kNotSaved =
    "Could not save new UserDefaults key to keychain. Local settings will be reset to default values when starting "
    "QVT next time.";

// One outermost cryptor operation per thread at a time (browser exam key
// update, configuration key of a settings dictionary, reset): within it the
// store is reset at most once, so that a value the reset cannot remove (the
// exam settings live in memory) does not reset it again and again.
thread_local int operationDepth = 0;
thread_local bool resetDoneInOperation = false;

struct OperationScope {
    OperationScope()
    {
        if (operationDepth++ == 0)
            resetDoneInOperation = false;
    }
    ~OperationScope() { --operationDepth; }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;
};

QVTEncryptedUserDefaults& store() { return QVTEncryptedUserDefaults::standardUserDefaults(); }

std::span<const uint8_t> bytesOf(std::string_view text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

enum class Kind { Null, String, Number, Data, Date, Array, Dictionary };

Kind kindOf(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Null:
        return Kind::Null;
    case Value::Kind::Boolean:
    case Value::Kind::Integer:
    case Value::Kind::Real:
        return Kind::Number;
    case Value::Kind::String:
        return Kind::String;
    case Value::Kind::Data:
        return Kind::Data;
    case Value::Kind::Date:
        return Kind::Date;
    case Value::Kind::Array:
        return Kind::Array;
    case Value::Kind::Dictionary:
        return Kind::Dictionary;
    }
    return Kind::Null;
}

// The XML property list of `settings`, or nullopt after logging why not.
std::optional<Data> xmlOf(const Value::Dictionary& settings, const char* operation)
{
    Error error;
    std::optional<Data> xml = plist::writeXml(Value(settings), &error);
    if (!xml)
        DDLogError("%s: Serialization of the XML plist went wrong! Error: %s", operation, error.summary().c_str());
    return xml;
}

// "2024-02-29T13:45:07Z", the property list's form of a date.
std::string dateText(Date date)
{
    using namespace std::chrono;
    const double seconds = std::floor(date.secondsSince1970);
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        return {};
    const sys_seconds time { std::chrono::seconds(static_cast<int64_t>(seconds)) };
    const sys_days day = floor<days>(time);
    const year_month_day ymd(day);
    const hh_mm_ss clock(time - day);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return buffer;
}

// The configuration key's order: ASCII letters folded, character by
// character; keys that differ only in case by their bytes ("A" before "a").
bool configKeyLess(const std::string& a, const std::string& b)
{
    int folded = unicode::compareCaseInsensitiveAscii(a, b);
    return folded != 0 ? folded < 0 : a < b;
}

// The keys of a level in the configuration key's order, "originatorVersion"
// left out.
std::vector<std::string> sortedConfigKeys(const Value::Dictionary& dictionary)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : dictionary) {
        if (key != kOriginatorVersion)
            keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end(), configKeyLess);
    return keys;
}

Value::Array arrayOfStrings(const std::vector<std::string>& strings)
{
    Value::Array array;
    for (const auto& text : strings)
        array.emplace_back(text);
    return array;
}

// The contained-keys record only grows: the union of what it held and `keys`.
void recordContainedKeys(Value::Dictionary& record, std::string_view name, const std::vector<std::string>& keys)
{
    auto found = record.find(name);
    if (found == record.end()) {
        record.emplace(std::string(name), Value(arrayOfStrings(keys)));
        return;
    }
    Value wanted(arrayOfStrings(keys));
    if (found->second == wanted)
        return;
    std::vector<std::string> merged = keys;
    if (found->second.isArray()) {
        for (const auto& element : found->second.asArray()) {
            if (element.isString())
                merged.push_back(element.asString());
        }
    }
    std::sort(merged.begin(), merged.end(), configKeyLess);
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    found->second = Value(arrayOfStrings(merged));
}

bool validateLevel(std::string_view name, const Value::Dictionary& dictionary, QVTSettingsMode mode,
    const std::string& path, std::string* offendingKeyPath);

bool validateElements(std::string_view name, const Value::Array& array, QVTSettingsMode mode,
    const std::string& path, std::string* offendingKeyPath)
{
    for (const auto& element : array) {
        bool valid = true;
        if (element.isNull())
            valid = false;
        else if (element.isDictionary())
            valid = validateLevel(name, element.asDictionary(), mode, path, offendingKeyPath);
        else if (element.isArray())
            valid = validateElements(name, element.asArray(), mode, path, offendingKeyPath);
        if (!valid) {
            if (offendingKeyPath && offendingKeyPath->empty())
                *offendingKeyPath = path;
            return false;
        }
    }
    return true;
}

bool validateLevel(std::string_view name, const Value::Dictionary& dictionary, QVTSettingsMode mode,
    const std::string& path, std::string* offendingKeyPath)
{
    const Value::Dictionary defaults =
        QVTSettings::sharedQVTSettings().getDefaultDictionaryForKey(name, mode).value_or(Value::Dictionary {});
    for (const auto& [key, value] : dictionary) {
        if (key == kOriginatorVersion)
            continue;
        const std::string keyPath = path.empty() ? key : path + "/" + key;
        auto defaultValue = defaults.find(key);
        bool valid = !value.isNull()
            && QVTCryptor::valueHasClassOfDefault(value, defaultValue == defaults.end() ? nullptr : &defaultValue->second);
        if (valid && value.isDictionary())
            valid = validateLevel(key, value.asDictionary(), mode, keyPath, offendingKeyPath);
        else if (valid && value.isArray())
            valid = validateElements(key, value.asArray(), mode, keyPath, offendingKeyPath);
        if (!valid) {
            if (offendingKeyPath && offendingKeyPath->empty())
                *offendingKeyPath = keyPath;
            return false;
        }
    }
    return true;
}

}

// static
QVTCryptor& QVTCryptor::sharedQVTCryptor()
{
    static QVTCryptor cryptor;
    return cryptor;
}

void QVTCryptor::resetForTesting()
{
    std::lock_guard guard(keyLock_);
    currentKey_.clear();
    previousKeyKept_ = false;
}

// Local key ----------------------------------------------------------------------------

bool QVTCryptor::hasDefaultsKey()
{
    QVTKeychainManager keychain;
    std::optional<SecureData> key = keychain.retrieveKey();
    if (key && key->size() == kLocalKeyLength) {
        std::lock_guard guard(keyLock_);
        currentKey_ = std::move(*key);
        DDLogDebug("UserDefaults key retrieved.");
        return true;
    }
    if (key)
        DDLogError("The stored UserDefaults key has %zu bytes instead of %zu; it is not used.", key->size(),
            kLocalKeyLength);
    DDLogDebug("UserDefaults key not found, probably it wasn't yet existing, creating a new one.");
    SecureData fresh = randomSecureData(kLocalKeyLength);
    {
        std::lock_guard guard(keyLock_);
        currentKey_ = fresh;
    }
    if (keychain.storeKey(fresh))
        DDLogDebug("Generated UserDefaults key as there was none defined yet.");
    else
        DDLogError("%s", kNotSaved);
    return false;
}

bool QVTCryptor::updateUDKey()
{
    SecureData fresh = randomSecureData(kLocalKeyLength);
    DDLogDebug("Updating UserDefaults key");
    SecureData current;
    {
        std::lock_guard guard(keyLock_);
        current = currentKey_;
    }
    QVTKeychainManager keychain;
    if (!current.empty()) {
        // Until the settings are stored under the new key, only this one reads them.
        if (!keychain.storeKeyWithID(QVTKeychainManager::kPreviousLocalKeyIdentifier, current)) {
            DDLogError("Could not keep the current UserDefaults key in the keychain while replacing it. The current "
                       "key stays in use.");
            return false;
        }
        std::lock_guard guard(keyLock_);
        previousKeyKept_ = true;
    }
    if (keychain.updateKey(fresh)) {
        std::lock_guard guard(keyLock_);
        currentKey_ = std::move(fresh);
        return true;
    }
    // Settings stored under a key the key store does not hold would be lost
    // with the next start; the current key goes on, when there is one.
    std::lock_guard guard(keyLock_);
    if (currentKey_.empty()) {
        currentKey_ = std::move(fresh);
        DDLogError("%s", kNotSaved);
    } else {
        DDLogError("Could not save new UserDefaults key to keychain. The current key stays in use.");
    }
    return false;
}

bool QVTCryptor::usePreviousUDKey()
{
    std::optional<SecureData> previous
        = QVTKeychainManager().retrieveKeyWithID(QVTKeychainManager::kPreviousLocalKeyIdentifier);
    if (!previous || previous->size() != kLocalKeyLength)
        return false;
    std::lock_guard guard(keyLock_);
    currentKey_ = std::move(*previous);
    previousKeyKept_ = true;
    return true;
}

void QVTCryptor::forgetPreviousUDKey()
{
    {
        std::lock_guard guard(keyLock_);
        if (!previousKeyKept_)
            return;
        previousKeyKept_ = false;
    }
    if (!QVTKeychainManager().removeKeyWithID(QVTKeychainManager::kPreviousLocalKeyIdentifier))
        DDLogError("Could not delete the previous UserDefaults key from the keychain.");
}

std::optional<SecureString> QVTCryptor::passwordForKey(std::string_view key, Error* error)
{
    SecureData localKey;
    {
        std::lock_guard guard(keyLock_);
        localKey = currentKey_;
    }
    if (localKey.empty()) {
        std::optional<SecureData> stored = QVTKeychainManager().retrieveKey();
        if (stored && stored->size() == kLocalKeyLength) {
            std::lock_guard guard(keyLock_);
            if (currentKey_.empty())
                currentKey_ = *stored;
            localKey = currentKey_;
        }
    }
    if (localKey.empty()) {
        setError(error, Error::make(std::string(kErrorDomain), static_cast<int64_t>(ErrorCode::NoLocalKey),
                            "There is no local settings key."));
        return std::nullopt;
    }
    Data mac = Hmac::compute(DigestAlgorithm::SHA256, bytesOf(key), localKey);
    SecureString password(base64::encode(mac));
    secureZero(mac);
    return password;
}

std::optional<SecureString> QVTCryptor::passwordForKeyForTesting(std::string_view key)
{
    return passwordForKey(key, nullptr);
}

std::optional<Data> QVTCryptor::encryptData(std::span<const uint8_t> data, std::string_view key, Error* error)
{
    Error failure;
    std::optional<Data> envelope;
    if (std::optional<SecureString> password = passwordForKey(key, &failure))
        envelope = RNEncryptor::encryptData(data, kQVTCryptorAES256Settings, password->view(), &failure);
    if (!envelope) {
        DDLogError("Encrypt UserDefaults with key, error: %s", failure.summary().c_str());
        setError(error, std::move(failure));
    }
    return envelope;
}

std::optional<Data> QVTCryptor::decryptData(std::span<const uint8_t> data, std::string_view key, Error* error)
{
    Error failure;
    std::optional<Data> plaintext;
    if (std::optional<SecureString> password = passwordForKey(key, &failure))
        plaintext = RNDecryptor::decryptData(data, kQVTCryptorAES256Settings, password->view(), &failure);
    if (!plaintext) {
        DDLogError("Encrypt UserDefaults with key, error: %s", failure.summary().c_str());
        setError(error, std::move(failure));
    }
    return plaintext;
}

// Local checksum ---------------------------------------------------------------------

// static
Data QVTCryptor::checksumForLocalPrefDictionary(const Value::Dictionary& settings)
{
    Value::Dictionary covered;
    for (const auto& [key, value] : settings) {
        if (key != "examKeySalt" && key != "logDirectoryOSX" && !value.isNull())
            covered.emplace(key, value);
    }
    std::optional<Data> xml = xmlOf(covered, "-[QVTCryptor checksumForLocalPrefDictionary:]");
    return xml ? sha256(*xml) : Data {};
}

void QVTCryptor::updateExamSettingsKey(const Value::Dictionary& settings)
{
    store().setSecureObject(Value(checksumForLocalPrefDictionary(settings)), kLocalChecksumKey);
}

bool QVTCryptor::checkExamSettings(const Data& checksum)
{
    std::optional<Data> stored = store().secureDataForKey(kLocalChecksumKey);
    return stored && constantTimeEquals(*stored, checksum);
}

// Browser exam key ---------------------------------------------------------------------

bool QVTCryptor::updateEncryptedUserDefaults(bool updateUserDefaults, bool updateSalt, Data* newChecksum)
{
    return section_.run([&] {
        OperationScope scope;
        return updateEncryptedUserDefaultsInSection(updateUserDefaults, updateSalt, newChecksum);
    });
}

bool QVTCryptor::updateEncryptedUserDefaultsInSection(bool updateUserDefaults, bool updateSalt, Data* newChecksum)
{
    constexpr const char* kName = "-[QVTCryptor updateEncryptedUserDefaults:updateSalt:newChecksum:]";
    QVTEncryptedUserDefaults& settings = store();
    QVTEncryptedUserDefaults::WriteBatch batch(settings);

    if (updateUserDefaults) {
        if (updateSalt)
            settings.setSecureObject(Value(Data {}), kConfigKeySaltKey);
        const bool resetBefore = resetDoneInOperation;
        updateConfigKey();
        // A reset on the way recomputed both keys of what is left.
        if (!resetBefore && resetDoneInOperation)
            return true;
    }

    if (std::optional<Data> salt = settings.secureDataForKey(kExamKeySaltKey); salt && salt->empty()) {
        (void)generateExamKeySalt();
        DDLogInfo("Generated Browser Exam Key salt as there was none defined yet.");
    }

    const Value::Dictionary defaults = settings.qvtDefaultSettings();
    Value::Dictionary covered;
    std::vector<std::string> wrongKeys;
    for (const auto& key : settings.qvtKeysSet()) {
        std::optional<Value> value = settings.secureObjectForKey(key);
        // A setting written as nothing is absent, not empty.
        if (value && value->isNull())
            continue;
        auto defaultValue = defaults.find(key);
        if (!value
            || !valueHasClassOfDefault(*value, defaultValue == defaults.end() ? nullptr : &defaultValue->second)) {
            wrongKeys.push_back(key);
            continue;
        }
        covered.emplace(key, std::move(*value));
    }
    if (!wrongKeys.empty()) {
        for (const auto& key : wrongKeys)
            DDLogError("%s Value for key %s is not having the correct class!", kName, key.c_str());
        DDLogError("%s", kTriggeringAlert);
        presentPreferencesCorruptedError();
        if (!resetDoneInOperation) {
            resetQVTUserDefaults();
            return true;
        }
        // The reset could not remove them (exam settings live in memory):
        // the key covers the rest, which no server will take for the
        // configuration it expects.
        DDLogError("%s The browser exam key leaves out the keys that still have the wrong class after the reset", kName);
    }

    std::optional<Data> xml = xmlOf(covered, kName);
    if (!xml) {
        // Never a silently empty key: the stored one goes, and the user learns
        // that the settings are damaged.
        presentPreferencesCorruptedError();
        if (updateUserDefaults)
            settings.setSecureObject(std::nullopt, kBrowserExamKeyKey);
        if (newChecksum)
            newChecksum->clear();
        return true;
    }
    Data key = generateChecksumForBEK(*xml);
    std::optional<Data> stored = settings.secureDataForKey(kBrowserExamKeyKey);
    if (stored && constantTimeEquals(*stored, key)) {
        if (newChecksum)
            *newChecksum = key;
        return false;
    }
    if (updateSalt) {
        Data salt = generateExamKeySalt();
        covered.insert_or_assign(std::string(kExamKeySaltKey), Value(salt));
        if (std::optional<Data> salted = xmlOf(covered, kName))
            key = generateChecksumForData(*salted, salt);
    }
    if (updateUserDefaults)
        settings.setSecureObject(Value(key), kBrowserExamKeyKey);
    if (newChecksum)
        *newChecksum = key;
    return true;
}

Data QVTCryptor::checksumForPrefDictionary(const Value::Dictionary& settings)
{
    std::optional<Data> xml = xmlOf(settings, "-[QVTCryptor checksumForPrefDictionary:]");
    return xml ? generateChecksumForBEK(*xml) : Data {};
}

Data QVTCryptor::generateChecksumForBEK(const Data& data)
{
    return generateChecksumForData(data, store().secureDataForKey(kExamKeySaltKey).value_or(Data {}));
}

// static
Data QVTCryptor::generateChecksumForData(const Data& data, const Data& salt)
{
    return Hmac::compute(DigestAlgorithm::SHA256, salt, data);
}

Data QVTCryptor::generateExamKeySalt()
{
    Data salt = randomData(32);
    store().setSecureObject(Value(salt), kExamKeySaltKey);
    return salt;
}

// static
Data QVTCryptor::generateSHAHashForData(const Data& data) { return sha256(data); }

// Configuration key ------------------------------------------------------------------------

void QVTCryptor::updateConfigKey()
{
    OperationScope scope;
    QVTEncryptedUserDefaults& settings = store();
    if (std::optional<Value> stored = settings.secureObjectForKey(kConfigKeyKey); stored && stored->isData())
        return;
    Value::Dictionary containedKeys;
    if (std::optional<Value> record = settings.secureObjectForKey(kConfigKeyContainedKeysKey); record && !record->isNull()) {
        if (!record->isDictionary()) {
            DDLogError("%s Value for key configKeyContainedKeys is not having the correct NSDictionary class!",
                "-[QVTCryptor updateConfigKey]");
            DDLogError("%s", kTriggeringAlert);
            settings.setSecureObject(Value(Data {}), kConfigKeyKey);
            presentPreferencesCorruptedError();
            resetQVTUserDefaults();
            return;
        }
        containedKeys = std::move(record->asDictionary());
    }
    const bool resetBefore = resetDoneInOperation;
    Data configKey;
    (void)updateConfigKeyInSettings(settings.dictionaryRepresentationQVT(), containedKeys, configKey);
    // A reset on the way stored the keys of what is left; these would be stale.
    if (!resetBefore && resetDoneInOperation)
        return;
    settings.setSecureObject(Value(std::move(containedKeys)), kConfigKeyContainedKeysKey);
    settings.setSecureObject(Value(std::move(configKey)), kConfigKeyKey);
}

Value::Dictionary QVTCryptor::updateConfigKeyInSettings(
    const Value::Dictionary& settings, Value::Dictionary& configKeyContainedKeys, Data& configKey)
{
    OperationScope scope;
    std::string json;
    Value::Dictionary covered =
        getConfigKeyDictionaryForKey(kRootSettings, settings, configKeyContainedKeys, json).value_or(Value::Dictionary {});
    configKey = checksumForJSONString(json);
    DDLogVerbose("JSON for Config Key: %s", json.c_str());
    DDLogVerbose("Config Key: %s", hexString(configKey).c_str());
    return covered;
}

std::optional<Value::Dictionary> QVTCryptor::getConfigKeyDictionaryForKey(std::string_view name,
    const Value::Dictionary& dictionary, Value::Dictionary& containedKeys, std::string& json)
{
    if (name.empty())
        return std::nullopt;
    const std::vector<std::string> keys = sortedConfigKeys(dictionary);
    const Value::Dictionary defaults = store().getDefaultDictionaryForKey(name).value_or(Value::Dictionary {});
    recordContainedKeys(containedKeys, name, keys);

    Value::Dictionary covered;
    json += "{";
    for (const auto& key : keys) {
        const Value& value = dictionary.find(key)->second;
        // A setting written as nothing is absent.
        if (value.isNull())
            continue;
        auto defaultValue = defaults.find(key);
        if (!valueHasClassOfDefault(value, defaultValue == defaults.end() ? nullptr : &defaultValue->second)) {
            DDLogError("%s Value for key %s is not having the correct class!",
                "-[QVTCryptor getConfigKeyDictionaryForKey:dictionary:containedKeysPtr:jsonPtr:initializeContainedKeys:]",
                key.c_str());
            DDLogError("%s", kTriggeringAlert);
            presentPreferencesCorruptedError();
            resetQVTUserDefaults();
            return Value::Dictionary {};
        }
        std::string text;
        if (value.isDictionary()) {
            std::optional<Value::Dictionary> inner =
                getConfigKeyDictionaryForKey(key, value.asDictionary(), containedKeys, text);
            if (!inner || inner->empty())
                continue;
            covered.emplace(key, Value(std::move(*inner)));
        } else if (value.isArray()) {
            covered.emplace(key, Value(getConfigKeyArrayForKey(key, value.asArray(), containedKeys, text)));
        } else {
            covered.emplace(key, value);
            text = jsonStringForObject(value);
        }
        json += "\"" + key + "\":" + text + ",";
    }
    // The buffer's length decides, not its last character: for a dictionary
    // inside an array the buffer is the array's, and an empty dictionary after
    // the first element then loses its "{" (",}"), as the system always wrote it.
    if (json.size() > 2)
        json.pop_back();
    json += "}";
    return covered;
}

Value::Array QVTCryptor::getConfigKeyArrayForKey(std::string_view name, const Value::Array& array,
    Value::Dictionary& containedKeys, std::string& json)
{
    Value::Array covered;
    json += "[";
    for (const auto& element : array) {
        if (element.isDictionary()) {
            covered.emplace_back(getConfigKeyDictionaryForKey(name, element.asDictionary(), containedKeys, json)
                                     .value_or(Value::Dictionary {}));
        } else if (element.isArray()) {
            covered.emplace_back(getConfigKeyArrayForKey(name, element.asArray(), containedKeys, json));
        } else {
            covered.push_back(element);
            json += jsonStringForObject(element);
        }
        json += ",";
    }
    if (json.size() > 2)
        json.pop_back();
    json += "]";
    return covered;
}

// static
std::string QVTCryptor::jsonStringForObject(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Data:
        return value.asData().empty() ? "\"\"" : "\"" + base64::encode(value.asData()) + "\"";
    case Value::Kind::String:
        return "\"" + value.asString() + "\"";
    case Value::Kind::Boolean:
        return value.asBoolean() ? "true" : "false";
    case Value::Kind::Integer:
        return std::to_string(value.asInteger());
    case Value::Kind::Real: {
        // The shortest text that reads back exactly ("0.5", "1", "1e+20").
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value.asReal());
        return std::string(buffer, result.ptr);
    }
    case Value::Kind::Date:
        return "\"" + dateText(value.asDate()) + "\"";
    default:
        return {};
    }
}

// static
Data QVTCryptor::checksumForJSONString(std::string_view json) { return sha256(bytesOf(json)); }

// static
bool QVTCryptor::validateSettingsClasses(
    const Value::Dictionary& settings, QVTSettingsMode mode, std::string* offendingKeyPath)
{
    if (offendingKeyPath)
        offendingKeyPath->clear();
    return validateLevel(kRootSettings, settings, mode, "", offendingKeyPath);
}

// static
bool QVTCryptor::valueHasClassOfDefault(const Value& value, const Value* defaultValue)
{
    return !defaultValue || kindOf(value) == kindOf(*defaultValue);
}

// Failures -------------------------------------------------------------------------

void QVTCryptor::presentPreferencesCorruptedError()
{
    MyGlobals::sharedMyGlobals().setPreferencesReset(true);
    DDLogError("%s: [[MyGlobals sharedMyGlobals] setPreferencesReset:YES]", "-[QVTCryptor presentPreferencesCorruptedError]");
}

void QVTCryptor::resetQVTUserDefaults()
{
    OperationScope scope;
    if (resetDoneInOperation) {
        DDLogError("Client settings were reset already during this update; not again.");
        return;
    }
    resetDoneInOperation = true;
    store().resetQVTUserDefaults();
    (void)updateEncryptedUserDefaults(/*updateUserDefaults=*/true, /*updateSalt=*/false);
    DDLogError("Client settings have been reset!");
}

}
