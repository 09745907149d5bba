#pragma once

#include <string>
#include <string_view>

// The platform's "LIKE" comparison of a text with a pattern, as predicates
// such as "%@ LIKE identifier" use it: "*" in the pattern stands for any run
// of characters (none included), "?" for exactly one character (one Unicode
// code point), every other character for itself, and the whole text must
// match. There is no escape: a pattern cannot match a literal "*" or "?" other
// than through the wildcards themselves.
//
// Invalid UTF-8 counts one U+FFFD per ill-formed sequence (see Unicode.h), so
// nothing here fails on bad input. The work is at most proportional to the
// product of the two lengths.
//
// Threads: pure functions; any thread.
namespace lorvane::like {

enum class Comparison {
    Exact, // "LIKE": case- and diacritic-sensitive
    CaseInsensitive, // "LIKE[c]": both sides case folded
    CaseAndDiacriticInsensitive // "LIKE[cd]": case folded, decomposed, without nonspacing marks
};

// e.g. matches("com.techsmith.camtasia2", "com.techsmith.camtasia*") => true,
//      matches("Zoom", "zoom") => false, matches("Zoom", "zoom", CaseInsensitive) => true,
//      matches("Télé", "tele", CaseAndDiacriticInsensitive) => true
bool matches(std::string_view text, std::string_view pattern, Comparison comparison = Comparison::Exact);

// One pattern matched against many texts ("LIKE", case- and
// diacritic-sensitive): the same answers as matches(text, pattern), with the
// pattern prepared once.
class Pattern {
public:
    explicit Pattern(std::string_view pattern);
    bool matches(std::string_view text) const;

private:
    std::u32string pattern_;
};

}
