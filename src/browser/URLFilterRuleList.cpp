#include "browser/URLFilterRuleList.h"

#include "logging/core/Log.h"
#include "platform/core/Assert.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace lorvane {

namespace {

constexpr size_t kMinimumLiteralLength = 3;

bool isAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// What findMatch works in, kept per thread so that a verdict allocates
// nothing once the vectors have grown. `found` is all clear between calls.
struct LiteralScratch {
    std::vector<uint8_t> found;
    std::vector<uint32_t> foundLiterals;
    std::vector<uint32_t> candidates;
};

thread_local LiteralScratch tLiteralScratch;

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

URLFilterRuleList::LiteralFinder::LiteralFinder(std::vector<std::string> literals)
    : literals_(std::move(literals))
{
    constexpr size_t kLongKeyLength = 6;
    constexpr size_t kMaximumStride = 8;
    size_t shortest = SIZE_MAX;
    for (const auto& literal : literals_)
        shortest = std::min(shortest, literal.size());
    LORVANE_ASSERT(shortest >= kMinimumLiteralLength && kMinimumLiteralLength >= 3);
    keyLength_ = shortest >= kLongKeyLength ? kLongKeyLength : 3;
    stride_ = std::min(kMaximumStride, shortest - keyLength_ + 1);

    auto keysOf = [this](const std::string& literal) {
        std::vector<uint64_t> keys;
        for (size_t offset = 0; offset + keyLength_ <= literal.size(); ++offset)
            keys.push_back(keyAt(reinterpret_cast<const unsigned char*>(literal.data()) + offset, keyLength_));
        return keys;
    };
    // How many literals contain each key: the rarer, the better to file under.
    std::unordered_map<uint64_t, uint32_t> literalsWithKey;
    for (const auto& literal : literals_) {
        auto keys = keysOf(literal);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (uint64_t key : keys)
            ++literalsWithKey[key];
    }
    for (uint32_t index = 0; index < literals_.size(); ++index) {
        auto keys = keysOf(literals_[index]);
        auto weight = [&](size_t first) {
            uint64_t sum = 0;
            for (size_t offset = first; offset < first + stride_; ++offset)
                sum += literalsWithKey[keys[offset]];
            return sum;
        };
        size_t best = 0;
        for (size_t first = 1; first + stride_ <= keys.size(); ++first) {
            if (weight(first) < weight(best))
                best = first;
        }
        for (size_t offset = best; offset < best + stride_; ++offset)
            anchors_.push_back({ keys[offset], index, static_cast<uint32_t>(offset) });
    }
    // About one bit in 32 set: a key that is not filed rarely passes.
    slotBits_ = 10;
    while (slotBits_ < 20 && (size_t { 1 } << slotBits_) < anchors_.size() * 32)
        ++slotBits_;
    // About one bucket per anchor, so that a key that passes is compared with
    // one or two anchors.
    bucketBits_ = 1;
    while (bucketBits_ < slotBits_ && (size_t { 1 } << bucketBits_) < anchors_.size())
        ++bucketBits_;
    auto bucketOf = [this](uint64_t key) { return slotOf(key) >> (slotBits_ - bucketBits_); };
    std::sort(anchors_.begin(), anchors_.end(), [&](const Anchor& a, const Anchor& b) {
        return std::pair(bucketOf(a.key), a.key) < std::pair(bucketOf(b.key), b.key);
    });
    bucketStarts_.assign((size_t { 1 } << bucketBits_) + 1, 0);
    for (const Anchor& anchor : anchors_)
        ++bucketStarts_[bucketOf(anchor.key) + 1];
    for (size_t bucket = 1; bucket < bucketStarts_.size(); ++bucket)
        bucketStarts_[bucket] += bucketStarts_[bucket - 1];
    anchorSlots_.assign((size_t { 1 } << slotBits_) / 64, 0);
    for (const Anchor& anchor : anchors_) {
        uint32_t slot = slotOf(anchor.key);
        anchorSlots_[slot / 64] |= uint64_t { 1 } << (slot % 64);
    }
}

// keyLength_ bytes as one number, letters folded to lower case. Setting bit 5
// of every byte also pairs a few other bytes ("@" with "`", "[" with "{" ...):
// such a pair can only make a key look filed, which the comparison of the
// whole literal then rejects.
uint64_t URLFilterRuleList::LiteralFinder::keyAt(const unsigned char* bytes, size_t available) const
{
    uint64_t word = 0;
    if (available >= sizeof word) {
        std::memcpy(&word, bytes, sizeof word);
    } else {
        for (size_t i = 0; i < keyLength_; ++i)
            word |= uint64_t { bytes[i] } << (8 * i);
    }
    uint64_t mask = (uint64_t { 1 } << (8 * keyLength_)) - 1;
    return (word | 0x2020202020202020u) & mask;
}

bool URLFilterRuleList::LiteralFinder::find(std::string_view text, std::vector<uint8_t>& found,
    std::vector<uint32_t>& foundList) const
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    // Without branches per byte, so that the compiler can take many bytes at once.
    unsigned char high = 0;
    for (size_t i = 0; i < size; ++i)
        high |= bytes[i];
    if (high & 0x80)
        return false;
    const uint64_t* slots = anchorSlots_.data();
    for (size_t position = 0; position + keyLength_ <= size; position += stride_) {
        uint64_t key = keyAt(bytes + position, size - position);
        uint32_t slot = slotOf(key);
        if (!((slots[slot / 64] >> (slot % 64)) & 1)) [[likely]]
            continue;
        uint32_t bucket = slot >> (slotBits_ - bucketBits_);
        const Anchor* end = anchors_.data() + bucketStarts_[bucket + 1];
        for (const Anchor* anchor = anchors_.data() + bucketStarts_[bucket]; anchor != end; ++anchor) {
            if (anchor->key != key || found[anchor->literal] || position < anchor->offset)
                continue;
            const std::string& literal = literals_[anchor->literal];
            size_t start = position - anchor->offset;
            if (start + literal.size() > size)
                continue;
            bool equal = true;
            for (size_t i = 0; equal && i < literal.size(); ++i)
                equal = lowercase(text[start + i]) == literal[i];
            if (equal) {
                found[anchor->literal] = 1;
                foundList.push_back(anchor->literal);
            }
        }
    }
    return true;
}

std::vector<uint32_t>& URLFilterRuleList::HostSuffixIndex::add(std::string_view suffix)
{
    auto [found, added] = building_.emplace(std::string(suffix), static_cast<uint32_t>(entries_.size()));
    if (added)
        entries_.emplace_back(std::string(suffix), std::vector<uint32_t>());
    return entries_[found->second].second;
}

void URLFilterRuleList::HostSuffixIndex::seal()
{
    building_ = {};
    // At most half full, so that a probe soon meets an empty slot.
    size_t size = 8;
    while (size < entries_.size() * 2)
        size *= 2;
    slots_.assign(size, Slot {});
    mask_ = size - 1;
    for (uint32_t entry = 0; entry < entries_.size(); ++entry) {
        uint64_t hash = hashOf(entries_[entry].first);
        size_t at = hash & mask_;
        while (slots_[at].entry != 0)
            at = (at + 1) & mask_;
        slots_[at] = { hash, entry + 1 };
    }
}

const std::vector<uint32_t>* URLFilterRuleList::HostSuffixIndex::rulesFor(std::string_view suffix) const
{
    uint64_t hash = hashOf(suffix);
    for (size_t at = hash & mask_; slots_[at].entry != 0; at = (at + 1) & mask_) {
        const auto& [filed, indexes] = entries_[slots_[at].entry - 1];
        if (slots_[at].hash == hash && filed == suffix)
            return &indexes;
    }
    return nullptr;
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
            rulesByHostSuffix_.add(*suffix).push_back(index);
        } else {
            anyHostRules_.push_back(index);
        }
    }
    rulesByHostSuffix_.seal();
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
            if (const std::vector<uint32_t>* indexes = rulesByHostSuffix_.rulesFor(suffix)) {
                for (uint32_t index : *indexes) {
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
        for (const auto& [suffix, indexes] : rulesByHostSuffix_.entries()) {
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
    // The rules whose literal occurs and those without one, in list order.
    // Without ASCII text the literals cannot be looked for (a letter outside
    // ASCII may match one in any case): every rule is searched.
    LiteralScratch& scratch = tLiteralScratch;
    if (scratch.found.size() < literals_.size())
        scratch.found.resize(literals_.size(), 0);
    scratch.foundLiterals.clear();
    bool searched = literalFinder_ && literalFinder_->find(url.url().absoluteString(), scratch.found, scratch.foundLiterals);
    // Leaves `found` all clear for the next call.
    for (uint32_t literal : scratch.foundLiterals)
        scratch.found[literal] = 0;
    if (!searched) {
        for (const RegexRule& rule : regexRules_) {
            if (matches(rule.index))
                return Match::Match;
        }
        return failed ? Match::Failed : Match::NoMatch;
    }
    std::vector<uint32_t>& candidates = scratch.candidates;
    candidates.assign(regexRulesWithoutLiteral_.begin(), regexRulesWithoutLiteral_.end());
    for (uint32_t literal : scratch.foundLiterals)
        candidates.insert(candidates.end(), regexRulesByLiteral_[literal].begin(), regexRulesByLiteral_[literal].end());
    std::sort(candidates.begin(), candidates.end());
    for (uint32_t position : candidates) {
        if (matches(regexRules_[position].index))
            return Match::Match;
    }
    return failed ? Match::Failed : Match::NoMatch;
}

}
