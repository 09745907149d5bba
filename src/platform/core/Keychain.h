#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Status codes of key-store operations, as the platform's keychain numbers
// them (callers and logs show them as numbers).
enum class KeychainStatus : int32_t {
    Success = 0,
    IO = -36, // the store file could not be written
    Param = -50, // an item or query the store cannot take
    DuplicateItem = -25299,
    ItemNotFound = -25300,
};

// Errors of the key store carry the status as their code in this domain.
inline constexpr std::string_view kKeychainErrorDomain = "NSOSStatusErrorDomain";

// Item classes and the attribute names of the key store's items.
namespace keychain {
inline constexpr std::string_view kClassGenericPassword = "genericPassword";
inline constexpr std::string_view kClassInternetPassword = "internetPassword";
inline constexpr std::string_view kClassCertificate = "certificate"; // value: the DER of an X.509 certificate
inline constexpr std::string_view kClassPrivateKey = "privateKey"; // value: a PKCS#8 private key (DER)

inline constexpr std::string_view kAttributeService = "service"; // string
inline constexpr std::string_view kAttributeGeneric = "generic"; // string (the generic attribute)
inline constexpr std::string_view kAttributeAccount = "account"; // string
inline constexpr std::string_view kAttributeInvisible = "invisible"; // Boolean
inline constexpr std::string_view kAttributeServer = "server"; // string
inline constexpr std::string_view kAttributeSynchronizable = "synchronizable"; // Boolean
inline constexpr std::string_view kAttributeIssuer = "issuer"; // data: a certificate's issuer name (DER)
inline constexpr std::string_view kAttributeSerialNumber = "serialNumber"; // data: a certificate's serial number
inline constexpr std::string_view kAttributePublicKeyHash = "publicKeyHash"; // data: a certificate's public-key hash
inline constexpr std::string_view kAttributeApplicationLabel = "applicationLabel"; // data: a key's public-key hash
inline constexpr std::string_view kAttributeLabel = "label"; // string: a name to show
}

// One item: its class, its attributes (names above; values are strings,
// Booleans, numbers or data) and its secret value bytes.
struct KeychainItem {
    std::string itemClass;
    Value::Dictionary attributes;
    SecureData valueData;
};

// Selects the items of one class whose attributes equal every attribute the
// query names; attributes the query leaves out match anything.
struct KeychainQuery {
    std::string itemClass;
    Value::Dictionary attributes;
};

// The key store: the stand-in for the user's keychain, holding generic and
// internet passwords, certificates and private keys (a certificate and the
// private key whose public-key hash it shares make an identity; the store
// itself does not look inside either). It is one XML property-list file, "items.plist", in a
// folder of its own ("keychain" in the data folder, or the folder given at
// construction) with mode 0700, the file with mode 0600, rewritten atomically
// at every change. Unix permissions are its only protection: the values
// (passwords and private keys alike) lie in the file unencrypted, readable by
// the user's own processes.
//
// Items are unique per class by their primary attributes: account, service
// and synchronizable for generic passwords; server, account and
// synchronizable for internet passwords (a missing synchronizable counts as
// false); issuer and serial number for certificates; the application label
// for private keys. Other classes are refused (Param).
//
// Every operation reads the file anew, so several instances (and a restart)
// see the same items. A missing file is an empty store. A damaged file (not
// readable, not a property list, items of the wrong shape) is moved aside to
// "items.plist.damaged", reported once to the problem reporter, and the store
// then behaves as empty; the next change writes a new file.
//
// Thread safety: any thread; the operations of one instance are serialised
// by its lock and block on disk I/O. The problem reporter runs on the thread
// of the operation that met the damage, under that lock: it must not call
// back into the store. Processes share a store: each change (read, change,
// write) holds an advisory lock of "items.plist.lock" beside the file, so
// that changes by several processes (the program and "lorvane settings")
// follow each other and none is lost.
class Keychain {
public:
    using ProblemReporter = std::function<void(const Error&)>;

    static constexpr std::string_view kFileName = "items.plist";

    // The user's store, in Paths::dataFolder() + "/keychain" (looked up at
    // every operation, so a test's Paths root applies).
    static Keychain& defaultKeychain();

    // A store in `folder`; without a folder, in the data folder as above.
    explicit Keychain(std::optional<std::string> folder = std::nullopt);

    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    // The file the store uses now.
    std::string path() const;

    // Adds the item. DuplicateItem when an item with the same primary
    // attributes exists; Param for an unknown class; IO when the file cannot
    // be written (nothing is added then).
    [[nodiscard]] KeychainStatus add(const KeychainItem& item, Error* error);
    // Adds all the items or none: DuplicateItem when one of them matches an
    // existing item or another of them by its primary attributes.
    [[nodiscard]] KeychainStatus addItems(std::span<const KeychainItem> items, Error* error);

    // Replaces the value bytes of every matching item; ItemNotFound when none
    // matches.
    [[nodiscard]] KeychainStatus updateValue(const KeychainQuery& query, std::span<const uint8_t> value, Error* error);

    // The first matching item (in the order the items were added), or every
    // matching item; ItemNotFound when none matches.
    [[nodiscard]] KeychainStatus copyFirstMatching(const KeychainQuery& query, KeychainItem* item, Error* error);
    [[nodiscard]] KeychainStatus copyAllMatching(const KeychainQuery& query, std::vector<KeychainItem>* items,
        Error* error);

    // Deletes every matching item; ItemNotFound when none matches.
    [[nodiscard]] KeychainStatus remove(const KeychainQuery& query, Error* error);
    // Deletes every item that matches any of the queries, in one change;
    // ItemNotFound when none matches.
    [[nodiscard]] KeychainStatus removeItems(std::span<const KeychainQuery> queries, Error* error);

    // Sets the reporter of damaged store files unless one is set already;
    // a damage met before any reporter was set is reported at once.
    void installProblemReporterIfNone(ProblemReporter reporter);

    // The Error for a status, e.g. ItemNotFound => code -25300, "The
    // specified item could not be found in the keychain."
    static Error errorForStatus(KeychainStatus status);

private:
    struct Items;

    Items loadLocked();
    [[nodiscard]] KeychainStatus saveLocked(const Items& items, Error* error);
    void reportLocked(const Error& damage);

    const std::optional<std::string> folder_;
    mutable std::mutex lock_;
    ProblemReporter reporter_;
    std::vector<Error> unreported_;
};

}
