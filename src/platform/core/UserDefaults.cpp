#include "platform/core/UserDefaults.h"

#include "platform/core/BuildInfo.h"
#include "platform/core/Files.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyListFile.h"

#include <algorithm>
#include <cerrno>

namespace lorvane {

namespace {

std::string domainPath(std::string_view domain)
{
    return Paths::userConfigFolder() + "/" + std::string(domain) + ".plist";
}

// Another application's domain as its file holds it now; a damaged file is
// left alone (it is not ours) and reads as empty.
Value::Dictionary readDomain(std::string_view domain)
{
    return plistfile::load(domainPath(domain), plistfile::OnDamage::Leave).contents;
}

Error invalidDomain(std::string_view domain)
{
    return files::makeFileError("Not a preferences domain name.", EINVAL, domain);
}

}

// static
UserDefaults& UserDefaults::standardUserDefaults()
{
    static UserDefaults defaults(buildinfo::kBundleIdentifier);
    return defaults;
}

UserDefaults::UserDefaults(std::string domain)
    : domain_(std::move(domain))
{
}

// static
bool UserDefaults::isValidDomainName(std::string_view domain)
{
    return !domain.empty() && domain.front() != '.' && domain.find('/') == std::string_view::npos
        && domain.find('\0') == std::string_view::npos;
}

std::string UserDefaults::path() const { return domainPath(domain_); }

void UserDefaults::reportLocked(const Error& damage)
{
    if (reporter_)
        reporter_(damage);
    else
        unreported_.push_back(damage);
}

void UserDefaults::loadLocked()
{
    if (loaded_)
        return;
    loaded_ = true;
    plistfile::LoadResult result = plistfile::load(path());
    if (result.damage)
        reportLocked(*result.damage);
    application_ = std::move(result.contents);
}

void UserDefaults::setProblemReporter(ProblemReporter reporter)
{
    std::lock_guard guard(lock_);
    reporter_ = std::move(reporter);
    if (!reporter_)
        return;
    for (const auto& damage : unreported_)
        reporter_(damage);
    unreported_.clear();
}

std::optional<Value> UserDefaults::objectForKey(std::string_view key)
{
    std::lock_guard guard(lock_);
    loadLocked();
    if (auto found = application_.find(key); found != application_.end())
        return found->second;
    for (const auto& suite : suites_) {
        Value::Dictionary contents = readDomain(suite);
        if (auto found = contents.find(key); found != contents.end())
            return found->second;
    }
    if (auto found = registration_.find(key); found != registration_.end())
        return found->second;
    return std::nullopt;
}

void UserDefaults::setObject(Value value, std::string_view key)
{
    std::lock_guard guard(lock_);
    loadLocked();
    application_.insert_or_assign(std::string(key), std::move(value));
    dirty_ = true;
}

void UserDefaults::removeObjectForKey(std::string_view key)
{
    std::lock_guard guard(lock_);
    loadLocked();
    if (auto found = application_.find(key); found != application_.end()) {
        application_.erase(found);
        dirty_ = true;
    }
}

bool UserDefaults::synchronize(Error* error)
{
    std::lock_guard guard(lock_);
    loadLocked();
    if (!dirty_)
        return true;
    if (!plistfile::save(path(), application_, error))
        return false;
    dirty_ = false;
    return true;
}

void UserDefaults::registerDefaults(const Value::Dictionary& defaults)
{
    std::lock_guard guard(lock_);
    for (const auto& [key, value] : defaults)
        registration_.insert_or_assign(key, value);
}

void UserDefaults::addSuiteNamed(std::string_view domain)
{
    if (!isValidDomainName(domain) || domain == domain_ || domain == kRegistrationDomain)
        return;
    std::lock_guard guard(lock_);
    if (std::find(suites_.begin(), suites_.end(), domain) == suites_.end())
        suites_.emplace_back(domain);
}

Value::Dictionary UserDefaults::dictionaryRepresentation()
{
    std::lock_guard guard(lock_);
    loadLocked();
    // Lowest priority first; later domains overwrite.
    Value::Dictionary all = registration_;
    for (auto suite = suites_.rbegin(); suite != suites_.rend(); ++suite) {
        for (auto& [key, value] : readDomain(*suite))
            all.insert_or_assign(key, std::move(value));
    }
    for (const auto& [key, value] : application_)
        all.insert_or_assign(key, value);
    return all;
}

void UserDefaults::resetForTesting()
{
    std::lock_guard guard(lock_);
    loaded_ = false;
    dirty_ = false;
    application_.clear();
    suites_.clear();
    registration_.clear();
    unreported_.clear();
}

// static
std::optional<Value> UserDefaults::preferencesValue(std::string_view key, std::string_view domain)
{
    if (!isValidDomainName(domain))
        return std::nullopt;
    Value::Dictionary contents = readDomain(domain);
    if (auto found = contents.find(key); found != contents.end())
        return found->second;
    return std::nullopt;
}

// static
bool UserDefaults::setPreferencesValue(
    std::string_view key, std::optional<Value> value, std::string_view domain, Error* error)
{
    if (!isValidDomainName(domain)) {
        setError(error, invalidDomain(domain));
        return false;
    }
    const std::string file = domainPath(domain);
    plistfile::LoadResult loaded = plistfile::load(file, plistfile::OnDamage::Leave);
    if (loaded.damage) {
        // Never overwrite a file that could not be read: it is not ours.
        setError(error, *loaded.damage);
        return false;
    }
    if (value)
        loaded.contents.insert_or_assign(std::string(key), std::move(*value));
    else
        loaded.contents.erase(std::string(key));
    return plistfile::save(file, loaded.contents, error);
}

}
