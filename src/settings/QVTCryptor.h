#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "settings/QVTSettings.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace lorvane {

// The cryptography of the local settings store and the two keys by which an
// exam server recognises the browser's configuration:
// - the 32-byte local key, kept in the key store (QVTKeychainManager), from
//   which each stored key gets its own envelope password: Base64 of
//   HMAC-SHA256 keyed with the stored key's UTF-8 bytes over the local key;
//   envelopes use kQVTCryptorAES256Settings;
// - the local checksum: SHA-256 of the XML property list of the exported
//   settings (plain names) without "examKeySalt" and "logDirectoryOSX",
//   stored under "org_tarnwick_currentData1";
// - the browser exam key: HMAC-SHA256 keyed with "org_tarnwick_QVT_examKeySalt"
//   over the XML property list of every exported setting under its stored
//   key, stored under "org_tarnwick_currentData";
// - the configuration key: SHA-256 of a canonical JSON-like text of the
//   settings, stored under "org_tarnwick_configKey" with the record of the
//   keys it covered under "org_tarnwick_configKeyContainedKeys".
// The XML is the platform serializer's byte form (plist::writeXml) and the
// text follows its rules exactly: exam servers recompute both keys.
//
// Threads: any thread. Browser exam key updates (with the configuration key
// update they may start) run one at a time in the cryptor's serial section
// "org.tarnwick.cryptorqueue", on the caller's thread, which waits for its
// turn; a call made from inside the section (a reset during an update) runs
// at once instead of waiting for itself. The local key is guarded by its own
// lock. The cryptor reads and writes the settings store
// (QVTEncryptedUserDefaults) and never holds its key lock while doing so.
class QVTCryptor {
public:
    // Errors of the cryptor itself (envelope errors pass through unchanged).
    static constexpr std::string_view kErrorDomain = "org.tarnwick.QVT.cryptor";
    enum class ErrorCode { NoLocalKey = 1 };

    static QVTCryptor& sharedQVTCryptor();

    // Forgets the local key held in memory, as a new process would.
    void resetForTesting();

    // Local key ---------------------------------------------------------------
    // Fetches the local key from the key store; true when it was there. When
    // it was not, makes and stores a new one (false either way).
    bool hasDefaultsKey();
    // Replaces the local key by a new random one in the key store; true when
    // the store took it. The key in use is kept first as the previous key,
    // so that settings still stored under it stay readable should the
    // process stop before they are stored again; when the store takes
    // neither, the current key stays in use.
    bool updateUDKey();
    // Takes the previous key from the key store as the key in use; false
    // when there is none.
    bool usePreviousUDKey();
    // Deletes the previous key that updateUDKey kept, once the settings
    // stand under the new one.
    void forgetPreviousUDKey();

    // The envelope of one stored value under the stored key's own password.
    // Without a local key in memory the key store is asked once; when it has
    // none, ErrorCode::NoLocalKey.
    std::optional<Data> encryptData(std::span<const uint8_t> data, std::string_view key, Error* error);
    std::optional<Data> decryptData(std::span<const uint8_t> data, std::string_view key, Error* error);

    // Local checksum ------------------------------------------------------------
    // SHA-256 of the XML of `settings` without "examKeySalt" and
    // "logDirectoryOSX" (null values count as absent); empty data when the
    // settings cannot be written as XML.
    static Data checksumForLocalPrefDictionary(const Value::Dictionary& settings);
    // Stores the checksum of `settings` under "org_tarnwick_currentData1".
    void updateExamSettingsKey(const Value::Dictionary& settings);
    // Whether `checksum` equals the stored "org_tarnwick_currentData1".
    bool checkExamSettings(const Data& checksum);

    // Browser exam key -------------------------------------------------------------
    // Recomputes the browser exam key of the store's current settings: with
    // `updateUserDefaults` the configuration key first (with `updateSalt`
    // after clearing "org_tarnwick_QVT_configKeySalt"); a salt when the stored
    // one is empty data; then the key. False when it equals the stored one.
    // Otherwise, with `updateSalt`, a new salt and the key again; with
    // `updateUserDefaults` the key is stored; true. A stored setting that is
    // unreadable or of the wrong kind reports corrupted settings and resets
    // the store (once per update), and the result is true. `newChecksum`
    // receives the key computed last.
    bool updateEncryptedUserDefaults(bool updateUserDefaults, bool updateSalt, Data* newChecksum = nullptr);
    // The browser exam key of `settings` (stored keys) with the stored salt.
    Data checksumForPrefDictionary(const Value::Dictionary& settings);
    // HMAC-SHA256 keyed with the stored "org_tarnwick_QVT_examKeySalt".
    Data generateChecksumForBEK(const Data& data);
    static Data generateChecksumForData(const Data& data, const Data& salt);
    // 32 random bytes, stored under "org_tarnwick_QVT_examKeySalt".
    Data generateExamKeySalt();
    static Data generateSHAHashForData(const Data& data);

    // Configuration key ---------------------------------------------------------------
    // Computes and stores the configuration key of the stored settings when
    // none is stored.
    void updateConfigKey();
    // The configuration key of a root settings dictionary (plain names): the
    // key goes to `configKey`, the covered key names are added to
    // `configKeyContainedKeys`; returns the settings as covered (without
    // "originatorVersion" and without dictionaries whose covered content is
    // empty).
    Value::Dictionary updateConfigKeyInSettings(
        const Value::Dictionary& settings, Value::Dictionary& configKeyContainedKeys, Data& configKey);
    // The text of one value in the configuration key's text.
    static std::string jsonStringForObject(const Value& value);
    static Data checksumForJSONString(std::string_view json);

    // Checks every value of a settings dictionary (plain names), at every
    // level, against the kind of its default as the configuration key does
    // (item templates for list entries, the "proxies" template), without
    // storing or resetting anything. Null values fail. False with the
    // failing key path (e.g. "URLFilterRules/active") when one does not match.
    static bool validateSettingsClasses(
        const Value::Dictionary& settings, QVTSettingsMode mode, std::string* offendingKeyPath = nullptr);
    // The kind test: true when there is no default or value and default are
    // both strings, numbers (Booleans included), data, dates, arrays or
    // dictionaries.
    static bool valueHasClassOfDefault(const Value& value, const Value* defaultValue);

    // Failures ---------------------------------------------------------------------
    // Raises the reset flag of MyGlobals and logs it.
    void presentPreferencesCorruptedError();
    // Resets the store and recomputes the browser exam key of what is left.
    void resetQVTUserDefaults();

    // The per-key envelope password (44 characters) under the current local key.
    std::optional<SecureString> passwordForKeyForTesting(std::string_view key);

    QVTCryptor(const QVTCryptor&) = delete;
    QVTCryptor& operator=(const QVTCryptor&) = delete;

private:
    QVTCryptor() = default;

    // A serial section with re-entry from its owner thread.
    class SerialSection {
    public:
        template <typename Function>
        auto run(Function&& function)
        {
            if (owner_.load() == std::this_thread::get_id())
                return function();
            std::lock_guard guard(mutex_);
            owner_.store(std::this_thread::get_id());
            struct Release {
                std::atomic<std::thread::id>& owner;
                ~Release() { owner.store(std::thread::id()); }
            } release { owner_ };
            return function();
        }

    private:
        std::mutex mutex_;
        std::atomic<std::thread::id> owner_;
    };

    bool updateEncryptedUserDefaultsInSection(bool updateUserDefaults, bool updateSalt, Data* newChecksum);
    // One dictionary or array level of the configuration key's text.
    std::optional<Value::Dictionary> getConfigKeyDictionaryForKey(std::string_view name,
        const Value::Dictionary& dictionary, Value::Dictionary& containedKeys, std::string& json);
    Value::Array getConfigKeyArrayForKey(
        std::string_view name, const Value::Array& array, Value::Dictionary& containedKeys, std::string& json);
    std::optional<SecureString> passwordForKey(std::string_view key, Error* error);

    SerialSection section_;
    std::mutex keyLock_;
    SecureData currentKey_;
    bool previousKeyKept_ = false;
};

}
