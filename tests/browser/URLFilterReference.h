#pragma once

// The URL filter's verdict computed the plain way, to check the filter's
// index, literal prefilter and wildcard fast paths against: every rule in list
// order, every pattern through ICU, the URL's parts taken straight from URL
// (callers hand it the URL as a server resolves it, asServerResolves).
// Used by the browser tests, the URL-testing fuzzer and the filter benchmark.

#include "browser/QVTURLFilter.h"
#include "platform/core/URL.h"

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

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

// The URL as a server would serve it, written here apart from the filter's
// own ServerResolvedURL to check it: the host without its trailing dots, the
// decoded path with "\\" as "/" and its dot segments removed by a stack of
// segments. The URL itself when that changes nothing; nullopt when the host
// is then empty or has an empty label.
inline std::optional<URL> asServerResolves(const URL& url)
{
    if (url.absoluteString().find("://") != url.scheme().size())
        return url;
    std::optional<std::string> host = url.host();
    bool changed = false;
    if (host && host->find(':') == std::string::npos) {
        while (!host->empty() && host->back() == '.') {
            host->pop_back();
            changed = true;
        }
        if (host->empty())
            return std::nullopt;
        for (size_t start = 0;;) {
            size_t end = host->find('.', start);
            if ((end == std::string::npos ? host->size() : end) == start)
                return std::nullopt;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    std::string path = url.path();
    for (char& c : path)
        c = c == '\\' ? '/' : c;
    if (!path.empty()) {
        std::vector<std::string> segments;
        std::string_view rest = std::string_view(path).substr(1);
        for (;;) {
            size_t slash = rest.find('/');
            std::string_view segment = rest.substr(0, slash);
            const bool last = slash == std::string_view::npos;
            if (segment == "..") {
                if (!segments.empty())
                    segments.pop_back();
            } else if (segment != ".") {
                segments.emplace_back(segment);
            }
            if (last) {
                if (segment == "." || segment == "..")
                    segments.emplace_back();
                break;
            }
            rest.remove_prefix(slash + 1);
        }
        std::string resolved;
        for (const std::string& segment : segments)
            resolved += "/" + segment;
        path = resolved;
    }
    if (!changed && path == url.path())
        return url;
    std::string text = url.scheme() + "://";
    if (url.user())
        text += *url.user() + (url.password() ? ":" + *url.password() : "") + "@";
    if (host)
        text += host->find(':') == std::string::npos ? *host : "[" + *host + "]";
    if (url.port())
        text += ":" + std::to_string(*url.port());
    for (unsigned char c : path) {
        char escape[4];
        bool plain = c > 0x20 && c < 0x7F && c != '%' && c != '?' && c != '#';
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        text += plain ? std::string(1, static_cast<char>(c)) : std::string(escape);
    }
    if (url.query())
        text += "?" + *url.query();
    if (url.fragment())
        text += "#" + *url.fragment();
    return URL::parse(text);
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
