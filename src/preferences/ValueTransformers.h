#pragma once

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// Converts a setting's value for its control and, where allowed, back. A
// missing value is nullopt. A value of a kind the transformer does not take
// gives nullopt and an error of kValueTransformerErrorDomain ("Value (string)
// is not member of class NSNumber.") instead of a value: the control then
// shows nothing and the setting keeps its value.
//
// Threads: any; transformers hold no state. The registry is filled once at
// start (registerPreferencesValueTransformers) and only read afterwards.
class ValueTransformer {
public:
    static constexpr std::string_view kValueTransformerErrorDomain = "NSInternalInconsistencyException";

    virtual ~ValueTransformer() = default;
    virtual bool allowsReverseTransformation() const { return false; }
    [[nodiscard]] virtual std::optional<Value> transformedValue(const std::optional<Value>& value, Error* error) const = 0;
    // Transformers that do not reverse answer nullopt with an error.
    [[nodiscard]] virtual std::optional<Value> reverseTransformedValue(const std::optional<Value>& value, Error* error) const;

    static void setValueTransformerForName(std::unique_ptr<ValueTransformer> transformer, std::string name);
    // Null for a name nothing is registered under.
    static const ValueTransformer* valueTransformerForName(std::string_view name);
};

// Boolean number with the value's truth; only numbers.
class BoolValueTransformer final : public ValueTransformer {
public:
    std::optional<Value> transformedValue(const std::optional<Value>& value, Error* error) const override;
};

// YES for an empty list, dictionary, string or data; only those.
class IsEmptyCollectionValueTransformer final : public ValueTransformer {
public:
    std::optional<Value> transformedValue(const std::optional<Value>& value, Error* error) const override;
};

// The colour name "systemRed" for a true number, "black" for a false one.
class NSColorValueTransformer final : public ValueTransformer {
public:
    std::optional<Value> transformedValue(const std::optional<Value>& value, Error* error) const override;
};

// "" for a missing value, any value as it is; both ways.
class NSTextFieldNilToEmptyStringTransformer final : public ValueTransformer {
public:
    bool allowsReverseTransformation() const override { return true; }
    std::optional<Value> transformedValue(const std::optional<Value>& value, Error* error) const override;
    std::optional<Value> reverseTransformedValue(const std::optional<Value>& value, Error* error) const override;
};

// Window sizes ("1000", "100%", 0 for the whole screen): forward "Screen" for
// a value whose integer value is 0, else the value's text. Back, the
// settings stay strings: "Screen" gives "0", other text is kept as typed
// (trimmed), so that a percentage keeps its "%".
class QVTWindowSizeValueTransformer final : public ValueTransformer {
public:
    bool allowsReverseTransformation() const override { return true; }
    std::optional<Value> transformedValue(const std::optional<Value>& value, Error* error) const override;
    std::optional<Value> reverseTransformedValue(const std::optional<Value>& value, Error* error) const override;
};

// Registers the transformers under the names the panes' bindings use:
// "BoolValueTransformer", "isEmptyCollectionValueTransformer",
// "NSColorValueTransformer", "NSTextFieldNilToEmptyStringTransformer",
// "QVTWindowSizeTransformer".
void registerPreferencesValueTransformers();

}
