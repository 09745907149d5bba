#include "platform/core/PropertyListFile.h"

#include "platform/core/AtomicFileWriter.h"
#include "platform/core/Files.h"
#include "platform/core/PropertyList.h"

#include <cerrno>
#include <cstdio>

namespace lorvane::plistfile {

namespace {

constexpr uint32_t kFolderMode = 0700;
constexpr uint32_t kFileMode = 0600;

Error damageReport(const std::string& path, Error cause, std::string_view note)
{
    Error damage = Error::make(std::string(kFileErrorDomain), cause.domain == kFileErrorDomain ? cause.code : EINVAL,
        "The file is damaged; its contents are ignored.",
        path + ": " + cause.localizedDescription + std::string(note));
    damage.withUnderlying(std::move(cause));
    return damage;
}

}

Error setAside(const std::string& path, Error cause)
{
    const std::string aside = path + ".damaged";
    bool moved = std::rename(path.c_str(), aside.c_str()) == 0;
    return damageReport(path, std::move(cause), moved ? "; kept as " + aside : "; it could not be moved aside");
}

LoadResult load(const std::string& path, OnDamage onDamage, size_t maxBytes)
{
    auto report = [&](Error cause) {
        return onDamage == OnDamage::SetAside ? setAside(path, std::move(cause))
                                              : damageReport(path, std::move(cause), "");
    };
    LoadResult result;
    Error error;
    std::optional<Data> bytes = files::readFile(path, maxBytes, &error);
    if (!bytes) {
        if (error.domain == kFileErrorDomain && error.code == ENOENT)
            return result;
        result.damage = report(std::move(error));
        return result;
    }
    std::optional<Value> root = plist::readXml(*bytes, &error);
    secureZero(*bytes);
    if (!root) {
        result.damage = report(std::move(error));
        return result;
    }
    if (!root->isDictionary()) {
        std::string kind(plist::kindWithArticle(*root));
        wipe(*root);
        result.damage = report(
            Error::make(std::string(plist::kErrorDomain), static_cast<int64_t>(plist::ErrorCode::Malformed),
                "The property list holds " + kind + ", not a dictionary."));
        return result;
    }
    result.contents = std::move(root->asDictionary());
    return result;
}

bool save(const std::string& path, const Value::Dictionary& contents, Error* error)
{
    std::optional<Data> bytes = plist::writeXml(Value(contents), error);
    if (!bytes)
        return false;
    bool saved = files::createDirectories(files::folderOf(path), kFolderMode, error)
        && AtomicFileWriter::writeFile(path, *bytes, kFileMode, error);
    secureZero(*bytes);
    return saved;
}

void wipe(Value& value)
{
    // The strings and data inside a Value are not const objects; the const
    // accessors are all Value offers for them.
    switch (value.kind()) {
    case Value::Kind::String: {
        auto& text = const_cast<std::string&>(value.asString());
        secureZero(text.data(), text.size());
        break;
    }
    case Value::Kind::Data:
        secureZero(const_cast<Data&>(value.asData()));
        break;
    case Value::Kind::Array:
        for (auto& element : value.asArray())
            wipe(element);
        break;
    case Value::Kind::Dictionary:
        for (auto& [key, element] : value.asDictionary())
            wipe(element);
        break;
    default:
        break;
    }
}

}
