#pragma once

#include "browser/FilterURL.h"
#include "browser/QVTURLFilterRegexExpression.h"
#include "platform/core/RegularExpression.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
//   text (see LiteralFinder), whatever their number.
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
    // The wildcard rules by the host suffix they are filed under, looked up
    // several times per URL: open addressing over a power-of-two table of
    // hashes, so that a lookup is a mask and one or two probes.
    class HostSuffixIndex {
    public:
        std::vector<uint32_t>& add(std::string_view suffix);
        // Makes the table; after it, only rulesFor and entries.
        void seal();
        // The rules filed under `suffix`; null when none are.
        const std::vector<uint32_t>* rulesFor(std::string_view suffix) const;
        const std::vector<std::pair<std::string, std::vector<uint32_t>>>& entries() const { return entries_; }

    private:
        struct Slot {
            uint64_t hash = 0;
            // 1 + the entry's place; 0 for an empty slot.
            uint32_t entry = 0;
        };
        static uint64_t hashOf(std::string_view suffix) { return std::hash<std::string_view>()(suffix); }

        std::vector<std::pair<std::string, std::vector<uint32_t>>> entries_;
        // While filing: the entry of each suffix.
        std::unordered_map<std::string, uint32_t> building_;
        std::vector<Slot> slots_;
        uint64_t mask_ = 0;
    };

    struct RegexRule {
        uint32_t index;
        // The rule's literal among literals_, when it has one.
        std::optional<uint32_t> literal;
    };

    // The distinct literals of the regex rules, found together in one pass
    // over a text. The pass reads a key (the next six bytes; three when a
    // literal is shorter than six) at every stride-th place only (stride: up
    // to 8, as far as the shortest literal allows). Each literal is filed
    // under `stride` keys that follow one another in it (the run of its
    // rarest keys), so that wherever it occurs in the text, one of them
    // starts at a place the pass reads. A key is hashed, in any letter case,
    // into a bit set of the filed keys (a few KiB, so it stays in the
    // first-level cache); the literals filed under it are compared only where
    // its bit is set, among the few filed in the same bucket (the top bits of
    // its slot). The places do not depend on one another, so the processor
    // takes several at once.
    class LiteralFinder {
    public:
        // Literals in lower case, of at least three characters; their indexes
        // are their places in the list.
        explicit LiteralFinder(std::vector<std::string> literals);
        // found[i] is set for every literal i that occurs in `text` in any
        // letter case (`found` has at least one entry per literal, all clear), and i is added to
        // `foundList`. False, with nothing found, when `text` is not ASCII.
        [[nodiscard]] bool find(std::string_view text, std::vector<uint8_t>& found, std::vector<uint32_t>& foundList) const;

    private:
        struct Anchor {
            uint64_t key;
            uint32_t literal;
            // Where the key starts in the literal.
            uint32_t offset;
        };
        uint64_t keyAt(const unsigned char* bytes, size_t available) const;
        uint32_t slotOf(uint64_t key) const
        {
            return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15u) >> (64 - slotBits_));
        }

        std::vector<std::string> literals_;
        size_t keyLength_ = 3;
        size_t stride_ = 1;
        unsigned slotBits_ = 0;
        std::vector<uint64_t> anchorSlots_;
        // By bucket, then key.
        std::vector<Anchor> anchors_;
        // The anchors of bucket b are anchors_[bucketStarts_[b], bucketStarts_[b + 1]).
        std::vector<uint32_t> bucketStarts_;
        unsigned bucketBits_ = 0;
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
    HostSuffixIndex rulesByHostSuffix_;
};

}
