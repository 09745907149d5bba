#pragma once

#include "platform/core/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Reading JSON text (RFC 8259) into a Value.
//
//   null => Null, true/false => Boolean, integers that fit in 64 bits =>
//   integer, other numbers => real, strings => string, arrays => array,
//   objects => dictionary (a repeated key keeps its last value).
//
// The reader is safe on hostile input: it never throws, never recurses, and
// refuses (nullopt) text that is not one complete JSON value (trailing
// characters other than white space included), strings that are not UTF-8 or
// hold lone surrogate escapes, and values nested deeper than `maxDepth`
// arrays and objects. Any top-level value is accepted; callers check its kind.
//
// e.g. parse(R"({"a": [1, 2.5, null]})") => {"a": [1, 2.5, Null]}
//      parse("[[1]]", 1) => nullopt
//
// Any thread.
namespace lorvane::json {

inline constexpr size_t kDefaultMaxDepth = 64;

[[nodiscard]] std::optional<Value> parse(std::string_view text, size_t maxDepth = kDefaultMaxDepth);

// The JSON string literal of UTF-8 text, for writing JSON by hand: quotes,
// backslashes and control characters escaped, ill-formed bytes as U+FFFD.
// e.g. `a"b` => `"a\"b"`, "tab\t" => `"tab\t"`
std::string quote(std::string_view text);

enum class Style {
    Compact, // no blanks: {"a":[1,2]}
    Pretty, // two blanks of indent per level, one member or element per line
};

// The JSON text of `value`: null, Boolean, integer, real (the shortest text
// that reads back as the same double), string, array and dictionary (keys in
// the dictionary's order). nullopt when the value is not valid for JSON: it
// holds data or a date, a real that is not finite, or containers nested
// deeper than `maxDepth`.
//
// e.g. write({"a": [1, 2.5, Null]}) => {"a":[1,2.5,null]}
[[nodiscard]] std::optional<std::string> write(const Value& value, Style style = Style::Compact,
    size_t maxDepth = kDefaultMaxDepth);

}
