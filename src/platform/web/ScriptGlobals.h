#pragma once

#include "platform/core/Value.h"
#include "platform/web/EngineAppHooks.h"

#include <map>
#include <string>

namespace lorvane {

// A script context that keeps what the program set in it, for an engine that
// applies the globals itself: the values, and the random texts each context
// the globals reach must draw for itself.
//
// Value type (a plain record behind the ScriptContext interface).
class ScriptGlobals final : public ScriptContext {
public:
    struct RandomText {
        std::string shape;
        std::string alphabet;

        bool operator==(const RandomText&) const = default;
    };

    void setGlobal(const std::string& name, const Value& value) override;
    void setRandomTextGlobal(const std::string& name, const std::string& shape, const std::string& alphabet) override;

    std::map<std::string, Value> values;
    std::map<std::string, RandomText> randomTexts;
};

}
