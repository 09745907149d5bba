#pragma once

// The URL filter's verdict computed the plain way, to check the filter's
// index, literal prefilter and wildcard fast paths against: every rule in list
// order, every pattern through ICU, the URL's parts taken straight from URL.
// Used by the browser tests, the URL-testing fuzzer and the filter benchmark.

#include "browser/QVTURLFilter.h"
#include "platform/core/URL.h"

#include <initializer_list>
#include <optional>
#include <utility>
#include <string_view>

namespace lorvane::reference {

using Match = RegularExpression::MatchResult;

inline Match matchPart(const std::optional<RegularExpression>& pattern, const std::optional<std::string>& text)
{
    if (!pattern)
        return Match::Match;
    if (!text)
        return Match::NoMatch;
    return pattern->matchEntire(*text);
}

inline Match matchExpression(const QVTURLFilterRegexExpression& expression, const URL& url)
{
    if (expression.matchesNothing())
        return Match::NoMatch;
    const std::optional<std::string> path = std::string(FilterURL::trimSlashes(url.path()));
    const std::optional<std::string> query = url.query().value_or("");
    const std::optional<std::string> scheme = url.scheme();
    using Parts = std::initializer_list<std::pair<const std::optional<RegularExpression>*, const std::optional<std::string>*>>;
    for (auto [pattern, text] : Parts { { &expression.scheme(), &scheme }, { &expression.user(), &url.user() },
             { &expression.password(), &url.password() }, { &expression.host(), &url.host() } }) {
        Match result = matchPart(*pattern, *text);
        if (result != Match::Match)
            return result;
    }
    if (expression.port() && url.port() && *expression.port() != *url.port())
        return Match::NoMatch;
    for (auto [pattern, text] : Parts { { &expression.path(), &path }, { &expression.query(), &query },
             { &expression.fragment(), &url.fragment() } }) {
        Match result = matchPart(*pattern, *text);
        if (result != Match::Match)
            return result;
    }
    return Match::Match;
}

inline Match matchRule(const QVTURLFilterRule& rule, const URL& url)
{
    if (const auto* regex = std::get_if<RegularExpression>(&rule))
        return regex->search(url.absoluteString());
    return matchExpression(std::get<QVTURLFilterRegexExpression>(rule), url);
}

// Match at the first matching rule in order; Failed when none matched and one could not be decided.
inline Match firstMatch(const QVTURLFilterRuleList& rules, const URL& url)
{
    bool failed = false;
    for (const QVTURLFilterRule& rule : rules) {
        Match result = matchRule(rule, url);
        if (result == Match::Match)
            return Match::Match;
        failed = failed || result == Match::Failed;
    }
    return failed ? Match::Failed : Match::NoMatch;
}

// The verdict, or nullopt when a rule could not be decided (the filter then refuses by its own rule).
inline std::optional<URLFilterVerdict> verdict(const QVTURLFilterRuleList& prohibited,
    const QVTURLFilterRuleList& permitted, const URL& url)
{
    Match blocked = firstMatch(prohibited, url);
    if (blocked == Match::Match)
        return URLFilterVerdict::Block;
    if (blocked == Match::Failed)
        return std::nullopt;
    if (url.scheme() == "about")
        return URLFilterVerdict::Allow;
    Match allowed = firstMatch(permitted, url);
    if (allowed == Match::Failed)
        return std::nullopt;
    return allowed == Match::Match ? URLFilterVerdict::Allow : URLFilterVerdict::NoRuleMatched;
}

}
