#include "settings/NSDictionaryExtensions.h"

namespace lorvane::NSDictionaryExtensions {

void setMatchingValueInDictionary(Value::Dictionary& receiver, const Value::Dictionary& other, std::string_view key)
{
    if (auto found = other.find(key); found != other.end())
        receiver.insert_or_assign(std::string(key), found->second);
}

void updateMatchingValueInDictionary(Value::Dictionary& receiver, const Value::Dictionary& other, std::string_view key)
{
    if (receiver.find(key) != receiver.end())
        setMatchingValueInDictionary(receiver, other, key);
}

void setNonexistingValueInDictionary(Value::Dictionary& receiver, const Value::Dictionary& other, std::string_view key)
{
    if (receiver.find(key) == receiver.end())
        setMatchingValueInDictionary(receiver, other, key);
}

}
