#include "platform/core/Like.h"

#include "platform/core/Unicode.h"

#include <algorithm>
#include <string>

namespace lorvane::like {

namespace {

// Greedy wildcard matching that returns to the last "*" on a mismatch: each
// "*" only ever needs its latest position, so the loop runs at most
// text length x pattern length steps and never recurses.
template <class Text> bool matchCodePoints(const Text& text, const std::u32string& pattern)
{
    constexpr size_t kNone = std::u32string::npos;
    size_t t = 0;
    size_t p = 0;
    size_t starInPattern = kNone;
    size_t starInText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == U'*') {
            starInPattern = p++;
            starInText = t;
        } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == static_cast<char32_t>(text[t]))) {
            ++p;
            ++t;
        } else if (starInPattern != kNone) {
            p = starInPattern + 1;
            t = ++starInText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

// "*" and "?" survive every folding below unchanged.
std::u32string prepared(std::string_view text, Comparison comparison)
{
    switch (comparison) {
    case Comparison::Exact:
        return unicode::toCodePoints(text);
    case Comparison::CaseInsensitive:
        return unicode::toCodePoints(unicode::foldCase(text));
    case Comparison::CaseAndDiacriticInsensitive:
        return unicode::toCodePoints(unicode::foldCaseAndDiacritics(text));
    }
    return unicode::toCodePoints(text);
}

}

bool matches(std::string_view text, std::string_view pattern, Comparison comparison)
{
    return matchCodePoints(prepared(text, comparison), prepared(pattern, comparison));
}

Pattern::Pattern(std::string_view pattern)
    : pattern_(unicode::toCodePoints(pattern))
{
}

bool Pattern::matches(std::string_view text) const
{
    // ASCII text is its own code points: no conversion needed.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return matchCodePoints(text, pattern_);
    return matchCodePoints(unicode::toCodePoints(text), pattern_);
}

}
