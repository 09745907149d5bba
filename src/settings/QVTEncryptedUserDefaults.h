#pragma once

#include "platform/core/Data.h"
#include "platform/core/ExclusiveFileLock.h"
#include "platform/core/UserDefaults.h"
#include "platform/core/Value.h"
#include "settings/QVTSettings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The fixed store passphrase: it encrypts the stored values of keys without
// the "org_tarnwick_" prefix, and exported identities. 22 characters (six of
// them from U+1D200..U+1D24F), 28 UTF-16 units, 40 UTF-8 bytes.
inline constexpr std::string_view kUserDefaultsMasala =
    "Mo\xF0\x9D\x88\x83r\xF0\x9D\x88\x9CKv\xF0\x9D\x88\x85" "eb\xF0\x9D\x88\xA0n\xF0\x9D\x88\x8Bu\xF0\x9D\x88\xA1Tes4086";

// The settings store every part of the program reads and writes its
// settings through. Keys are stored keys: a setting's name behind
// "org_tarnwick_QVT_" (exported settings, which settings files carry) or
// "org_tarnwick_" (values that stay on this client); prefixKey() of
// QVTSettingsKeys.h makes them.
//
// Two modes:
// - persistent (the client's own settings): values live in the program's
//   user defaults (UserDefaults, a file in the user config folder), each as a
//   ValueArchive inside an encrypted-data envelope: keys beginning
//   "org_tarnwick_" with the local settings cryptor's per-key password
//   (QVTCryptor), other keys with the fixed store passphrase;
// - private (an exam started from a settings file): values live unencrypted
//   in an in-memory dictionary until the exam ends; a value written as
//   nothing is held as the null object.
//
// Every write of an exported setting records it in the cache (plain name =>
// value), and the SHA-256 local checksum of the cache is stored under
// "org_tarnwick_currentData1" when the write (or the batch it is part of)
// ends; setQVTDefaults() checks the stored client
// settings against it at start-up and resets them when they were tampered
// with or cannot be read.
//
// Failures never reach the caller: unreadable values read as nothing, values
// the store cannot hold are refused; both are logged, and for client keys
// the reset flag of MyGlobals (preferencesReset) is raised so that the user
// learns that local settings were reset.
//
// Threads: any thread may call any operation. The mode, the in-memory
// dictionary, the cache and the last log level are guarded by the store's
// lock, which is never held while the store calls out (to the cryptor, the
// user defaults or the log). Operations made of several steps (setQVTDefaults,
// storeQVTDictionary, resetQVTUserDefaults, a mode change) are not atomic
// towards other threads, as the program runs them from one thread at a time.
// Writes reach the disk when the outermost WriteBatch ends; every public
// write opens one.
//
// One process at a time: setQVTDefaults() first takes an exclusive lock on
// the store ("<settings file>.lock", flock, not inherited by programs the
// process starts) and holds it for the rest of the process's life. A process
// that finds it taken leaves the store alone: setQVTDefaults() does nothing
// and writes of the client settings are dropped (logged once).
class QVTEncryptedUserDefaults {
public:
    // The program's store (on the standard user defaults and the shared defaults).
    static QVTEncryptedUserDefaults& standardUserDefaults();

    // Puts the shared store, its user defaults and the shared cryptor back
    // into the state of a new process: persistent mode, empty in-memory
    // dictionary and cache, no log level; what was written to disk stays.
    static void resetForTesting();

    // Defers writing the user-defaults file to the end of the outermost batch
    // (of any thread), so that a run of writes reaches the disk once.
    class WriteBatch {
    public:
        explicit WriteBatch(QVTEncryptedUserDefaults& store);
        ~WriteBatch();
        WriteBatch(const WriteBatch&) = delete;
        WriteBatch& operator=(const WriteBatch&) = delete;

    private:
        QVTEncryptedUserDefaults& store_;
    };

    // Mode ------------------------------------------------------------------
    bool userDefaultsPrivate() const;
    QVTSettingsMode mode() const;
    // On a change: switch, write the persistent store to disk, empty the cache.
    void setUserDefaultsPrivate(bool value);
    // A copy of the in-memory dictionary of private mode (stored key => value).
    Value::Dictionary privateUserDefaults() const;

    // The cache of exported settings written since the last mode change.
    Value::Dictionary cachedUserDefaults() const;
    void setCachedUserDefaults(Value::Dictionary cache);
    // The value last stored under "org_tarnwick_QVT_logLevel".
    std::optional<Value> logLevel() const;
    void setLogLevel(std::optional<Value> level);

    // Reading ---------------------------------------------------------------
    // The value; nullopt when absent or unreadable. In private mode a value
    // written as nothing comes back as the null object, which every typed
    // reader below treats as absent.
    std::optional<Value> secureObjectForKey(std::string_view key);
    // The string; a number's decimal text ("1" for YES); else nullopt.
    std::optional<std::string> secureStringForKey(std::string_view key);
    // A number's or string's Boolean value; else false (or the default).
    bool secureBoolForKey(std::string_view key);
    bool secureBoolForKey(std::string_view key, bool defaultValue);
    // A number's or string's 32-bit integer value; else 0. With a default:
    // the default when that value is below 1.
    int64_t secureIntegerForKey(std::string_view key);
    int64_t secureIntegerForKey(std::string_view key, int64_t defaultValue);
    double secureDoubleForKey(std::string_view key);
    float secureFloatForKey(std::string_view key);
    std::optional<Value::Array> secureArrayForKey(std::string_view key);
    // The array when all its elements are strings (an empty array qualifies).
    std::optional<std::vector<std::string>> secureStringArrayForKey(std::string_view key);
    std::optional<Value::Dictionary> secureDictionaryForKey(std::string_view key);
    std::optional<Data> secureDataForKey(std::string_view key);

    // Writing (nullopt removes the key; in private mode it is held as the
    // null object) -------------------------------------------------------------
    void setSecureObject(std::optional<Value> value, std::string_view key);
    void setSecureString(std::optional<std::string> value, std::string_view key);
    void setSecureBool(bool value, std::string_view key);
    void setSecureInteger(int64_t value, std::string_view key);
    void setSecureDouble(double value, std::string_view key);
    void setSecureFloat(float value, std::string_view key);

    // The persistent settings, whatever the mode (for values the program
    // keeps across exams). The mode stays as it is; the cache is emptied as
    // by two mode changes when the store is in private mode.
    std::optional<Value> persistedSecureObjectForKey(std::string_view key);
    bool persistedSecureBoolForKey(std::string_view key);
    void setPersistedSecureObject(std::optional<Value> value, std::string_view key);
    void setPersistedSecureBool(bool value, std::string_view key);

    // Other applications' preferences ------------------------------------------
    // The key's value in the store's search list; when absent there, the
    // domain is added to the search list and the key is read again.
    std::optional<Value> valueForDefaultsDomain(std::string_view domain, std::string_view key);
    // Writes the key into that domain's file (nullopt removes it).
    void setValue(std::optional<Value> value, std::string_view key, std::string_view domain);

    // Whole store ----------------------------------------------------------------
    // Start-up set-up: takes the store's lock (lockStoreForProcess), checks
    // the stored client settings against their local checksum, drops them
    // when they do not match or no local key existed, renews the local key,
    // writes the defaults and the surviving settings, and recomputes the
    // browser exam key and the local checksum. True only on a first start (no
    // local key and no stored settings); false, with nothing touched, when
    // another process holds the store.
    //
    // One step towards a crash: the settings file changes once, at the end,
    // and the key it was stored under stays in the key store as the previous
    // key until the file under the new key stands. A start that finds the
    // settings unreadable with the stored key tries the previous one.
    bool setQVTDefaults();
    // Takes the store's exclusive lock for the rest of the process's life
    // (again when the settings file moved, as between tests); true when this
    // process holds it. False, logged, when another process holds it.
    [[nodiscard]] bool lockStoreForProcess();
    // Whether the local key was in the key store (a new one is made otherwise).
    bool haveQVTUserDefaults();
    // The stored keys of exported settings of the current mode.
    std::set<std::string> qvtKeysSet();
    // Every stored key of the current mode with its stored (encrypted, in
    // persistent mode) value.
    Value::Dictionary getQVTUserDefaultsDomains();
    // Every exported setting under its plain name; unreadable values are skipped.
    Value::Dictionary dictionaryRepresentationQVT();
    // Writes every default of the current mode.
    void storeQVTDefaultSettings();
    // Writes the defaults, then the settings (plain names), merging the
    // preset prohibited processes into "prohibitedProcesses".
    void storeQVTDictionary(const std::optional<Value::Dictionary>& settings);
    // The merge storeQVTDictionary applies to "prohibitedProcesses": each
    // stored (preset) entry for this system is replaced, at its place, by the
    // new entry with its identifier, or else its executable (preferring a new
    // entry without identifier), ignoring case and diacritics, completed with
    // the preset's "active", "currentUser", "ignoreInAAC" and "strongKill"
    // where it has none; a new entry with a description of its own takes the
    // preset's. Presets for other systems ("os" not 0) are dropped; unmatched
    // presets stay; unmatched new entries follow in their order.
    static Value::Array mergeProhibitedProcesses(const Value::Array& stored, const Value::Array& incoming);
    // Removes every "org_tarnwick_" key of the current mode's key set from the
    // persistent store and stores the checksum of an empty cache.
    void resetQVTUserDefaults();

    // Told after every change of the current mode's settings: a write (the
    // stored key and the value now held; nullopt when removed) or a change of
    // many at once (a mode switch, a reset: the empty key). It runs on the
    // writing thread after the write, without the store's lock, and may read
    // the store. One listener (the bindings controller); null removes it.
    using ChangeListener = std::function<void(std::string_view key, const std::optional<Value>& value)>;
    void setChangeListener(ChangeListener listener);

    // The defaults of the current mode (see QVTSettings).
    Value::Dictionary qvtDefaultSettings();
    std::optional<Value::Dictionary> getDefaultDictionaryForKey(std::string_view name);

    QVTEncryptedUserDefaults(const QVTEncryptedUserDefaults&) = delete;
    QVTEncryptedUserDefaults& operator=(const QVTEncryptedUserDefaults&) = delete;

private:
    QVTEncryptedUserDefaults(UserDefaults& defaults, QVTSettings& settings);

    enum class Checksum { OfCache, OfPersistentStore };

    std::optional<Value> secureObjectForKey(std::string_view key, QVTSettingsMode mode);
    void write(std::optional<Value> value, std::string_view key, QVTSettingsMode mode, Checksum checksum);
    void applyLogLevelSideEffects(std::string_view key, const std::optional<Value>& value);
    std::set<std::string> qvtKeysSet(QVTSettingsMode mode);
    Value::Dictionary getQVTUserDefaultsDomains(QVTSettingsMode mode);
    Value::Dictionary dictionaryRepresentationQVT(QVTSettingsMode mode);
    // Empties the cache when the store is in private mode (what leaving and
    // re-entering private mode does), for the persisted accessors.
    void emptyCacheIfPrivate();
    void endBatch();
    // Stores the local checksum of the cache when a write left it owed.
    void flushPendingChecksum();
    void notifyChange(std::string_view key, const std::optional<Value>& value);

    bool setQVTDefaultsInBatch();
    // True (and logged once) when another process holds the store.
    bool storeHeldElsewhere();

    UserDefaults& defaults_;
    QVTSettings& settings_;
    std::atomic<int> batchDepth_ { 0 };

    std::mutex processLockMutex_;
    std::unique_ptr<ExclusiveFileLock> processLock_;
    std::atomic<bool> heldElsewhere_ { false };
    std::atomic<bool> heldElsewhereLogged_ { false };

    mutable std::mutex lock_;
    bool private_ = false;
    Value::Dictionary privateUserDefaults_;
    Value::Dictionary cachedUserDefaults_;
    std::optional<Value> logLevel_;
    std::optional<QVTSettingsMode> pendingChecksum_;
    ChangeListener changeListener_;
};

}
