#include "platform/core/Keychain.h"

#include "platform/core/ExclusiveFileLock.h"
#include "platform/core/Files.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyListFile.h"

#include <algorithm>
#include <array>

namespace lorvane {

namespace {

constexpr std::string_view kItemsKey = "items";
constexpr std::string_view kClassKey = "class";
constexpr std::string_view kAttributesKey = "attributes";
constexpr std::string_view kValueDataKey = "valueData";

using namespace keychain;

// The attributes that make an item unique within its class; nullopt for a
// class the store does not keep.
std::optional<std::span<const std::string_view>> primaryAttributes(std::string_view itemClass)
{
    static constexpr std::array<std::string_view, 3> kGeneric { kAttributeAccount, kAttributeService,
        kAttributeSynchronizable };
    static constexpr std::array<std::string_view, 3> kInternet { kAttributeServer, kAttributeAccount,
        kAttributeSynchronizable };
    static constexpr std::array<std::string_view, 2> kCertificate { kAttributeIssuer, kAttributeSerialNumber };
    static constexpr std::array<std::string_view, 1> kPrivateKey { kAttributeApplicationLabel };
    if (itemClass == kClassGenericPassword)
        return kGeneric;
    if (itemClass == kClassInternetPassword)
        return kInternet;
    if (itemClass == kClassCertificate)
        return kCertificate;
    if (itemClass == kClassPrivateKey)
        return kPrivateKey;
    return std::nullopt;
}

// An attribute as the uniqueness rule compares it: a missing synchronizable
// flag is false.
Value primaryValue(const KeychainItem& item, std::string_view attribute)
{
    if (auto found = item.attributes.find(attribute); found != item.attributes.end())
        return found->second;
    if (attribute == kAttributeSynchronizable)
        return Value(false);
    return Value();
}

bool sameItem(const KeychainItem& a, const KeychainItem& b)
{
    if (a.itemClass != b.itemClass)
        return false;
    const auto attributes = *primaryAttributes(a.itemClass);
    return std::all_of(attributes.begin(), attributes.end(),
        [&](std::string_view attribute) { return primaryValue(a, attribute) == primaryValue(b, attribute); });
}

bool matches(const KeychainItem& item, const KeychainQuery& query)
{
    if (item.itemClass != query.itemClass)
        return false;
    for (const auto& [name, wanted] : query.attributes) {
        auto found = item.attributes.find(name);
        if (found == item.attributes.end() || !(found->second == wanted))
            return false;
    }
    return true;
}

// The item a stored entry describes, or nullopt when the entry has the wrong shape.
std::optional<KeychainItem> itemFromEntry(const Value& entry)
{
    const Value* itemClass = entry.find(kClassKey);
    const Value* attributes = entry.find(kAttributesKey);
    const Value* valueData = entry.find(kValueDataKey);
    if (!itemClass || !itemClass->isString() || !primaryAttributes(itemClass->asString()) || !attributes
        || !attributes->isDictionary() || !valueData || !valueData->isData())
        return std::nullopt;
    const Data& bytes = valueData->asData();
    return KeychainItem { itemClass->asString(), attributes->asDictionary(), SecureData(bytes.begin(), bytes.end()) };
}

Value entryFromItem(const KeychainItem& item)
{
    return Value(Value::Dictionary {
        { std::string(kClassKey), Value(item.itemClass) },
        { std::string(kAttributesKey), Value(item.attributes) },
        { std::string(kValueDataKey), Value(Data(item.valueData.begin(), item.valueData.end())) },
    });
}

KeychainStatus fail(KeychainStatus status, Error* error)
{
    setError(error, Keychain::errorForStatus(status));
    return status;
}

// Changes of one store by several processes (the program and the settings
// command) go one after the other: each reads, changes and writes the file
// holding the lock of "<file>.lock" beside it. Where the lock cannot be had
// (a folder that cannot be made or written), the change goes on without it;
// its write then fails the same way.
std::unique_ptr<ExclusiveFileLock> lockForChange(const std::string& file)
{
    Error ignored;
    if (!files::createDirectories(files::folderOf(file), 0700, &ignored))
        return nullptr;
    return ExclusiveFileLock::lock(file + ".lock", &ignored);
}

}

struct Keychain::Items {
    std::vector<KeychainItem> list;
};

// static
Keychain& Keychain::defaultKeychain()
{
    static Keychain keychain;
    return keychain;
}

Keychain::Keychain(std::optional<std::string> folder)
    : folder_(std::move(folder))
{
}

std::string Keychain::path() const
{
    return (folder_ ? *folder_ : Paths::dataFolder() + "/keychain") + "/" + std::string(kFileName);
}

// static
Error Keychain::errorForStatus(KeychainStatus status)
{
    std::string description;
    switch (status) {
    case KeychainStatus::Success:
        description = "No error.";
        break;
    case KeychainStatus::IO:
        description = "The key store file could not be written.";
        break;
    case KeychainStatus::Param:
        description = "One or more parameters passed to a function were not valid.";
        break;
    case KeychainStatus::DuplicateItem:
        description = "The specified item already exists in the keychain.";
        break;
    case KeychainStatus::ItemNotFound:
        description = "The specified item could not be found in the keychain.";
        break;
    }
    return Error::make(std::string(kKeychainErrorDomain), static_cast<int64_t>(status), std::move(description));
}

void Keychain::installProblemReporterIfNone(ProblemReporter reporter)
{
    std::lock_guard guard(lock_);
    if (reporter_)
        return;
    reporter_ = std::move(reporter);
    for (const auto& damage : unreported_)
        reporter_(damage);
    unreported_.clear();
}

void Keychain::reportLocked(const Error& damage)
{
    if (reporter_)
        reporter_(damage);
    else
        unreported_.push_back(damage);
}

Keychain::Items Keychain::loadLocked()
{
    const std::string file = path();
    plistfile::LoadResult loaded = plistfile::load(file);
    Items items;
    if (loaded.damage) {
        reportLocked(*loaded.damage);
        return items;
    }
    Value root(std::move(loaded.contents));
    if (root.asDictionary().empty())
        return items;
    const Value* entries = root.find(kItemsKey);
    bool wellFormed = entries && entries->isArray();
    if (wellFormed) {
        for (const auto& entry : entries->asArray()) {
            std::optional<KeychainItem> item = itemFromEntry(entry);
            if (!item) {
                wellFormed = false;
                break;
            }
            items.list.push_back(std::move(*item));
        }
    }
    plistfile::wipe(root);
    if (!wellFormed) {
        items.list.clear();
        reportLocked(plistfile::setAside(file,
            Error::make(std::string(kKeychainErrorDomain), static_cast<int64_t>(KeychainStatus::Param),
                "The key store holds entries it does not know.")));
    }
    return items;
}

KeychainStatus Keychain::saveLocked(const Items& items, Error* error)
{
    Value::Array entries;
    entries.reserve(items.list.size());
    for (const auto& item : items.list)
        entries.push_back(entryFromItem(item));
    Value root(Value::Dictionary { { std::string(kItemsKey), Value(std::move(entries)) } });
    Error cause;
    bool saved = plistfile::save(path(), root.asDictionary(), &cause);
    plistfile::wipe(root);
    if (saved)
        return KeychainStatus::Success;
    Error failure = errorForStatus(KeychainStatus::IO);
    failure.withUnderlying(std::move(cause));
    setError(error, std::move(failure));
    return KeychainStatus::IO;
}

KeychainStatus Keychain::add(const KeychainItem& item, Error* error)
{
    return addItems(std::span(&item, 1), error);
}

KeychainStatus Keychain::addItems(std::span<const KeychainItem> added, Error* error)
{
    if (std::any_of(
            added.begin(), added.end(), [](const KeychainItem& item) { return !primaryAttributes(item.itemClass); }))
        return fail(KeychainStatus::Param, error);
    std::lock_guard guard(lock_);
    const auto changing = lockForChange(path());
    Items items = loadLocked();
    const size_t existing = items.list.size();
    for (const auto& item : added) {
        // Each new item is checked against the stored ones and the new ones before it.
        if (std::any_of(
                items.list.begin(), items.list.end(), [&](const KeychainItem& other) { return sameItem(other, item); }))
            return fail(KeychainStatus::DuplicateItem, error);
        items.list.push_back(item);
    }
    if (items.list.size() == existing)
        return KeychainStatus::Success;
    return saveLocked(items, error);
}

KeychainStatus Keychain::updateValue(const KeychainQuery& query, std::span<const uint8_t> value, Error* error)
{
    std::lock_guard guard(lock_);
    const auto changing = lockForChange(path());
    Items items = loadLocked();
    bool found = false;
    for (auto& item : items.list) {
        if (matches(item, query)) {
            item.valueData.assign(value.begin(), value.end());
            found = true;
        }
    }
    if (!found)
        return fail(KeychainStatus::ItemNotFound, error);
    return saveLocked(items, error);
}

KeychainStatus Keychain::copyFirstMatching(const KeychainQuery& query, KeychainItem* item, Error* error)
{
    std::lock_guard guard(lock_);
    Items items = loadLocked();
    for (auto& candidate : items.list) {
        if (matches(candidate, query)) {
            if (item)
                *item = std::move(candidate);
            return KeychainStatus::Success;
        }
    }
    return fail(KeychainStatus::ItemNotFound, error);
}

KeychainStatus Keychain::copyAllMatching(const KeychainQuery& query, std::vector<KeychainItem>* result, Error* error)
{
    std::lock_guard guard(lock_);
    Items items = loadLocked();
    std::vector<KeychainItem> found;
    for (auto& candidate : items.list) {
        if (matches(candidate, query))
            found.push_back(std::move(candidate));
    }
    if (found.empty())
        return fail(KeychainStatus::ItemNotFound, error);
    if (result)
        *result = std::move(found);
    return KeychainStatus::Success;
}

KeychainStatus Keychain::remove(const KeychainQuery& query, Error* error)
{
    return removeItems(std::span(&query, 1), error);
}

KeychainStatus Keychain::removeItems(std::span<const KeychainQuery> queries, Error* error)
{
    std::lock_guard guard(lock_);
    const auto changing = lockForChange(path());
    Items items = loadLocked();
    auto kept = std::remove_if(items.list.begin(), items.list.end(), [&](const KeychainItem& item) {
        return std::any_of(
            queries.begin(), queries.end(), [&](const KeychainQuery& query) { return matches(item, query); });
    });
    if (kept == items.list.end())
        return fail(KeychainStatus::ItemNotFound, error);
    items.list.erase(kept, items.list.end());
    return saveLocked(items, error);
}

}
