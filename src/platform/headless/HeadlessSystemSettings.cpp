#include "platform/headless/HeadlessSystemSettings.h"

namespace lorvane {
namespace {

// Booleans as YES and NO, strings as they are, other values by their kind.
std::string describe(const Value& value)
{
    if (value.isBoolean())
        return value.asBoolean() ? "YES" : "NO";
    if (value.isString())
        return value.asString();
    if (value.isDictionary()) {
        std::string text = "{";
        for (const auto& [key, member] : value.asDictionary())
            text += (text.size() > 1 ? ", " : "") + key + ": " + describe(member);
        return text + "}";
    }
    return "(value)";
}

}

std::optional<Value> HeadlessSystemSettings::value(std::string_view domain, std::string_view key, Error* error)
{
    if (unsupported_.contains(std::string(domain))) {
        setError(error, Error::make(std::string(kErrorDomain), kUnsupported, "unsupported"));
        return std::nullopt;
    }
    return current(domain, key);
}

bool HeadlessSystemSettings::setValue(
    const std::optional<Value>& value, std::string_view domain, std::string_view key, Error* error)
{
    if (unsupported_.contains(std::string(domain))) {
        setError(error, Error::make(std::string(kErrorDomain), kUnsupported, "unsupported"));
        return false;
    }
    writes_.push_back(std::string(domain) + " " + std::string(key) + " = " + (value ? describe(*value) : "removed"));
    preset(domain, key, value);
    return true;
}

void HeadlessSystemSettings::preset(std::string_view domain, std::string_view key, std::optional<Value> value)
{
    auto name = std::make_pair(std::string(domain), std::string(key));
    if (value)
        values_[name] = std::move(*value);
    else
        values_.erase(name);
}

std::optional<Value> HeadlessSystemSettings::current(std::string_view domain, std::string_view key) const
{
    auto found = values_.find(std::make_pair(std::string(domain), std::string(key)));
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

void HeadlessSystemSettings::setUnsupported(std::string_view domain)
{
    unsupported_.insert(std::string(domain));
}

}
