// URL tests against rules from the input: every line but the last is a rule
// ("W " permitted wildcard, "w " prohibited wildcard, "R " permitted regular
// expression, "r " prohibited one, anything else a permitted wildcard), the
// last line is the URL. The filter's verdict, with its index, literal
// prefilter and wildcard fast paths, must equal the verdict on the URL as a
// server would resolve it (trailing dots of the host stripped, dot segments
// of the decoded path removed; a refusal when the host is then invalid), both
// the filter's own and that of testing every rule with ICU; ignore tests and
// the registered domain must not crash.

#include "browser/KKDomain.h"
#include "browser/QVTURLFilter.h"
#include "platform/core/URL.h"

#include "../browser/URLFilterReference.h"

#include <cstdint>
#include <string_view>

using namespace lorvane;

namespace {

constexpr size_t kMaximumRules = 16;

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t lastBreak = input.rfind('\n');
    std::string_view urlText = lastBreak == std::string_view::npos ? input : input.substr(lastBreak + 1);
    std::string_view ruleText = lastBreak == std::string_view::npos ? std::string_view() : input.substr(0, lastBreak);

    QVTURLFilterRuleList permitted;
    QVTURLFilterRuleList prohibited;
    while (!ruleText.empty() && permitted.size() + prohibited.size() < kMaximumRules) {
        size_t end = ruleText.find('\n');
        std::string_view line = ruleText.substr(0, end);
        ruleText = end == std::string_view::npos ? std::string_view() : ruleText.substr(end + 1);
        char kind = line.size() >= 2 && line[1] == ' ' ? line[0] : 'W';
        if (line.size() >= 2 && line[1] == ' ')
            line.remove_prefix(2);
        auto& list = (kind == 'w' || kind == 'r') ? prohibited : permitted;
        if (kind == 'R' || kind == 'r') {
            if (auto regex = RegularExpression::create(line, { .caseInsensitive = true, .anchorsMatchLines = true }, nullptr))
                list.push_back(std::move(*regex));
        } else {
            list.push_back(QVTURLFilterRegexExpression::regexFilterExpressionWithString(line, nullptr));
        }
    }

    auto url = URL::parse(urlText);
    if (!url)
        return 0;
    QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    filter.setProhibitedList(prohibited);
    filter.setPermittedList(permitted);
    filter.setIgnoreList(permitted);
    URLFilterVerdict verdict = filter.testURLAllowed(*url);
    auto resolved = reference::asServerResolves(*url);
    if (!resolved) {
        if (verdict != URLFilterVerdict::Block)
            __builtin_trap();
        return 0;
    }
    if (resolved->absoluteString().size() <= QVTURLFilter::kMaxMatchedURLLength
        && filter.testURLAllowed(*resolved) != verdict)
        __builtin_trap();
    auto expected = reference::verdict(prohibited, permitted, *resolved);
    if (expected && verdict != *expected)
        __builtin_trap();
    // When ICU cannot decide a rule, the filter's literal prefilter may still
    // prove that it does not match; an Allow then needs a permitted rule that
    // surely matches, or an "about:" URL, which no permitted rule decides.
    if (!expected && verdict == URLFilterVerdict::Allow && url->scheme() != "about"
        && reference::firstMatch(permitted, *resolved) != reference::Match::Match)
        __builtin_trap();
    (void)filter.testURLIgnored(*url);
    (void)KKDomain::registeredDomain(*url);
    return 0;
}
