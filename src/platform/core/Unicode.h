#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text operations with the platform's string semantics on UTF-8 std::string.
// The platform's strings are sequences of UTF-16 code units: lengths count
// those units and its plain comparisons order by them, which differs from
// byte (code point) order once characters beyond U+FFFF meet characters in
// U+E000..U+FFFF.
//
// Invalid UTF-8: every ill-formed sequence counts as one U+FFFD replacement
// character (one per maximal ill-formed subpart, the Unicode recommendation),
// so nothing here fails or crashes on bad input. Two different byte strings
// that map to the same UTF-16 text compare by their bytes afterwards, so the
// orders stay total and deterministic.
namespace lorvane::unicode {

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(std::string_view text);

// Decodes the character at `index` (before the end of `text`) and advances
// past it. An ill-formed sequence yields U+FFFD and advances past its maximal
// subpart (at least one byte); `valid` tells which case it was.
char32_t decodeNext(std::string_view text, size_t& index, bool& valid);

// The text with every ill-formed sequence replaced by U+FFFD (as above);
// well-formed text comes back unchanged, e.g. "a\xff" => "a\uFFFD".
std::string replacingInvalidUtf8(std::string_view text);
// The text as UTF-16 code units (invalid sequences as U+FFFD).
std::u16string toUtf16(std::string_view text);

// The text as Unicode code points (invalid sequences as U+FFFD), e.g.
// "a\U0001D203" => U"a\U0001D203" (2 code points).
std::u32string toCodePoints(std::string_view text);

// Appends the code point as UTF-8 (a surrogate or a value past U+10FFFF as
// U+FFFD).
void appendUtf8(std::string& out, char32_t codePoint);

// Number of UTF-16 code units, e.g. "a\u00e9\U0001D203" => 4.
size_t utf16Length(std::string_view text);

// Orders by UTF-16 code units (the XML property list's dictionary key order).
// Returns <0, 0 or >0; 0 only for identical bytes.
int compareUtf16(std::string_view a, std::string_view b);

// Orders by UTF-16 code units with A-Z folded to a-z, character by character
// and with no numeric ordering: "enableF1" < "enableF10" < "enableF2",
// "URLFilterEnable" < "urlFilterRegex" < "URLFilterRules", "a_b" < "aB".
// Only ASCII letters fold. Returns 0 for texts that differ only in ASCII case.
int compareCaseInsensitiveAscii(std::string_view a, std::string_view b);

// Full Unicode case folding (default mappings): "Straße" => "strasse".
std::string foldCase(std::string_view text);

// The canonical caseless form without diacritics that "==[cd]" compares:
// case folded, decomposed (NFD) and stripped of nonspacing marks, e.g.
// "Café" => "cafe", "Straße" => "strasse".
std::string foldCaseAndDiacritics(std::string_view text);

// Equality ignoring case and diacritics (the platform's "==[cd]"): both texts
// are case folded, decomposed (NFD) and stripped of nonspacing marks.
// e.g. "Café" and "CAFE" are equal, "Strasse" and "straße" are equal.
bool equalsIgnoringCaseAndDiacritics(std::string_view a, std::string_view b);

}
