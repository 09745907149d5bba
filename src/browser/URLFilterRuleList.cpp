#include "browser/URLFilterRuleList.h"

#include "logging/core/Log.h"

#include <algorithm>

namespace lorvane {

namespace {

constexpr size_t kMinimumLiteralLength = 3;

bool isAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lowercase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Index just past the character class that starts at `start` ("["), or npos
// when it does not close. A "]" right after "[" or "[^" is a member, also in
// nested classes.
size_t skipClass(std::string_view pattern, size_t start)
{
    size_t depth = 0;
    size_t i = start;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[') {
            ++depth;
            ++i;
            if (i < pattern.size() && pattern[i] == '^')
                ++i;
            if (i < pattern.size() && pattern[i] == ']')
                ++i;
        } else if (c == ']') {
            ++i;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// Index just past the group that starts at `start` ("("), or npos.
size_t skipGroup(std::string_view pattern, size_t start)
{
    size_t depth = 0;
    size_t i = start;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[') {
            i = skipClass(pattern, i);
            if (i == std::string_view::npos)
                return i;
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            ++i;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// Index just past what follows an escape with a letter or digit ("\x41",
// "\p{L}", "\k<name>", "\12"): every following letter and digit and one
// braced or angled argument. Skipping too much only loses literal characters.
size_t skipEscapeArgument(std::string_view pattern, size_t i)
{
    while (i < pattern.size() && isAlphanumeric(pattern[i]))
        ++i;
    if (i < pattern.size() && (pattern[i] == '{' || pattern[i] == '<')) {
        size_t close = pattern.find(pattern[i] == '{' ? '}' : '>', i);
        return close == std::string_view::npos ? std::string_view::npos : close + 1;
    }
    return i;
}

}

// static
std::optional<std::string> URLFilterRuleList::requiredLiteral(std::string_view pattern)
{
    std::string best;
    std::string run;
    bool lastWasLiteral = false;
    auto endRun = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
        lastWasLiteral = false;
    };
    auto addLiteral = [&](char c) {
        run += lowercase(c);
        lastWasLiteral = true;
    };

    size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte < 0x20) {
            // Non-ASCII letters fold in ways ASCII text search does not follow.
            endRun();
            ++i;
            continue;
        }
        switch (c) {
        case '\\': {
            if (i + 1 >= pattern.size())
                return std::nullopt;
            char escaped = pattern[i + 1];
            if (escaped == 'Q' || escaped == 'E')
                return std::nullopt;
            if (isAlphanumeric(escaped)) {
                endRun();
                i = skipEscapeArgument(pattern, i + 2);
                if (i == std::string_view::npos)
                    return std::nullopt;
            } else {
                addLiteral(escaped);
                i += 2;
            }
            break;
        }
        case '[':
            endRun();
            i = skipClass(pattern, i);
            if (i == std::string_view::npos)
                return std::nullopt;
            break;
        case '(':
            // Inline flags may switch on free spacing, which changes what is literal.
            if (i + 2 < pattern.size() && pattern[i + 1] == '?'
                && std::string_view("imswx-").find(pattern[i + 2]) != std::string_view::npos)
                return std::nullopt;
            endRun();
            i = skipGroup(pattern, i);
            if (i == std::string_view::npos)
                return std::nullopt;
            break;
        case ')':
        case '|':
            return std::nullopt;
        case '*':
        case '?':
        case '+':
        case '{':
            // The quantified character may be missing or repeated: it ends the run without itself.
            if (lastWasLiteral)
                run.pop_back();
            endRun();
            if (c == '{') {
                size_t close = pattern.find('}', i);
                if (close == std::string_view::npos)
                    return std::nullopt;
                i = close + 1;
            } else {
                ++i;
            }
            break;
        case '.':
        case '^':
        case '$':
            endRun();
            ++i;
            break;
        default:
            addLiteral(c);
            ++i;
            break;
        }
    }
    endRun();
    if (best.size() < kMinimumLiteralLength)
        return std::nullopt;
    return best;
}

URLFilterRuleList::LiteralFinder::LiteralFinder(const std::vector<std::string>& literals)
    : symbolOf_(256, 0)
{
    for (const auto& literal : literals) {
        for (char c : literal) {
            uint8_t& symbol = symbolOf_[static_cast<unsigned char>(c)];
            if (symbol == 0)
                symbol = static_cast<uint8_t>(symbolCount_++);
        }
    }
    // The trie of the literals; kNone where it has no edge.
    next_.assign(symbolCount_, kNone);
    literalAt_.assign(1, kNone);
    for (uint32_t index = 0; index < literals.size(); ++index) {
        uint32_t state = 0;
        for (char c : literals[index]) {
            size_t slot = state * symbolCount_ + symbolOf_[static_cast<unsigned char>(c)];
            if (next_[slot] == kNone) {
                next_[slot] = static_cast<uint32_t>(literalAt_.size());
                literalAt_.push_back(kNone);
                next_.resize(next_.size() + symbolCount_, kNone);
            }
            state = next_[slot];
        }
        literalAt_[state] = index;
    }
    // Breadth first: each state's failure state (its longest proper suffix
    // in the trie) is known before its children's; missing edges take the
    // failure state's, which makes the automaton complete.
    std::vector<uint32_t> failure(literalAt_.size(), 0);
    outputLink_.assign(literalAt_.size(), 0);
    std::vector<uint32_t> order;
    for (size_t symbol = 0; symbol < symbolCount_; ++symbol) {
        uint32_t& child = next_[symbol];
        if (child == kNone)
            child = 0;
        else
            order.push_back(child);
    }
    for (size_t position = 0; position < order.size(); ++position) {
        uint32_t state = order[position];
        for (size_t symbol = 0; symbol < symbolCount_; ++symbol) {
            uint32_t& child = next_[state * symbolCount_ + symbol];
            uint32_t fallback = next_[failure[state] * symbolCount_ + symbol];
            if (child == kNone) {
                child = fallback;
                continue;
            }
            failure[child] = fallback;
            outputLink_[child] = literalAt_[fallback] != kNone ? fallback : outputLink_[fallback];
            order.push_back(child);
        }
    }
    // The scan reads one entry per byte: the next state's row and whether it completes a literal.
    for (uint32_t& entry : next_) {
        bool completes = literalAt_[entry] != kNone || outputLink_[entry] != 0;
        entry = static_cast<uint32_t>(entry * symbolCount_) | (completes ? kCompletes : 0);
    }
}

void URLFilterRuleList::LiteralFinder::find(std::string_view text, std::vector<uint8_t>& found,
    std::vector<uint32_t>& foundList) const
{
    const uint32_t* table = next_.data();
    const uint8_t* symbols = symbolOf_.data();
    uint32_t row = 0;
    for (char c : text) {
        uint32_t entry = table[row + symbols[static_cast<unsigned char>(c)]];
        row = entry & ~kCompletes;
        if (!(entry & kCompletes)) [[likely]]
            continue;
        uint32_t state = static_cast<uint32_t>(row / symbolCount_);
        uint32_t match = literalAt_[state] != kNone ? state : outputLink_[state];
        // A literal found before had its shorter suffixes found with it.
        while (match != 0 && !found[literalAt_[match]]) {
            found[literalAt_[match]] = 1;
            foundList.push_back(literalAt_[match]);
            match = outputLink_[match];
        }
    }
}

URLFilterRuleList::URLFilterRuleList(QVTURLFilterRuleList rules)
    : rules_(std::move(rules))
{
    std::unordered_map<std::string, uint32_t> literalIndexes;
    for (uint32_t index = 0; index < rules_.size(); ++index) {
        if (const auto* regex = std::get_if<RegularExpression>(&rules_[index])) {
            std::optional<uint32_t> literalIndex;
            if (auto literal = requiredLiteral(regex->pattern())) {
                auto [found, added] = literalIndexes.emplace(*literal, static_cast<uint32_t>(literals_.size()));
                if (added)
                    literals_.push_back(std::move(*literal));
                literalIndex = found->second;
            }
            regexRules_.push_back({ index, literalIndex });
            continue;
        }
        const auto& expression = std::get<QVTURLFilterRegexExpression>(rules_[index]);
        if (expression.matchesNothing())
            continue;
        if (!expression.host()) {
            hostlessRules_.push_back(index);
        } else if (auto suffix = expression.requiredHostSuffix()) {
            rulesByHostSuffix_[*suffix].push_back(index);
        } else {
            anyHostRules_.push_back(index);
        }
    }
    if (!literals_.empty())
        literalFinder_.emplace(literals_);
    regexRulesByLiteral_.resize(literals_.size());
    for (uint32_t position = 0; position < regexRules_.size(); ++position) {
        if (regexRules_[position].literal)
            regexRulesByLiteral_[*regexRules_[position].literal].push_back(position);
        else
            regexRulesWithoutLiteral_.push_back(position);
    }
}

RegularExpression::MatchResult URLFilterRuleList::matchRule(uint32_t index, const FilterURL& url) const
{
    using Match = RegularExpression::MatchResult;
    const QVTURLFilterRule& rule = rules_[index];
    Match result;
    if (const auto* regex = std::get_if<RegularExpression>(&rule))
        result = regex->search(url.url().absoluteString());
    else
        result = std::get<QVTURLFilterRegexExpression>(rule).matchURL(url);
    if (result == Match::Failed) {
        std::string text = std::holds_alternative<RegularExpression>(rule)
            ? std::get<RegularExpression>(rule).pattern()
            : std::get<QVTURLFilterRegexExpression>(rule).string();
        DDLogError("URL filter: the rule \"%s\" could not be decided for a URL of %zu characters (too many match "
                   "steps); it counts as refusing the URL",
            text.c_str(), url.url().absoluteString().size());
    }
    return result;
}

RegularExpression::MatchResult URLFilterRuleList::findMatch(const FilterURL& url) const
{
    using Match = RegularExpression::MatchResult;
    bool failed = false;
    auto matches = [&](uint32_t index) {
        Match result = matchRule(index, url);
        failed = failed || result == Match::Failed;
        return result == Match::Match;
    };

    if (auto host = url.lowercasePart(URLFilterPart::Host)) {
        std::string_view suffix = *host;
        while (true) {
            if (auto found = rulesByHostSuffix_.find(suffix); found != rulesByHostSuffix_.end()) {
                for (uint32_t index : found->second) {
                    if (matches(index))
                        return Match::Match;
                }
            }
            size_t dot = suffix.find('.');
            if (dot == std::string_view::npos)
                break;
            suffix.remove_prefix(dot + 1);
        }
    } else if (url.part(URLFilterPart::Host)) {
        // A host that is not ASCII cannot be looked up by its labels: test every filed rule.
        for (const auto& [suffix, indexes] : rulesByHostSuffix_) {
            for (uint32_t index : indexes) {
                if (matches(index))
                    return Match::Match;
            }
        }
    }
    for (uint32_t index : hostlessRules_) {
        if (matches(index))
            return Match::Match;
    }
    for (uint32_t index : anyHostRules_) {
        if (matches(index))
            return Match::Match;
    }

    if (regexRules_.empty())
        return failed ? Match::Failed : Match::NoMatch;
    // Without ASCII text the literals cannot be looked for: every rule is searched.
    auto lowercaseText = url.lowercaseAbsoluteString();
    if (!literalFinder_ || !lowercaseText) {
        for (const RegexRule& rule : regexRules_) {
            if (matches(rule.index))
                return Match::Match;
        }
        return failed ? Match::Failed : Match::NoMatch;
    }
    // The rules whose literal occurs and those without one, in list order.
    std::vector<uint8_t> found(literals_.size(), 0);
    std::vector<uint32_t> foundLiterals;
    literalFinder_->find(*lowercaseText, found, foundLiterals);
    std::vector<uint32_t> candidates = regexRulesWithoutLiteral_;
    for (uint32_t literal : foundLiterals)
        candidates.insert(candidates.end(), regexRulesByLiteral_[literal].begin(), regexRulesByLiteral_[literal].end());
    std::sort(candidates.begin(), candidates.end());
    for (uint32_t position : candidates) {
        if (matches(regexRules_[position].index))
            return Match::Match;
    }
    return failed ? Match::Failed : Match::NoMatch;
}

}
