#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "settings/QVTConfigFileCredentials.h"
#include "settings/QVTConfigUIDelegate.h"
#include "settings/QVTKeychainManagerDelegate.h"
#include "settings/QVTSettings.h"
#include "settings/RNCryptor.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The most a settings file may hold, wherever it comes from (opened for an
// exam or in the preferences window, handed over by a later start,
// downloaded, a settings link's answer, the client settings file): the
// reader refuses a larger one, and the preferences window writes none.
inline constexpr size_t kMaximumSettingsFileLength = 16 * 1024 * 1024;

// Reads settings files into the settings store and writes the current
// settings as settings files.
//
// A settings file is peeled layer by layer:
//   1. an optional outer gzip layer (inflated with the output capped at
//      NSDataZIPExtension::kMaxInflatedLength; data that does not inflate is
//      taken as it is);
//   2. a four-byte prefix:
//      "pkhs" + the 20-byte public-key hash of an identity + the RSA
//             encryption of an inner layer with its own prefix ("pswd",
//             "pwcc", "plnd" or "<?xm");
//      "pswd" + an encrypted-data envelope under the exam password as typed;
//      "pwcc" + an envelope under a password hash (lower-case SHA-256 hex of
//             the settings password, or the client's administrator password
//             hash, or the empty string);
//      "plnd" + the compressed property list, unencrypted;
//      "<?xm" the property list itself (the XML's own first bytes);
//   3. the envelope's plaintext (or the "plnd" layer) is the gzip of the
//      property list (XML, or binary: "bplist00"), inflated with the same cap;
//   4. the property list's root is a dictionary of settings under their plain
//      names.
// Data longer than kMaximumSettingsFileLength is refused before any of this.
// Every value must have the kind of its default, at every level (list
// entries against their item templates), before anything is stored: a file
// that fails any step leaves the settings store exactly as it was. A file
// whose purpose ("qvtConfigPurpose") is configuring the client (or that the
// caller forces to) replaces the persistent client settings; any other file
// becomes the in-memory settings of an exam.
//
// Every read ends in exactly one call of its callback: null when the settings
// were stored, else an error of kQVTSettingsErrorDomain (QVTSettingsError.h).
// Passwords are asked through the delegate (QVTConfigUIDelegate): five
// attempts for each password. While a read waits for its callback, a second
// read on the same object is refused with kQVTSettingsErrorReaderBusy.
//
// Threads: main thread only. The delegate is borrowed and must outlive the
// reader; the reader must live until the callback of a read it started has
// been called (the callback may destroy it). The settings store, the cryptor
// and the user's key store are the program's shared ones.
class QVTConfigFileManager {
public:
    using Callback = std::function<void(const Error* error)>;

    // The file purposes of "qvtConfigPurpose".
    static constexpr uint64_t kPurposeStartingExam = 0;
    static constexpr uint64_t kPurposeConfiguringClient = 1;
    static constexpr uint64_t kPurposePlainXML = 2;

    // The error of a settings file longer than kMaximumSettingsFileLength,
    // for the reader and for whoever reads such a file from disk first.
    static Error tooLargeError();

    QVTConfigFileManager();
    virtual ~QVTConfigFileManager();
    QVTConfigFileManager(const QVTConfigFileManager&) = delete;
    QVTConfigFileManager& operator=(const QVTConfigFileManager&) = delete;

    void setDelegate(QVTConfigUIDelegate* delegate) { delegate_ = delegate; }
    QVTConfigUIDelegate* delegate() const { return delegate_; }

    // Reading -------------------------------------------------------------------
    // Reads and stores one settings file. forEditing: the preferences window
    // opens the file to edit it (stored as exam settings unless forced; the
    // remembered credentials are tried first; the file's own administrator
    // password is demanded when it differs from the client's).
    // forceConfiguringClient: stored as client settings whatever the file
    // says. showReconfiguredAlert: passed on to the delegate once the client
    // was configured.
    void storeNewQVTSettings(
        const Data& data, bool forEditing, bool forceConfiguringClient, bool showReconfiguredAlert, Callback callback);
    // The same with showReconfiguredAlert true.
    void storeNewQVTSettings(const Data& data, bool forEditing, bool forceConfiguringClient, Callback callback);
    // The same with forceConfiguringClient false and showReconfiguredAlert true.
    void storeNewQVTSettings(const Data& data, bool forEditing, Callback callback);
    // Whether a read waits for its callback.
    bool isReading() const { return reading_; }

    // Reads the delegate's client settings file, when it has one, as client
    // settings and tells the delegate the outcome
    // (reconfigureClientWithQvtClientSettingsCallback), also when the file
    // is there but cannot be read.
    void reconfigureClientWithQvtClientSettings();

    // The client's administrator password hash, or the empty string.
    std::string getHashedAdminPassword();

    // Asks the delegate up to five times for a password whose hash matches
    // `hashedPassword` (compared ignoring case; an empty entry matches only
    // an empty hash); the handler gets true on a match, false after a cancel
    // or the fifth miss.
    void promptPasswordForHashedPassword(const std::string& hashedPassword, const std::string& messageText,
        const std::string& title, QVTConfigUIDelegate::CompletionHandler completionHandler);

    // Stores settings (plain names) in the store's current mode: the
    // defaults, then the settings as the configuration key covers them, then
    // the configuration key and the keys it covers.
    void storeIntoUserDefaults(const Value::Dictionary& settings);

    // Whether every value has the kind of its default in `mode`, at every
    // level; error 201 when one does not.
    [[nodiscard]] static bool checkClassOfSettings(
        const Value::Dictionary& settings, QVTSettingsMode mode, Error* error);

    // Parses a property list whose root must be a dictionary; error 205.
    [[nodiscard]] static std::optional<Value::Dictionary> getPreferencesDictionaryFromConfigData(
        const Data& data, Error* error);
    // The same; when forEditing and the file's "hashedAdminPassword" differs
    // from the client's, that password is demanded first (refused: nullopt
    // and error 105 or 106).
    [[nodiscard]] std::optional<Value::Dictionary> getPreferencesDictionaryFromConfigData(
        const Data& data, bool forEditing, Error* error);

    // The credentials of the file open in the preferences window, set by the
    // preferences window before it hands the file over for editing.
    void setCurrentConfigPassword(SecureString password) { currentConfigPassword_ = std::move(password); }
    void setCurrentConfigPasswordIsHash(bool passwordIsHash) { currentConfigPasswordIsHash_ = passwordIsHash; }
    bool currentConfigPasswordIsHash() const { return currentConfigPasswordIsHash_; }
    void setCurrentConfigKeyHash(Data publicKeyHash) { currentConfigKeyHash_ = std::move(publicKeyHash); }

    // Writing -------------------------------------------------------------------
    // The current settings as a settings file for `purpose`, or nullopt when
    // nothing is to be written (the delegate refused unprotected settings, or
    // a step failed; logged):
    //   purpose 2: the XML property list;
    //   purpose 0: gzip("pswd" + envelope(gzip(XML), password));
    //   other purposes: gzip("pwcc" + envelope(gzip(XML), key)), the key being
    //     the password's lower-case SHA-256 hex, or the password itself when
    //     it is empty or passwordIsHash;
    //   purpose 0 without a password: with an identity gzip("plnd" +
    //     gzip(XML)) inside the identity layer; without one the XML when the
    //     delegate agrees (saveSettingsUnencrypted);
    //   with an identity the password layer is wrapped as gzip("pkhs" + key
    //     hash + RSA(layer)).
    // Files carry "originatorVersion" "QVT_iOS_<short version>_<build>".
    [[nodiscard]] std::optional<Data> encryptQVTSettingsWithPassword(
        std::string_view password, bool passwordIsHash, const KeychainIdentityRef& identity, uint64_t purpose);
    // The password layer: "pswd" or "pwcc" followed by the envelope.
    [[nodiscard]] std::optional<Data> encryptDataUsingPassword(
        const Data& data, std::string_view password, bool passwordIsHash, uint64_t purpose);
    // The identity layer: "pkhs", the 20-byte public-key hash of the
    // identity's certificate, then the RSA encryption of `data`.
    [[nodiscard]] std::optional<Data> encryptDataUsingIdentity(const Data& data, const KeychainIdentity& identity);

    // Key derivation of the envelopes (kRNCryptorAES256Settings unless a
    // test makes it cheaper).
    void setEnvelopeSettingsForTesting(const RNCryptorSettings& settings) { envelopeSettings_ = settings; }

private:
    // The steps of a read, in the order they may run.
    void examPasswordEntered(std::optional<SecureString> password);
    void decryptForConfiguringClient();
    void settingsPasswordEntered(std::optional<SecureString> password);
    void configureAfterDecryption(const Data& plaintext);
    void currentAdminPasswordEntered(std::optional<SecureString> password);
    void parseSettingsStartingExamForEditing(bool forEditing);
    void checkAndStore(Value::Dictionary settings);
    void storeDecryptedQVTSettings(Value::Dictionary settings);
    // The single exit of every read.
    void storeNewQVTSettingsSuccessful(const Error* error);

    [[nodiscard]] std::optional<Data> decryptDataWithPublicKeyHashPrefix(const Data& layer, Error* error);
    [[nodiscard]] bool askForPasswordAndCompareToHashedPassword(const std::string& hashedPassword, Error* error);
    void checkEnteredPassword(std::optional<SecureString> password, const std::string& hashedPassword,
        const std::string& messageText, const std::string& title, int64_t attempts,
        QVTConfigUIDelegate::CompletionHandler completionHandler);
    // The envelope's plaintext under `password`; nullopt for any failure or
    // an empty plaintext.
    std::optional<Data> decryptEnvelope(std::string_view password) const;
    bool configuresClient(const Value::Dictionary& settings) const;
    void clearCurrentConfigCredentials();

    QVTConfigUIDelegate* delegate_ = nullptr;
    RNCryptorSettings envelopeSettings_ = kRNCryptorAES256Settings;

    // The read in progress.
    bool reading_ = false;
    Data encryptedQVTData_;
    Value::Dictionary parsedQVTPreferencesDict_;
    int64_t attempts_ = 0;
    bool storeSettingsForEditing_ = false;
    bool storeSettingsForceConfiguringClient_ = false;
    bool storeShowReconfiguredAlert_ = false;
    Callback storeSettingsCallback_;
    QVTConfigFileCredentials qvtFileCredentials_;

    // The file open in the preferences window.
    SecureString currentConfigPassword_;
    bool currentConfigPasswordIsHash_ = false;
    Data currentConfigKeyHash_;
};

}
