#pragma once

#include "platform/core/Value.h"

#include <optional>
#include <string_view>

namespace lorvane::ProcessArray {

// The process records (dictionaries with a "name") whose name equals `name`
// ignoring case and diacritics, or nullopt when none does.
// e.g. [{"name": "Écran"}, {"name": "x"}] with "ecran" => [{"name": "Écran"}]
std::optional<Value::Array> containsProcessObject(const Value::Array& processes, std::string_view name);

}
