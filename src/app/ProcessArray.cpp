#include "app/ProcessArray.h"

#include "platform/core/Unicode.h"

namespace lorvane::ProcessArray {

std::optional<Value::Array> containsProcessObject(const Value::Array& processes, std::string_view name)
{
    Value::Array matching;
    for (const Value& process : processes) {
        if (!process.isDictionary())
            continue;
        const Value::Dictionary& record = process.asDictionary();
        auto found = record.find("name");
        if (found == record.end() || !found->second.isString())
            continue;
        if (unicode::equalsIgnoringCaseAndDiacritics(found->second.asString(), name))
            matching.push_back(process);
    }
    if (matching.empty())
        return std::nullopt;
    return matching;
}

}
