#pragma once

#include "platform/core/Error.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// A compiled regular expression in the ICU syntax (the stand-in for the
// platform's regular-expression class), matched against UTF-8 text.
//
// Matching is bounded: a match that needs more than kMatchStepLimit steps of
// the matching engine (catastrophic backtracking) or more backtracking memory
// than the engine allows stops with MatchResult::Failed, so that a hostile
// pattern or text costs at most a few tens of milliseconds and never crashes.
// Callers decide what a failed match means for them.
//
// Thread safety: a RegularExpression is immutable; copies share one compiled
// pattern, and any thread may match with it (matches of one pattern are
// serialised by an internal lock).
class RegularExpression {
public:
    struct Options {
        bool caseInsensitive = false;
        // "^" and "$" also match at the starts and ends of lines.
        bool anchorsMatchLines = false;
        // "." also matches line terminators.
        bool dotMatchesLineSeparators = false;
    };

    enum class MatchResult { NoMatch, Match, Failed };

    // Steps of the matching engine one match may take (about 14 ms on a
    // current desktop); a match that needs more answers MatchResult::Failed.
    static constexpr int kMatchStepLimit = 100;

    static constexpr std::string_view kErrorDomain = "lorvane.RegularExpression";

    // Compiles `pattern`; nullopt and an error naming the pattern and the
    // offending offset when it is not a valid expression.
    [[nodiscard]] static std::optional<RegularExpression> create(std::string_view pattern, Options options, Error* error);

    const std::string& pattern() const;
    Options options() const;

    // Searches the whole text for a match anywhere in it.
    MatchResult search(std::string_view text) const;
    // Matches only when the expression matches the whole text, from its first
    // to its last character.
    MatchResult matchEntire(std::string_view text) const;

private:
    struct Impl;
    explicit RegularExpression(std::shared_ptr<Impl> impl);

    std::shared_ptr<Impl> impl_;
};

}
