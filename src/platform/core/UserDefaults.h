#pragma once

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The per-application preferences store: the stand-in for the platform's
// user defaults. Values are property-list Values under text keys.
//
// Domains, searched in this order by objectForKey():
//   1. the application domain: persistent, one XML property-list file named
//      after the domain ("<domain>.plist") in Paths::userConfigFolder();
//      setObject() and removeObjectForKey() change only this domain;
//   2. suites: other domains added with addSuiteNamed(), read from their
//      files in the same folder, in the order they were added;
//   3. the registration domain: in memory only (registerDefaults()).
//
// Suites are read from their files at every look-up, so that changes made
// with setPreferencesValue() show at once. Changes to the application domain
// live in memory until synchronize() writes the file (atomically, mode 0600, folder 0700). The file is read on
// first use; a damaged file (unreadable, not a property list, no dictionary)
// is moved aside to "<domain>.plist.damaged", reported once to the problem
// reporter, and the domain starts empty.
//
// Other applications' domains are reached by name with preferencesValue()
// and setPreferencesValue(): each is a file "<domain>.plist" in the same
// folder. A domain name must be a plain file name (no "/", not starting with
// ".", not empty); other names are refused.
//
// Thread safety: any thread; each instance serialises its calls with a lock.
// The problem reporter runs on the calling thread under that lock and must
// not call back into the instance. Reads and synchronize() block on disk I/O.
class UserDefaults {
public:
    using ProblemReporter = std::function<void(const Error&)>;

    static constexpr std::string_view kRegistrationDomain = "NSRegistrationDomain";

    // The program's store, whose application domain is the bundle identifier.
    static UserDefaults& standardUserDefaults();

    explicit UserDefaults(std::string domain);

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The file of the application domain, as the folders are now.
    std::string path() const;

    std::optional<Value> objectForKey(std::string_view key);
    void setObject(Value value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Writes the application domain when it changed since the last write. On failure the changes stay in memory (a later
    // call tries again) and the Error says why.
    [[nodiscard]] bool synchronize(Error* error);

    // Adds to the registration domain (later calls win).
    void registerDefaults(const Value::Dictionary& defaults);

    // Adds a domain to the search list; the registration domain and the
    // application domain are in it already and are not added twice.
    void addSuiteNamed(std::string_view domain);

    // Every key of the search list with the value objectForKey() gives.
    Value::Dictionary dictionaryRepresentation();

    // Sets the reporter of damaged files; a damage met before is reported at once.
    void setProblemReporter(ProblemReporter reporter);

    // Forgets everything held in memory (changes not yet written, suites,
    // registration domain) as a new process would; the next call reads the
    // file again. The problem reporter stays.
    void resetForTesting();

    // Another application's preferences.
    static bool isValidDomainName(std::string_view domain);
    static std::optional<Value> preferencesValue(std::string_view key, std::string_view domain);
    // Sets (or, with nullopt, removes) the key in the domain's file and writes it.
    [[nodiscard]] static bool setPreferencesValue(
        std::string_view key, std::optional<Value> value, std::string_view domain, Error* error);

private:
    void loadLocked();
    void reportLocked(const Error& damage);

    const std::string domain_;
    std::mutex lock_;
    bool loaded_ = false;
    bool dirty_ = false;
    Value::Dictionary application_;
    std::vector<std::string> suites_;
    Value::Dictionary registration_;
    ProblemReporter reporter_;
    std::vector<Error> unreported_;
};

}
