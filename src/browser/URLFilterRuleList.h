#pragma once

#include "browser/FilterURL.h"
#include "browser/QVTURLFilterRegexExpression.h"
#include "platform/core/RegularExpression.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace lorvane {

// One entry of a URL filter list: a rule's own regular expression (searched
// anywhere in the URL's absolute text) or a compiled wildcard expression.
using QVTURLFilterRule = std::variant<RegularExpression, QVTURLFilterRegexExpression>;
using QVTURLFilterRuleList = std::vector<QVTURLFilterRule>;

// A list of filter rules with the index that spares a URL the rules that
// cannot match it. It answers whether any rule matches, which is all a
// verdict needs, exactly as testing every rule with ICU would:
// - wildcard rules are filed under the run of whole labels every host they
//   accept ends with ("*.host.test" under "host.test"); a URL looks up the
//   label suffixes of its host ("a.host.test", "host.test", "test") and
//   tests only the rules found there, plus the rules without host pattern
//   and those that accept any host ending;
// - a regular-expression rule is searched only when the URL's text contains,
//   in any letter case, the literal run that every match of the expression
//   must contain (requiredLiteral); rules without such a run are always
//   searched. The literals of all rules are looked for in one pass over the
//   text (an Aho-Corasick automaton), whatever their number.
//
// Immutable; any thread.
class URLFilterRuleList {
public:
    explicit URLFilterRuleList(QVTURLFilterRuleList rules);

    const QVTURLFilterRuleList& rules() const { return rules_; }

    // Match when a rule matches the URL; Failed when none does but one could
    // not be decided (its match ran over the step limit; it is logged);
    // NoMatch otherwise.
    RegularExpression::MatchResult findMatch(const FilterURL& url) const;

    // The longest run of literal characters, in lower case, that every match
    // of the ICU expression `pattern` must contain, when it is at least three
    // characters long. Conservative: nullopt for top-level alternatives,
    // inline flags, quoted runs and anything it does not follow.
    // e.g. "^https?://([a-z]+\.)?exam\.test/" => "exam.test/"
    static std::optional<std::string> requiredLiteral(std::string_view pattern);

private:
    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    struct RegexRule {
        uint32_t index;
        // The rule's literal among literals_, when it has one.
        std::optional<uint32_t> literal;
    };

    // The distinct literals of the regex rules, found together in a text: a
    // complete automaton over the bytes that occur in them (every other byte
    // is symbol 0 and leads back to the start state 0).
    class LiteralFinder {
    public:
        // Literals in lower case; their indexes are their places in the list.
        explicit LiteralFinder(const std::vector<std::string>& literals);
        // found[i] is set for every literal i that occurs in `text` (`found`
        // has one entry per literal), and i is added to `foundList`.
        void find(std::string_view text, std::vector<uint8_t>& found, std::vector<uint32_t>& foundList) const;

    private:
        static constexpr uint32_t kNone = UINT32_MAX;
        // In a scan table entry: the target state completes a literal, itself
        // or through its suffixes.
        static constexpr uint32_t kCompletes = 0x80000000u;

        std::vector<uint8_t> symbolOf_;
        size_t symbolCount_ = 1;
        // The automaton by state and symbol: the next state while it is built;
        // for the scan, the next state's row (state times symbolCount_), with
        // kCompletes where that state completes a literal.
        std::vector<uint32_t> next_;
        // Per state: the literal it completes, or kNone; and the nearest
        // state down its chain of suffixes that completes one (0: none).
        std::vector<uint32_t> literalAt_;
        std::vector<uint32_t> outputLink_;
    };

    RegularExpression::MatchResult matchRule(uint32_t index, const FilterURL& url) const;

    QVTURLFilterRuleList rules_;
    std::vector<RegexRule> regexRules_;
    std::vector<std::string> literals_;
    std::optional<LiteralFinder> literalFinder_;
    // Places in regexRules_: by literal, and of the rules without one.
    std::vector<std::vector<uint32_t>> regexRulesByLiteral_;
    std::vector<uint32_t> regexRulesWithoutLiteral_;
    // Wildcard rules without host pattern, and those whose host pattern allows any ending.
    std::vector<uint32_t> hostlessRules_;
    std::vector<uint32_t> anyHostRules_;
    std::unordered_map<std::string, std::vector<uint32_t>, StringHash, std::equal_to<>> rulesByHostSuffix_;
};

}
