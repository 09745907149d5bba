#include "settings/QVTEncryptedUserDefaults.h"

#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/Files.h"
#include "platform/core/PropertyList.h"
#include "platform/core/Unicode.h"
#include "platform/core/ValueArchive.h"
#include "settings/NSDictionaryExtensions.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/RNDecryptor.h"
#include "settings/RNEncryptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>

namespace lorvane {

namespace {

constexpr std::string_view kLogLevelKey = "org_tarnwick_QVT_logLevel";
constexpr std::string_view kEnableLoggingKey = "org_tarnwick_QVT_enableLogging";
constexpr std::string_view kProhibitedProcesses = "prohibitedProcesses";
constexpr const char* kSetQVTDefaults = "-[NSUserDefaults(QVTEncryptedUserDefaults) setQVTDefaults]";

bool hasPrefix(std::string_view key, std::string_view prefix) { return key.substr(0, prefix.size()) == prefix; }

bool isExportedKey(std::string_view key) { return hasPrefix(key, kExportedKeyPrefix); }

// Values of the store's own keys go through the cryptor; others use the
// fixed store passphrase.
bool isClientKey(std::string_view key) { return hasPrefix(key, kClientKeyPrefix); }

std::string plainName(std::string_view storedKey) { return std::string(storedKey.substr(kExportedKeyPrefix.size())); }

// What the store can keep: property-list values all the way down (no null
// object), text that is UTF-8, dates that are finite.
bool isPropertyListValue(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Null:
        return false;
    case Value::Kind::String:
        return unicode::isValidUtf8(value.asString());
    case Value::Kind::Date:
        return std::isfinite(value.asDate().secondsSince1970);
    case Value::Kind::Array:
        for (const auto& element : value.asArray()) {
            if (!isPropertyListValue(element))
                return false;
        }
        return true;
    case Value::Kind::Dictionary:
        for (const auto& [key, element] : value.asDictionary()) {
            if (!unicode::isValidUtf8(key) || !isPropertyListValue(element))
                return false;
        }
        return true;
    default:
        return true;
    }
}

// A short description of a value for the verbose log: scalars as they are,
// data and lists by their size (the log is no place for whole settings).
std::string describe(const std::optional<Value>& value)
{
    if (!value)
        return "(null)";
    switch (value->kind()) {
    case Value::Kind::Null:
        return "<null>";
    case Value::Kind::Boolean:
        return value->asBoolean() ? "1" : "0";
    case Value::Kind::Integer:
        return std::to_string(value->asInteger());
    case Value::Kind::Real:
        return std::to_string(value->asReal());
    case Value::Kind::String:
        return value->asString();
    case Value::Kind::Data:
        return "<" + std::to_string(value->asData().size()) + " bytes>";
    case Value::Kind::Date:
        return "<date " + std::to_string(value->asDate().secondsSince1970) + ">";
    case Value::Kind::Array:
        return "<array of " + std::to_string(value->asArray().size()) + ">";
    case Value::Kind::Dictionary:
        return "<dictionary of " + std::to_string(value->asDictionary().size()) + ">";
    }
    return {};
}

// The platform number's text: "1" and "0" for Booleans, decimal integers,
// the shortest exact text of reals.
std::optional<std::string> stringValue(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::String:
        return value.asString();
    case Value::Kind::Boolean:
        return std::string(value.asBoolean() ? "1" : "0");
    case Value::Kind::Integer:
    case Value::Kind::Real:
        // The same decimal text as in the configuration key.
        return QVTCryptor::jsonStringForObject(value);
    default:
        return std::nullopt;
    }
}

bool hasScalarValue(const std::optional<Value>& value) { return value && (value->isNumber() || value->isString()); }

// The platform number's 32-bit integer value: an integer keeps its low 32
// bits, reals and text are clamped.
int32_t intValue(const Value& value)
{
    if (value.isInteger())
        return static_cast<int32_t>(value.asInteger());
    int64_t wide = value.integerValue();
    return static_cast<int32_t>(std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
}

const Value::Dictionary kNoEntry;

std::string textOf(const Value::Dictionary& entry, std::string_view key)
{
    auto found = entry.find(key);
    return found != entry.end() && found->second.isString() ? found->second.asString() : std::string();
}

// Reports a damaged user-defaults file: its settings are gone.
void reportDamagedStore(const Error& damage)
{
    DDLogError("The local settings could not be read and were dropped: %s", damage.summary().c_str());
    MyGlobals::sharedMyGlobals().setPreferencesReset(true);
}

}

// static
QVTEncryptedUserDefaults& QVTEncryptedUserDefaults::standardUserDefaults()
{
    static QVTEncryptedUserDefaults store(UserDefaults::standardUserDefaults(), QVTSettings::sharedQVTSettings());
    return store;
}

QVTEncryptedUserDefaults::QVTEncryptedUserDefaults(UserDefaults& defaults, QVTSettings& settings)
    : defaults_(defaults), settings_(settings)
{
    defaults_.setProblemReporter(reportDamagedStore);
}

// static
void QVTEncryptedUserDefaults::resetForTesting()
{
    QVTEncryptedUserDefaults& store = standardUserDefaults();
    {
        std::lock_guard guard(store.lock_);
        store.private_ = false;
        store.privateUserDefaults_.clear();
        store.cachedUserDefaults_.clear();
        store.logLevel_.reset();
    }
    {
        std::lock_guard guard(store.processLockMutex_);
        store.processLock_.reset();
        store.heldElsewhere_ = false;
        store.heldElsewhereLogged_ = false;
    }
    store.defaults_.resetForTesting();
    QVTCryptor::sharedQVTCryptor().resetForTesting();
}

bool QVTEncryptedUserDefaults::lockStoreForProcess()
{
    const std::string path = defaults_.path() + ".lock";
    std::lock_guard guard(processLockMutex_);
    if (processLock_ && processLock_->path() == path)
        return true;
    processLock_.reset();
    Error error;
    if (!files::createDirectories(files::folderOf(path), 0700, &error)) {
        DDLogError("The settings store cannot be locked: %s", error.summary().c_str());
        return false;
    }
    processLock_ = ExclusiveFileLock::tryLock(path, &error);
    heldElsewhere_ = !processLock_ && error.code == EWOULDBLOCK;
    if (heldElsewhere_)
        DDLogError("The settings store is in use by another instance of the program; this one leaves it untouched");
    else if (!processLock_)
        DDLogError("The settings store cannot be locked: %s", error.summary().c_str());
    return processLock_ != nullptr;
}

bool QVTEncryptedUserDefaults::storeHeldElsewhere()
{
    if (!heldElsewhere_.load())
        return false;
    if (!heldElsewhereLogged_.exchange(true))
        DDLogError("The settings store is in use by another instance of the program; its client settings are not written");
    return true;
}

// Write batches ------------------------------------------------------------------

QVTEncryptedUserDefaults::WriteBatch::WriteBatch(QVTEncryptedUserDefaults& store)
    : store_(store)
{
    store_.batchDepth_.fetch_add(1);
}

QVTEncryptedUserDefaults::WriteBatch::~WriteBatch() { store_.endBatch(); }

void QVTEncryptedUserDefaults::endBatch()
{
    // The last one out stores the checksum the batch's writes left pending,
    // then writes the file.
    if (batchDepth_.load() == 1)
        flushPendingChecksum();
    if (batchDepth_.fetch_sub(1) != 1)
        return;
    Error error;
    if (!defaults_.synchronize(&error))
        DDLogError("The local settings could not be written: %s", error.summary().c_str());
}

void QVTEncryptedUserDefaults::flushPendingChecksum()
{
    std::optional<QVTSettingsMode> mode;
    Value::Dictionary cache;
    {
        std::lock_guard guard(lock_);
        std::swap(mode, pendingChecksum_);
        if (mode)
            cache = cachedUserDefaults_;
    }
    if (mode)
        write(Value(QVTCryptor::checksumForLocalPrefDictionary(cache)), kLocalChecksumKey, *mode, Checksum::OfCache);
}

void QVTEncryptedUserDefaults::setChangeListener(ChangeListener listener)
{
    std::lock_guard guard(lock_);
    changeListener_ = std::move(listener);
}

void QVTEncryptedUserDefaults::notifyChange(std::string_view key, const std::optional<Value>& value)
{
    ChangeListener listener;
    {
        std::lock_guard guard(lock_);
        listener = changeListener_;
    }
    if (listener)
        listener(key, value);
}

// Mode, cache, log level ----------------------------------------------------------

bool QVTEncryptedUserDefaults::userDefaultsPrivate() const
{
    std::lock_guard guard(lock_);
    return private_;
}

QVTSettingsMode QVTEncryptedUserDefaults::mode() const
{
    return userDefaultsPrivate() ? QVTSettingsMode::Private : QVTSettingsMode::Persistent;
}

void QVTEncryptedUserDefaults::setUserDefaultsPrivate(bool value)
{
    bool changed;
    {
        std::lock_guard guard(lock_);
        changed = private_ != value;
        private_ = value;
    }
    if (changed) {
        // The checksum still owed belongs to the mode being left.
        flushPendingChecksum();
        Error error;
        if (!defaults_.synchronize(&error))
            DDLogError("The local settings could not be written: %s", error.summary().c_str());
        // Back with the client settings, the cache starts from what they hold,
        // so that the checksum a later write stores covers all of them (an
        // empty cache would make the next start reset the client settings).
        Value::Dictionary cache = value ? Value::Dictionary {} : dictionaryRepresentationQVT(QVTSettingsMode::Persistent);
        setCachedUserDefaults(std::move(cache));
        notifyChange({}, std::nullopt);
    }
    DDLogVerbose("SetUserDefaultsPrivate: %s, localUserDefaults: %s", value ? "YES" : "NO",
        describe(Value(privateUserDefaults())).c_str());
}

Value::Dictionary QVTEncryptedUserDefaults::privateUserDefaults() const
{
    std::lock_guard guard(lock_);
    return privateUserDefaults_;
}

Value::Dictionary QVTEncryptedUserDefaults::cachedUserDefaults() const
{
    std::lock_guard guard(lock_);
    return cachedUserDefaults_;
}

void QVTEncryptedUserDefaults::setCachedUserDefaults(Value::Dictionary cache)
{
    std::lock_guard guard(lock_);
    cachedUserDefaults_ = std::move(cache);
}

std::optional<Value> QVTEncryptedUserDefaults::logLevel() const
{
    std::lock_guard guard(lock_);
    return logLevel_;
}

void QVTEncryptedUserDefaults::setLogLevel(std::optional<Value> level)
{
    std::lock_guard guard(lock_);
    logLevel_ = std::move(level);
}

void QVTEncryptedUserDefaults::applyLogLevelSideEffects(std::string_view key, const std::optional<Value>& value)
{
    auto& globals = MyGlobals::sharedMyGlobals();
    auto levelOf = [](const std::optional<Value>& level) -> uint64_t {
        int32_t number = level ? intValue(*level) : 0;
        return number < 0 ? 0 : static_cast<uint64_t>(number);
    };
    if (key == kLogLevelKey) {
        setLogLevel(value);
        globals.setDDLogLevel(levelOf(value));
    } else if (key == kEnableLoggingKey) {
        bool enabled = value && value->boolValue();
        globals.setDDLogLevel(enabled ? levelOf(logLevel()) : 0);
    }
}

// Reading -----------------------------------------------------------------------

std::optional<Value> QVTEncryptedUserDefaults::secureObjectForKey(std::string_view key)
{
    return secureObjectForKey(key, mode());
}

std::optional<Value> QVTEncryptedUserDefaults::secureObjectForKey(std::string_view key, QVTSettingsMode mode)
{
    if (mode == QVTSettingsMode::Private) {
        std::optional<Value> value;
        {
            std::lock_guard guard(lock_);
            if (auto found = privateUserDefaults_.find(key); found != privateUserDefaults_.end())
                value = found->second;
        }
        DDLogVerbose("[localUserDefaults objectForKey:%s] = %s", std::string(key).c_str(), describe(value).c_str());
        return value;
    }

    std::optional<Value> stored = defaults_.objectForKey(key);
    if (!stored)
        return std::nullopt;
    const std::string keyText(key);
    Error error;
    std::optional<Data> plaintext;
    if (!stored->isData()) {
        error = Error::make(std::string(valuearchive::kErrorDomain),
            static_cast<int64_t>(valuearchive::ErrorCode::Malformed),
            "The stored value is " + std::string(plist::kindWithArticle(*stored)) + ", not encrypted data.");
    } else if (isClientKey(key)) {
        plaintext = QVTCryptor::sharedQVTCryptor().decryptData(stored->asData(), key, &error);
    } else {
        plaintext = RNDecryptor::decryptData(stored->asData(), kRNCryptorAES256Settings, kUserDefaultsMasala, &error);
    }
    std::optional<Value> value;
    if (plaintext) {
        value = valuearchive::unarchive(*plaintext, &error);
        secureZero(*plaintext);
    }
    if (!value) {
        if (isClientKey(key)) {
            DDLogError("PREFERENCES CORRUPTED ERROR in [self _objectForKey:%s], error: %s", keyText.c_str(),
                error.summary().c_str());
            QVTCryptor::sharedQVTCryptor().presentPreferencesCorruptedError();
        } else {
            DDLogError("%s: Error in [RNDecryptor decryptData:encrypted withPassword:userDefaultsMasala error:&error]",
                "-[NSUserDefaults(QVTEncryptedUserDefaults) _objectForKey:]");
        }
        return std::nullopt;
    }
    DDLogVerbose("[self objectForKey:%s] = %s (decrypted)", keyText.c_str(), describe(value).c_str());
    return value;
}

std::optional<std::string> QVTEncryptedUserDefaults::secureStringForKey(std::string_view key)
{
    std::optional<Value> value = secureObjectForKey(key);
    return value ? stringValue(*value) : std::nullopt;
}

bool QVTEncryptedUserDefaults::secureBoolForKey(std::string_view key)
{
    std::optional<Value> value = secureObjectForKey(key);
    return hasScalarValue(value) && value->boolValue();
}

bool QVTEncryptedUserDefaults::secureBoolForKey(std::string_view key, bool defaultValue)
{
    std::optional<Value> value = secureObjectForKey(key);
    return hasScalarValue(value) ? value->boolValue() : defaultValue;
}

int64_t QVTEncryptedUserDefaults::secureIntegerForKey(std::string_view key)
{
    std::optional<Value> value = secureObjectForKey(key);
    return hasScalarValue(value) ? intValue(*value) : 0;
}

int64_t QVTEncryptedUserDefaults::secureIntegerForKey(std::string_view key, int64_t defaultValue)
{
    int64_t value = secureIntegerForKey(key);
    return value < 1 ? defaultValue : value;
}

double QVTEncryptedUserDefaults::secureDoubleForKey(std::string_view key)
{
    std::optional<Value> value = secureObjectForKey(key);
    return hasScalarValue(value) ? value->doubleValue() : 0.0;
}

float QVTEncryptedUserDefaults::secureFloatForKey(std::string_view key)
{
    return static_cast<float>(secureDoubleForKey(key));
}

std::optional<Value::Array> QVTEncryptedUserDefaults::secureArrayForKey(std::string_view key)
{
    std::optional<Value> value = secureObjectForKey(key);
    if (!value || !value->isArray())
        return std::nullopt;
    return std::move(value->asArray());
}

std::optional<std::vector<std::string>> QVTEncryptedUserDefaults::secureStringArrayForKey(std::string_view key)
{
    std::optional<Value::Array> array = secureArrayForKey(key);
    if (!array)
        return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(array->size());
    for (const auto& element : *array) {
        if (!element.isString())
            return std::nullopt;
        strings.push_back(element.asString());
    }
    return strings;
}

std::optional<Value::Dictionary> QVTEncryptedUserDefaults::secureDictionaryForKey(std::string_view key)
{
    std::optional<Value> value = secureObjectForKey(key);
    if (!value || !value->isDictionary())
        return std::nullopt;
    return std::move(value->asDictionary());
}

std::optional<Data> QVTEncryptedUserDefaults::secureDataForKey(std::string_view key)
{
    std::optional<Value> value = secureObjectForKey(key);
    if (!value || !value->isData())
        return std::nullopt;
    return value->asData();
}

// Writing -----------------------------------------------------------------------

void QVTEncryptedUserDefaults::setSecureObject(std::optional<Value> value, std::string_view key)
{
    write(std::move(value), key, mode(), Checksum::OfCache);
}

void QVTEncryptedUserDefaults::setSecureString(std::optional<std::string> value, std::string_view key)
{
    setSecureObject(value ? std::optional<Value>(Value(std::move(*value))) : std::nullopt, key);
}

void QVTEncryptedUserDefaults::setSecureBool(bool value, std::string_view key) { setSecureObject(Value(value), key); }

void QVTEncryptedUserDefaults::setSecureInteger(int64_t value, std::string_view key)
{
    setSecureObject(Value(value), key);
}

void QVTEncryptedUserDefaults::setSecureDouble(double value, std::string_view key)
{
    setSecureObject(Value(value), key);
}

void QVTEncryptedUserDefaults::setSecureFloat(float value, std::string_view key)
{
    setSecureObject(Value(static_cast<double>(value)), key);
}

void QVTEncryptedUserDefaults::write(
    std::optional<Value> value, std::string_view key, QVTSettingsMode mode, Checksum checksum)
{
    WriteBatch batch(*this);
    const std::string keyText(key);
    QVTCryptor& cryptor = QVTCryptor::sharedQVTCryptor();

    if (mode == QVTSettingsMode::Persistent) {
        if (storeHeldElsewhere())
            return;
        // Checked before anything changes, so that a refused value leaves the
        // cache (and with it the local checksum) as it was.
        if (value && !isPropertyListValue(*value)) {
            DDLogError("*** -[NSUserDefaults setSecureObject:forKey:]: Attempt to insert non-property value '%s' of "
                       "class '%s'.",
                describe(value).c_str(), std::string(value->kindName()).c_str());
            return;
        }
        std::optional<Data> envelope;
        if (value) {
            Data archived = valuearchive::archive(*value);
            Error error;
            if (isClientKey(key)) {
                envelope = cryptor.encryptData(archived, key, &error);
                if (!envelope)
                    DDLogError("PREFERENCES CORRUPTED ERROR in [self setObject:(encrypted %s) forKey:%s]",
                        describe(value).c_str(), keyText.c_str());
            } else {
                envelope = RNEncryptor::encryptData(archived, kRNCryptorAES256Settings, kUserDefaultsMasala, &error);
                if (!envelope)
                    DDLogError("PREFERENCES CORRUPTED ERROR after [RNEncryptor encryptData:data "
                               "withSettings:kRNCryptorAES256Settings password:userDefaultsMasala error:&error]");
            }
            secureZero(archived);
            if (!envelope) {
                cryptor.presentPreferencesCorruptedError();
                return;
            }
            DDLogVerbose("[self setObject:(encrypted %s) forKey:%s]", describe(value).c_str(), keyText.c_str());
            defaults_.setObject(Value(std::move(*envelope)), key);
        } else {
            defaults_.removeObjectForKey(key);
        }
    } else {
        {
            std::lock_guard guard(lock_);
            privateUserDefaults_.insert_or_assign(keyText, value ? *value : Value());
        }
        DDLogVerbose("[localUserDefaults setObject:%s forKey:%s]", describe(value).c_str(), keyText.c_str());
    }

    if (isExportedKey(key)) {
        if (checksum == Checksum::OfCache) {
            std::lock_guard guard(lock_);
            // The null object is no setting: it counts as absent.
            if (value && !value->isNull())
                cachedUserDefaults_.insert_or_assign(plainName(key), *value);
            else
                cachedUserDefaults_.erase(plainName(key));
            // Stored once, when the outermost batch ends: the checksum of the
            // cache as the last write leaves it.
            pendingChecksum_ = mode;
        } else {
            write(Value(QVTCryptor::checksumForLocalPrefDictionary(dictionaryRepresentationQVT(mode))),
                kLocalChecksumKey, mode, checksum);
        }
    }
    applyLogLevelSideEffects(key, value);
    if (mode == this->mode())
        notifyChange(key, mode == QVTSettingsMode::Private && !value ? std::optional<Value>(Value()) : value);
}

// Persistent settings whatever the mode ----------------------------------------------

void QVTEncryptedUserDefaults::emptyCacheIfPrivate()
{
    std::lock_guard guard(lock_);
    if (private_)
        cachedUserDefaults_.clear();
}

std::optional<Value> QVTEncryptedUserDefaults::persistedSecureObjectForKey(std::string_view key)
{
    emptyCacheIfPrivate();
    std::optional<Value> value = secureObjectForKey(key, QVTSettingsMode::Persistent);
    emptyCacheIfPrivate();
    return value;
}

bool QVTEncryptedUserDefaults::persistedSecureBoolForKey(std::string_view key)
{
    std::optional<Value> value = persistedSecureObjectForKey(key);
    return hasScalarValue(value) && value->boolValue();
}

void QVTEncryptedUserDefaults::setPersistedSecureObject(std::optional<Value> value, std::string_view key)
{
    if (!userDefaultsPrivate()) {
        setSecureObject(std::move(value), key);
        return;
    }
    emptyCacheIfPrivate();
    // The private mode's cache says nothing about the client settings: the
    // checksum of an exported key's write covers all of them.
    write(std::move(value), key, QVTSettingsMode::Persistent, Checksum::OfPersistentStore);
    emptyCacheIfPrivate();
}

void QVTEncryptedUserDefaults::setPersistedSecureBool(bool value, std::string_view key)
{
    setPersistedSecureObject(Value(value), key);
}

// Other applications' preferences --------------------------------------------------------

std::optional<Value> QVTEncryptedUserDefaults::valueForDefaultsDomain(std::string_view domain, std::string_view key)
{
    std::optional<Value> value = defaults_.objectForKey(key);
    if (value)
        return value;
    DDLogDebug("%s addSuiteNamed: %s", "-[NSUserDefaults(QVTEncryptedUserDefaults) valueForDefaultsDomain:key:]",
        std::string(domain).c_str());
    defaults_.addSuiteNamed(domain);
    return defaults_.objectForKey(key);
}

void QVTEncryptedUserDefaults::setValue(std::optional<Value> value, std::string_view key, std::string_view domain)
{
    Error error;
    if (!UserDefaults::setPreferencesValue(key, std::move(value), domain, &error))
        DDLogError("Could not write %s of the preferences of %s: %s", std::string(key).c_str(),
            std::string(domain).c_str(), error.summary().c_str());
}

// Whole store ------------------------------------------------------------------------------

bool QVTEncryptedUserDefaults::haveQVTUserDefaults() { return QVTCryptor::sharedQVTCryptor().hasDefaultsKey(); }

std::set<std::string> QVTEncryptedUserDefaults::qvtKeysSet() { return qvtKeysSet(mode()); }

std::set<std::string> QVTEncryptedUserDefaults::qvtKeysSet(QVTSettingsMode mode)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : getQVTUserDefaultsDomains(mode)) {
        if (isExportedKey(key))
            keys.insert(key);
    }
    return keys;
}

Value::Dictionary QVTEncryptedUserDefaults::getQVTUserDefaultsDomains() { return getQVTUserDefaultsDomains(mode()); }

Value::Dictionary QVTEncryptedUserDefaults::getQVTUserDefaultsDomains(QVTSettingsMode mode)
{
    if (mode == QVTSettingsMode::Private)
        return privateUserDefaults();
    // Within a batch the file is written when the batch ends, never half-way.
    Error error;
    if (batchDepth_.load() == 0 && !defaults_.synchronize(&error))
        DDLogError("The local settings could not be written: %s", error.summary().c_str());
    return defaults_.dictionaryRepresentation();
}

Value::Dictionary QVTEncryptedUserDefaults::dictionaryRepresentationQVT()
{
    return dictionaryRepresentationQVT(mode());
}

Value::Dictionary QVTEncryptedUserDefaults::dictionaryRepresentationQVT(QVTSettingsMode mode)
{
    Value::Dictionary settings;
    for (const auto& key : qvtKeysSet(mode)) {
        std::optional<Value> value = secureObjectForKey(key, mode);
        // A value written as nothing (the null object) is no setting either.
        if (!value || value->isNull()) {
            DDLogWarn("dictionaryRepresentationQVT: nil value for key %s", key.c_str());
            continue;
        }
        settings.emplace(plainName(key), std::move(*value));
    }
    return settings;
}

Value::Dictionary QVTEncryptedUserDefaults::qvtDefaultSettings() { return settings_.qvtDefaultSettings(mode()); }

std::optional<Value::Dictionary> QVTEncryptedUserDefaults::getDefaultDictionaryForKey(std::string_view name)
{
    return settings_.getDefaultDictionaryForKey(name, mode());
}

void QVTEncryptedUserDefaults::storeQVTDefaultSettings()
{
    WriteBatch batch(*this);
    for (auto& [key, value] : qvtDefaultSettings())
        setSecureObject(std::move(value), key);
}

void QVTEncryptedUserDefaults::storeQVTDictionary(const std::optional<Value::Dictionary>& settings)
{
    WriteBatch batch(*this);
    storeQVTDefaultSettings();
    if (!settings)
        return;
    for (const auto& [name, value] : *settings) {
        const std::string key = prefixKey(name);
        if (name == kProhibitedProcesses && value.isArray()) {
            std::optional<Value::Array> stored = secureArrayForKey(key);
            setSecureObject(Value(mergeProhibitedProcesses(stored.value_or(Value::Array {}), value.asArray())), key);
            continue;
        }
        setSecureObject(value, key);
    }
}

// static
Value::Array QVTEncryptedUserDefaults::mergeProhibitedProcesses(const Value::Array& stored, const Value::Array& incoming)
{
    using namespace NSDictionaryExtensions;
    Value::Array remaining = incoming;
    Value::Array merged;
    for (const Value& preset : stored) {
        const Value::Dictionary& d = preset.isDictionary() ? preset.asDictionary() : kNoEntry;
        // Entries for another operating system are left out.
        if (auto os = d.find("os"); os != d.end() && os->second.integerValue() != 0)
            continue;
        const std::string identifier = textOf(d, "identifier");
        const std::string executable = textOf(d, "executable");
        std::optional<size_t> match;
        if (!identifier.empty()) {
            for (size_t i = 0; i < remaining.size() && !match; ++i) {
                if (remaining[i].isDictionary() && remaining[i].find("identifier")
                    && remaining[i].find("identifier")->isString()
                    && unicode::equalsIgnoringCaseAndDiacritics(
                        remaining[i].find("identifier")->asString(), identifier))
                    match = i;
            }
        } else if (!executable.empty()) {
            std::optional<size_t> firstCandidate;
            for (size_t i = 0; i < remaining.size() && !match; ++i) {
                const Value* candidate = remaining[i].find("executable");
                if (!candidate || !candidate->isString()
                    || !unicode::equalsIgnoringCaseAndDiacritics(candidate->asString(), executable))
                    continue;
                if (!firstCandidate)
                    firstCandidate = i;
                const Value* itsIdentifier = remaining[i].find("identifier");
                if (!itsIdentifier || (itsIdentifier->isString() && itsIdentifier->asString().empty()))
                    match = i;
            }
            if (!match)
                match = firstCandidate;
        }
        if (!match) {
            merged.push_back(preset);
            continue;
        }
        Value chosen = remaining[*match];
        std::erase(remaining, chosen);
        if (chosen.isDictionary()) {
            Value::Dictionary& m = chosen.asDictionary();
            setNonexistingValueInDictionary(m, d, "active");
            setNonexistingValueInDictionary(m, d, "currentUser");
            // As the system has always done it: a new entry's own description
            // gives way to the preset's, and an empty one stays empty.
            if (!textOf(m, "description").empty())
                setMatchingValueInDictionary(m, d, "description");
            setNonexistingValueInDictionary(m, d, "ignoreInAAC");
            setNonexistingValueInDictionary(m, d, "strongKill");
        }
        merged.push_back(std::move(chosen));
    }
    for (auto& entry : remaining)
        merged.push_back(std::move(entry));
    return merged;
}

void QVTEncryptedUserDefaults::resetQVTUserDefaults()
{
    if (storeHeldElsewhere())
        return;
    WriteBatch batch(*this);
    for (const auto& [key, value] : getQVTUserDefaultsDomains()) {
        if (isClientKey(key))
            defaults_.removeObjectForKey(key);
    }
    setCachedUserDefaults({});
    QVTCryptor::sharedQVTCryptor().updateExamSettingsKey({});
    notifyChange({}, std::nullopt);
}

bool QVTEncryptedUserDefaults::setQVTDefaults()
{
    if (!lockStoreForProcess())
        return false;
    bool result;
    {
        WriteBatch batch(*this);
        result = setQVTDefaultsInBatch();
    }
    // The batch wrote the settings under the new key (unless an outer batch
    // goes on): only now may the key they were stored under go.
    Error error;
    if (batchDepth_.load() == 0 && defaults_.synchronize(&error))
        QVTCryptor::sharedQVTCryptor().forgetPreviousUDKey();
    return result;
}

bool QVTEncryptedUserDefaults::setQVTDefaultsInBatch()
{
    QVTCryptor& cryptor = QVTCryptor::sharedQVTCryptor();
    DDLogWarn("Setting local client settings (NSUserDefaults)");
    setCachedUserDefaults({});

    bool result;
    std::optional<Value::Dictionary> carriedSettings;
    std::optional<Value::Array> interruptedExams;
    if (haveQVTUserDefaults()) {
        auto& globals = MyGlobals::sharedMyGlobals();
        const bool resetBefore = globals.preferencesReset();
        // A start that stopped after storing a new key and before storing the
        // settings under it left them readable with the previous key only.
        if (!secureDataForKey(kLocalChecksumKey) && cryptor.usePreviousUDKey()) {
            globals.setPreferencesReset(resetBefore);
            DDLogWarn("%s: The local settings are stored under the previous key (an earlier start stopped half-way); "
                      "reading them with it",
                kSetQVTDefaults);
        }
        // Read before anything is removed; they survive even a failed check.
        interruptedExams = secureArrayForKey(kAdditionalResourcesKey);
        carriedSettings = dictionaryRepresentationQVT();
        if (!cryptor.checkExamSettings(QVTCryptor::checksumForLocalPrefDictionary(*carriedSettings))) {
            carriedSettings->clear();
            MyGlobals::sharedMyGlobals().setPreferencesReset(true);
            DDLogError("%s: Initial Exam Settings Key check failed: Local preferences have been reset!", kSetQVTDefaults);
        }
        result = false;
    } else if (!qvtKeysSet().empty()) {
        MyGlobals::sharedMyGlobals().setPreferencesReset(true);
        DDLogError(
            "%s: There were invalid QVT prefs keys in UserDefaults: Local preferences have been reset!", kSetQVTDefaults);
        result = false;
    } else {
        result = true;
    }

    resetQVTUserDefaults();
    (void)cryptor.updateUDKey();
    storeQVTDictionary(carriedSettings);
    setSecureObject(interruptedExams ? std::optional<Value>(Value(std::move(*interruptedExams))) : std::nullopt,
        kAdditionalResourcesKey);

    if (secureStringForKey(kOriginatorVersionKey) == std::optional<std::string>("")) {
        const auto& globals = MyGlobals::sharedMyGlobals();
        setSecureString("QVT_OSX_" + globals.infoValueForKey("CFBundleShortVersionString").value_or("") + "_"
                + globals.infoValueForKey("CFBundleVersion").value_or(""),
            kOriginatorVersionKey);
    }

    (void)cryptor.updateEncryptedUserDefaults(/*updateUserDefaults=*/true, /*updateSalt=*/false);
    cryptor.updateExamSettingsKey(cachedUserDefaults());
    DDLogInfo("Local preferences (client settings) set");
    return result;
}

}
