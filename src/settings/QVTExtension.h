#pragma once

#include "platform/core/Value.h"

#include <functional>
#include <string>
#include <string_view>

namespace lorvane {

// An extension of the settings defaults: a named provider whose operations
// return contributions shaped like the built-in defaults, that is top-level
// names ("rootSettings" or an item template's name) mapped to dictionaries of
// keys and values. Every array inside a contribution is a list of entries of
// the item template named like the array's key; the defaults provider
// completes each entry with that template.
//
// The operations are called on the thread that first asks the defaults
// provider for a variant; they must be pure and safe to call from any thread.
struct QVTExtension {
    using Operation = std::function<Value::Dictionary()>;

    // The names of the operations, as QVTSettings::extendDefaultSettings takes them.
    static constexpr std::string_view kDefaultSettings = "defaultSettings";
    static constexpr std::string_view kDefaultExamSettings = "defaultExamSettings";

    std::string name;
    // Contribution to the client defaults; required.
    Operation defaultSettings;
    // Contribution to the exam defaults; empty when the extension has none.
    Operation defaultExamSettings;

    // The operation named `identifier`; null when the extension does not answer it.
    const Operation* operationNamed(std::string_view identifier) const;
};

}
