#include "preferences/ValueTransformers.h"

#include <map>
#include <mutex>

namespace lorvane {

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<ValueTransformer>, std::less<>> transformers;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

std::optional<Value> fail(Error* error, const Value& value, const char* what)
{
    setError(error,
        Error::make(std::string(ValueTransformer::kValueTransformerErrorDomain), 1,
            "Value (" + std::string(value.kindName()) + ") " + what));
    return std::nullopt;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}

std::optional<Value> ValueTransformer::reverseTransformedValue(const std::optional<Value>& value, Error* error) const
{
    setError(error, Error::make(std::string(kValueTransformerErrorDomain), 2, "The transformer does not reverse."));
    (void)value;
    return std::nullopt;
}

void ValueTransformer::setValueTransformerForName(std::unique_ptr<ValueTransformer> transformer, std::string name)
{
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    shared.transformers[std::move(name)] = std::move(transformer);
}

const ValueTransformer* ValueTransformer::valueTransformerForName(std::string_view name)
{
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    auto found = shared.transformers.find(name);
    return found == shared.transformers.end() ? nullptr : found->second.get();
}

std::optional<Value> BoolValueTransformer::transformedValue(const std::optional<Value>& value, Error* error) const
{
    if (!value)
        return std::nullopt;
    if (!value->isNumber())
        return fail(error, *value, "is not member of class NSNumber.");
    return Value(value->boolValue());
}

std::optional<Value> IsEmptyCollectionValueTransformer::transformedValue(
    const std::optional<Value>& value, Error* error) const
{
    if (!value)
        return std::nullopt;
    if (value->isArray())
        return Value(value->asArray().empty());
    if (value->isDictionary())
        return Value(value->asDictionary().empty());
    if (value->isString())
        return Value(value->asString().empty());
    if (value->isData())
        return Value(value->asData().empty());
    return fail(error, *value, "does not respond to -count.");
}

std::optional<Value> NSColorValueTransformer::transformedValue(const std::optional<Value>& value, Error* error) const
{
    if (!value)
        return std::nullopt;
    if (!value->isNumber())
        return fail(error, *value, "is not member of class NSNumber.");
    return Value(std::string(value->boolValue() ? "systemRed" : "black"));
}

std::optional<Value> NSTextFieldNilToEmptyStringTransformer::transformedValue(
    const std::optional<Value>& value, Error*) const
{
    return value ? *value : Value(std::string());
}

std::optional<Value> NSTextFieldNilToEmptyStringTransformer::reverseTransformedValue(
    const std::optional<Value>& value, Error* error) const
{
    return transformedValue(value, error);
}

std::optional<Value> QVTWindowSizeValueTransformer::transformedValue(
    const std::optional<Value>& value, Error* error) const
{
    if (!value)
        return std::nullopt;
    if (!value->isString() && !value->isInteger() && !value->isReal())
        return fail(error, *value, "does not respond to -integerValue.");
    if (value->integerValue() == 0)
        return Value(std::string("Screen"));
    return Value(value->isString() ? value->asString() : std::to_string(value->integerValue()));
}

std::optional<Value> QVTWindowSizeValueTransformer::reverseTransformedValue(
    const std::optional<Value>& value, Error* error) const
{
    if (!value)
        return std::nullopt;
    if (!value->isString())
        return fail(error, *value, "is not member of class NSString.");
    const std::string text = trimmed(value->asString());
    return Value(text == "Screen" ? std::string("0") : text);
}

void registerPreferencesValueTransformers()
{
    ValueTransformer::setValueTransformerForName(std::make_unique<BoolValueTransformer>(), "BoolValueTransformer");
    ValueTransformer::setValueTransformerForName(
        std::make_unique<IsEmptyCollectionValueTransformer>(), "isEmptyCollectionValueTransformer");
    ValueTransformer::setValueTransformerForName(std::make_unique<NSColorValueTransformer>(), "NSColorValueTransformer");
    ValueTransformer::setValueTransformerForName(
        std::make_unique<NSTextFieldNilToEmptyStringTransformer>(), "NSTextFieldNilToEmptyStringTransformer");
    ValueTransformer::setValueTransformerForName(
        std::make_unique<QVTWindowSizeValueTransformer>(), "QVTWindowSizeTransformer");
}

}
