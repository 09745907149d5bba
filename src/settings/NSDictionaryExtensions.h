#pragma once

#include "platform/core/Value.h"

#include <string_view>

// Copies single values between settings dictionaries (the receiver is
// changed, the other dictionary only read). A value held as the null object
// counts as a value. Used by the merge of prohibited processes.
namespace lorvane::NSDictionaryExtensions {

// When `other` has a value for `key`, sets it in `receiver`.
void setMatchingValueInDictionary(Value::Dictionary& receiver, const Value::Dictionary& other, std::string_view key);

// setMatchingValueInDictionary, only when `receiver` already has a value for `key`.
void updateMatchingValueInDictionary(Value::Dictionary& receiver, const Value::Dictionary& other, std::string_view key);

// setMatchingValueInDictionary, only when `receiver` has no value for `key`.
void setNonexistingValueInDictionary(Value::Dictionary& receiver, const Value::Dictionary& other, std::string_view key);

}
