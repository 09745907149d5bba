#include "platform/core/Value.h"

#include "platform/core/Assert.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace lorvane {

std::string_view Value::kindName() const
{
    switch (kind()) {
    case Kind::Null:
        return "null";
    case Kind::Boolean:
        return "boolean";
    case Kind::Integer:
        return "integer";
    case Kind::Real:
        return "real";
    case Kind::String:
        return "string";
    case Kind::Data:
        return "data";
    case Kind::Date:
        return "date";
    case Kind::Array:
        return "array";
    case Kind::Dictionary:
        return "dict";
    }
    return "unknown";
}

bool Value::asBoolean() const
{
    LORVANE_ASSERT(isBoolean());
    return std::get<bool>(storage_);
}

int64_t Value::asInteger() const
{
    LORVANE_ASSERT(isInteger());
    return std::get<int64_t>(storage_);
}

double Value::asReal() const
{
    LORVANE_ASSERT(isReal());
    return std::get<double>(storage_);
}

const std::string& Value::asString() const
{
    LORVANE_ASSERT(isString());
    return std::get<std::string>(storage_);
}

const lorvane::Data& Value::asData() const
{
    LORVANE_ASSERT(isData());
    return std::get<lorvane::Data>(storage_);
}

lorvane::Date Value::asDate() const
{
    LORVANE_ASSERT(isDate());
    return std::get<lorvane::Date>(storage_);
}

const Value::Array& Value::asArray() const
{
    LORVANE_ASSERT(isArray());
    return std::get<Array>(storage_);
}

Value::Array& Value::asArray()
{
    LORVANE_ASSERT(isArray());
    return std::get<Array>(storage_);
}

const Value::Dictionary& Value::asDictionary() const
{
    LORVANE_ASSERT(isDictionary());
    return std::get<Dictionary>(storage_);
}

Value::Dictionary& Value::asDictionary()
{
    LORVANE_ASSERT(isDictionary());
    return std::get<Dictionary>(storage_);
}

namespace {

// The platform's string-to-number reads skip leading white space and take the
// longest numeric prefix; no prefix reads as 0.
double leadingDouble(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    if (end == begin || std::isnan(value))
        return 0;
    return value;
}

int64_t clampToInteger(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775807.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

}

bool Value::boolValue() const
{
    switch (kind()) {
    case Kind::Boolean:
        return asBoolean();
    case Kind::Integer:
        return asInteger() != 0;
    case Kind::Real:
        return asReal() != 0;
    case Kind::String: {
        const std::string& text = asString();
        size_t i = 0;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        while (i < text.size() && text[i] == '0')
            ++i;
        if (i == text.size())
            return false;
        char c = text[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default:
        return false;
    }
}

int64_t Value::integerValue() const
{
    switch (kind()) {
    case Kind::Boolean:
        return asBoolean() ? 1 : 0;
    case Kind::Integer:
        return asInteger();
    case Kind::Real:
        return clampToInteger(asReal());
    case Kind::String:
        return clampToInteger(leadingDouble(asString()));
    default:
        return 0;
    }
}

double Value::doubleValue() const
{
    switch (kind()) {
    case Kind::Boolean:
        return asBoolean() ? 1 : 0;
    case Kind::Integer:
        return static_cast<double>(asInteger());
    case Kind::Real:
        return asReal();
    case Kind::String:
        return leadingDouble(asString());
    default:
        return 0;
    }
}

const Value* Value::find(std::string_view key) const
{
    if (!isDictionary())
        return nullptr;
    const auto& dictionary = std::get<Dictionary>(storage_);
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key)
{
    if (!isDictionary())
        return nullptr;
    auto& dictionary = std::get<Dictionary>(storage_);
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

bool Value::operator==(const Value& other) const
{
    // Reals compare by value; NaN equals NaN so that a value round-tripped
    // through a file compares equal to itself.
    if (isReal() && other.isReal()) {
        double a = asReal();
        double b = other.asReal();
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    return storage_ == other.storage_;
}

}
