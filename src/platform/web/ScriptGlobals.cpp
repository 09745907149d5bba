#include "platform/web/ScriptGlobals.h"

#include "platform/core/Assert.h"

#include <algorithm>

namespace lorvane {

void ScriptGlobals::setGlobal(const std::string& name, const Value& value)
{
    LORVANE_ASSERT(value.isString() || value.isBoolean() || value.isInteger() || value.isReal());
    values[name] = value;
}

void ScriptGlobals::setRandomTextGlobal(const std::string& name, const std::string& shape, const std::string& alphabet)
{
    LORVANE_ASSERT(!alphabet.empty()
        && std::all_of(alphabet.begin(), alphabet.end(), [](char c) { return c > 0 && c < 0x7f; }));
    randomTexts[name] = { shape, alphabet };
}

}
