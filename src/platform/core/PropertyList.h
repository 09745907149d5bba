#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <cstddef>
#include <optional>
#include <string_view>

// XML property lists (format version 1.0).
//
// writeXml reproduces the platform serializer's bytes exactly, because the
// browser exam key and the local checksum are hashes of them:
//   - the fixed header (XML declaration, DOCTYPE, <plist version="1.0">),
//     then the root value, then "</plist>\n";
//   - one tab per nesting depth, "\n" after every element;
//   - dictionary keys in ascending UTF-16 code-unit order; <dict/> and
//     <array/> when empty; <string></string> for the empty string;
//   - only &, < and > escaped in keys and strings (quotes, CR and control
//     characters are written as they are);
//   - <true/>/<false/> for Booleans only, <integer>%lld</integer>,
//     <real>%.17g</real> with "0.0", "nan", "+infinity", "-infinity";
//   - <date>YYYY-MM-DDTHH:MM:SSZ</date> in UTC, the seconds' fraction dropped
//     (rounded down), years 0000 to 9999 only;
//   - <data> followed by Base64 lines of 76 - 8 * min(depth, 8) characters,
//     each indented like the tag, then the indent and </data>.
// It fails (nullopt and an Error) on what the format cannot hold: a Null
// value anywhere, a string or key that is not valid UTF-8, a date outside the
// years 0000 to 9999 or not finite. Nothing is written partially.
//
// readXml parses untrusted bytes (settings files, stored settings) with
// libxml2: no network, no DTD loading, no entity substitution; any entity
// declaration or entity reference, more than kMaxXmlBytes of input or more
// than kMaxDepth nested arrays and dictionaries fail with an Error. The root
// may be any kind; callers check the kind they need. Rules beyond
// well-formed XML:
//   - the document element is <plist> holding exactly one value element;
//     comments and processing instructions are ignored everywhere;
//   - text outside <string>, <key>, <integer>, <real>, <date>, <data> must be
//     white space; unknown elements fail;
//   - <dict> alternates <key> and a value; a <key> without a value fails; a
//     key that occurs twice fails (a file with two values for one setting is
//     ambiguous, and another reader might take the other one);
//   - <integer>: optional white space around an optional sign and decimal
//     digits, or "0x" and hexadecimal digits; beyond the 64-bit signed range
//     fails;
//   - <real>: a decimal or exponent number, "nan", "inf", "infinity", each
//     with an optional sign (what writeXml writes reads back);
//   - <date>: exactly YYYY-MM-DDTHH:MM:SSZ with valid fields;
//   - <data>: Base64 with white space skipped, any other stray character fails;
//   - <string> and <key> keep their text exactly, carriage returns included
//     (XML would turn them into line feeds). Characters XML 1.0 does not
//     allow (control characters other than tab, CR and LF; U+FFFE, U+FFFF)
//     fail, although writeXml writes them as the platform does: what is to
//     be read again is checked with findTextXmlCannotHold before it is
//     stored or written.
// Boolean, integer and real stay distinct kinds.
//
// readBinary parses untrusted binary property lists ("bplist00") into the
// same kinds as readXml: Booleans, integers (1, 2 and 4 bytes unsigned, 8 and
// 16 bytes signed; beyond the 64-bit signed range fails), reals (4 or 8
// bytes), dates (seconds since 2001, fractions kept), data, strings (ASCII or
// UTF-16 big-endian; bytes above 0x7F, an unpaired surrogate or a character
// readXml refuses fail), arrays and dictionaries (string keys, a key twice
// fails). Null, fill, UID and set
// objects fail, and so does a date outside the years 0000 to 9999, which the
// XML form cannot spell. The limits are readXml's: more than kMaxXmlBytes of
// input, containers nested more than kMaxDepth deep, or values taking more
// than kMaxXmlBytes of memory once read (objects may be referred to many
// times) fail with TooLarge; every offset, reference and length is checked
// against the object area, and a container that contains itself fails.
//
// read takes either format: binary when the data starts with "bplist00",
// otherwise XML.
namespace lorvane::plist {

// Error domain of readXml and writeXml; the codes are the enum below.
inline constexpr std::string_view kErrorDomain = "lorvane.plist";
enum class ErrorCode {
    Unwritable = 1, // writeXml: the value cannot be expressed
    Malformed = 2, // readXml: not well-formed XML or not a property list
    TooLarge = 3, // readXml: input or nesting beyond the limits
};

inline constexpr size_t kMaxXmlBytes = 64 * 1024 * 1024;
inline constexpr size_t kMaxDepth = 128;

// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z in seconds since 1970: the
// dates whose year four digits can spell.
inline constexpr double kFirstDateSecond = -62167219200.0;
inline constexpr double kEndOfDateSeconds = 253402300800.0;

[[nodiscard]] std::optional<Data> writeXml(const Value& root, Error* error = nullptr);

[[nodiscard]] std::optional<Value> readXml(const Data& xml, Error* error = nullptr);

[[nodiscard]] std::optional<Value> readBinary(const Data& bytes, Error* error = nullptr);

[[nodiscard]] std::optional<Value> read(const Data& bytes, Error* error = nullptr);

// Why an XML property list cannot hold the text ("the character U+0001",
// "bytes that are not UTF-8"); nullopt when it can: valid UTF-8 of
// characters XML 1.0 allows (tab, line feed, carriage return, U+0020 to
// U+D7FF, U+E000 to U+FFFD, U+10000 and above).
std::optional<std::string> whyXmlCannotHold(std::string_view text);

// The first string or dictionary key in `value` (depth first, keys in their
// order) that an XML property list cannot hold: where it is, as the keys and
// indexes leading to it joined by "/" ("URLFilterRules/2/expression"; a
// dictionary key is named by the path of its dictionary and the key's
// readable part), and why.
struct TextXmlCannotHold {
    std::string path;
    std::string reason;
};
std::optional<TextXmlCannotHold> findTextXmlCannotHold(const Value& value);

// A value's kind as a person reads it in a sentence, with its article ("an
// array", "an integer", "a dictionary"; "nothing" for null).
std::string_view kindWithArticle(const Value& value);

}
