#pragma once

#include "platform/core/Data.h"

#include <compare>
#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lorvane {

// A point in time as seconds since 1970-01-01 00:00:00 UTC (fractions allowed).
struct Date {
    double secondsSince1970 = 0;
    auto operator<=>(const Date&) const = default;
};

// A property-list value: the stand-in for the platform's strings, numbers, data,
// dates, arrays, dictionaries and its null object. Value semantics: copies are deep.
//
// Boolean, integer and real are distinct kinds and stay distinct from the file
// to the store to the hash: `<integer>1</integer>` under a Boolean setting is an
// integer, and the browser exam key depends on that.
//
// Dictionary keys are UTF-8 text; the map orders them by bytes (code points).
// Writers that need another order (the XML property list sorts by UTF-16 code
// units) sort for themselves.
class Value {
public:
    enum class Kind { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value, std::less<>>;

    Value() = default;
    Value(bool value) : storage_(value) { }
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T value) : storage_(static_cast<int64_t>(value)) { }
    Value(double value) : storage_(value) { }
    Value(std::string value) : storage_(std::move(value)) { }
    Value(std::string_view value) : storage_(std::string(value)) { }
    Value(const char* value) : storage_(std::string(value)) { }
    Value(lorvane::Data value) : storage_(std::move(value)) { }
    Value(lorvane::Date value) : storage_(value) { }
    Value(Array value) : storage_(std::move(value)) { }
    Value(Dictionary value) : storage_(std::move(value)) { }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    // The kind's name as the property-list format spells it ("dict", "integer", ...; "null").
    std::string_view kindName() const;

    bool isNull() const { return kind() == Kind::Null; }
    bool isBoolean() const { return kind() == Kind::Boolean; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isReal() const { return kind() == Kind::Real; }
    // Boolean, integer or real: what the platform keeps in one number class.
    bool isNumber() const { return isBoolean() || isInteger() || isReal(); }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }

    // Exact accessors: the value must be of that kind (asserted).
    bool asBoolean() const;
    int64_t asInteger() const;
    double asReal() const;
    const std::string& asString() const;
    const lorvane::Data& asData() const;
    lorvane::Date asDate() const;
    const Array& asArray() const;
    Array& asArray();
    const Dictionary& asDictionary() const;
    Dictionary& asDictionary();

    // Lenient reads as the platform's number and string classes answer them:
    // numbers convert among themselves; strings parse a leading number
    // ("12abc" => 12, " 3.5" => 3.5; boolValue is true for a leading Y, y, T, t
    // or a non-zero digit); every other kind gives false / 0.
    bool boolValue() const;
    int64_t integerValue() const;
    double doubleValue() const;

    // Dictionary member lookup; null when this is not a dictionary or the key is absent.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    bool operator==(const Value& other) const;

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, lorvane::Data, lorvane::Date, Array, Dictionary>
        storage_;
};

}
