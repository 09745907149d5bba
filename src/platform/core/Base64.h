#pragma once

#include "platform/core/Data.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Base64 (RFC 4648, standard alphabet A-Z a-z 0-9 + /, "=" padding) in the
// variants the program meets:
//
//   encode          "SGk=": padded, one line. Per-key passwords, the
//                   configuration key text, key-store item names.
//   encodeWrapped   padded, cut into lines of a given length, each line
//                   behind an indent: the <data> body of XML property lists.
//   decodeStrict    the platform's decoding without options: only alphabet
//                   characters and correct padding; anything else (white
//                   space included) rejects. Launch links and their parts.
//   decodeLenient   every character outside the alphabet is ignored; padding
//                   may be missing. Embedded certificates.
//   decodeIgnoringWhitespace  space, tab, CR and LF are skipped, any other
//                   stray character rejects; padding may be missing. The XML
//                   property-list reader's <data>.
//
// Every decoder returns nullopt for input it rejects, never partial bytes.
// Common to all decoders: "=" may only end the text (at most two, completing a
// group of four); a lone sixth bit group (a length of 4n+1 alphabet
// characters) rejects; unused low bits of the last character are ignored, as
// the platform ignores them. Empty text decodes to empty data.
namespace lorvane::base64 {

std::string encode(const uint8_t* bytes, size_t length);
// encode()'s text appended to `text`.
void appendEncoded(std::string& text, const uint8_t* bytes, size_t length);
inline std::string encode(const Data& bytes) { return encode(bytes.data(), bytes.size()); }

// Lines of `lineLength` characters (the last one shorter), each written as
// `indent`, the characters and "\n". Empty data gives the empty string.
// e.g. encodeWrapped("abcdefgh" bytes, 8, "\t") => "\tYWJjZGVm\n\tZ2g=\n"
// `lineLength` must be at least 1 (asserted).
std::string encodeWrapped(const Data& bytes, size_t lineLength, std::string_view indent);

[[nodiscard]] std::optional<Data> decodeStrict(std::string_view text);
[[nodiscard]] std::optional<Data> decodeLenient(std::string_view text);
[[nodiscard]] std::optional<Data> decodeIgnoringWhitespace(std::string_view text);

}
