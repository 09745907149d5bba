#pragma once

#include "browser/FilterURL.h"
#include "browser/WildcardPattern.h"
#include "platform/core/Error.h"
#include "platform/core/RegularExpression.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// A wildcard filter expression compiled into one regular expression per URL
// part, plus the single-pattern text that the legacy rule strings carry.
//
// Part patterns (W(x) escapes each of * ? + [ ( ) { } ^ $ | \ . / with a
// backslash, then turns every escaped "*" into ".*?"):
// - scheme, user, password, fragment: "^W(x)$";
// - host: "^((W(x))|(.*?\.W(x)))$" (the host or any host below it); a host
//   starting with "." is that host alone: "^W(rest)$";
// - path (without leading and trailing "/"): "^W(t)$", or for t ending in
//   "/*" "^((W(t))|(W(t without "/*")))$" (the folder or anything below it);
// - query: "^W(x)$", and "^$" for "." (no query or an empty one).
// An absent or empty part, or one whose pattern does not compile, gets no
// pattern.
//
// Each part pattern is compiled case-insensitively with "." matching line
// breaks, and a URL part satisfies it only when the pattern matches the whole
// part: a line break decoded into a path cannot make "^quiz$" meet one line
// of it. For ASCII parts WildcardPattern decides without ICU, with the same
// result.
//
// Value type; any thread.
class QVTURLFilterRegexExpression {
public:
    static constexpr RegularExpression::Options kPartOptions { .caseInsensitive = true,
        .dotMatchesLineSeparators = true };

    // Single-pattern text of an expression that matches nothing.
    static constexpr std::string_view kMatchesNothingPattern = "(?!)";

    // No parts: matches every URL.
    QVTURLFilterRegexExpression() = default;

    // Parses `text` as QVTURLFilterExpression does and compiles every part,
    // also after a part failed; a failed part stays absent and the error of
    // the last failing part goes to `error`. Always returns an expression.
    // A non-empty text that is no URL compiles, without error, to an
    // expression that matches nothing (and a warning is logged), never to one
    // without parts that would match everything.
    static QVTURLFilterRegexExpression regexFilterExpressionWithString(std::string_view text, Error* error);

    // The part compilers; nullopt for an absent or empty text (no error) or a
    // pattern that does not compile (error set).
    static std::optional<RegularExpression> regexForFilterString(std::string_view text, Error* error);
    static std::optional<RegularExpression> regexForHostFilterString(std::string_view text, Error* error);
    static std::optional<RegularExpression> regexForPathFilterString(std::string_view text, Error* error);
    static std::optional<RegularExpression> regexForQueryFilterString(std::string_view text, Error* error);

    // The pattern without its first and last character when it is longer
    // than two characters (UTF-16 units), else the empty text.
    // e.g. "^https$" => "https", "^$" => ""
    static std::string stringForRegexFilter(std::string_view pattern);

    // The single-pattern text of the legacy rule strings, e.g. for "host.test":
    // "^.*?:\/\/((((host\.test)|(.*?\.host\.test)))|(((host\.test)|(.*?\.host\.test))\/.*?))(()|(\?.*?))$"
    // An expression that matches nothing gives kMatchesNothingPattern.
    std::string string() const;

    // Tests the parts in the order scheme, user, password, host, port, path,
    // query, fragment; the first that fails decides. A part the expression
    // lacks is not tested; a part the URL lacks fails (the query counts as
    // empty); the port decides only when both have one.
    RegularExpression::MatchResult matchURL(const FilterURL& url) const;
    // Tests the scheme, the host and the port alone, as matchURL does: a
    // Match tells that some URL of that origin may satisfy the expression,
    // whatever its other parts are.
    RegularExpression::MatchResult matchOrigin(const FilterURL& url) const;
    // Whether the expression tests no part but the scheme, the host and the
    // port: it then matches every URL of each origin it matches.
    bool testsOriginOnly() const;

    // YES for an expression compiled from a text that is no URL.
    bool matchesNothing() const { return matchesNothing_; }

    // The run of whole labels that ends every host this expression accepts,
    // or nullopt when it has no host pattern or the pattern allows any ending.
    std::optional<std::string> requiredHostSuffix() const;

    const std::optional<RegularExpression>& scheme() const { return part(URLFilterPart::Scheme); }
    void setScheme(std::optional<RegularExpression> regex) { setPart(URLFilterPart::Scheme, std::move(regex)); }
    const std::optional<RegularExpression>& user() const { return part(URLFilterPart::User); }
    void setUser(std::optional<RegularExpression> regex) { setPart(URLFilterPart::User, std::move(regex)); }
    const std::optional<RegularExpression>& password() const { return part(URLFilterPart::Password); }
    void setPassword(std::optional<RegularExpression> regex) { setPart(URLFilterPart::Password, std::move(regex)); }
    const std::optional<RegularExpression>& host() const { return part(URLFilterPart::Host); }
    void setHost(std::optional<RegularExpression> regex) { setPart(URLFilterPart::Host, std::move(regex)); }
    std::optional<int64_t> port() const { return port_; }
    void setPort(std::optional<int64_t> port) { port_ = port; }
    const std::optional<RegularExpression>& path() const { return part(URLFilterPart::Path); }
    void setPath(std::optional<RegularExpression> regex) { setPart(URLFilterPart::Path, std::move(regex)); }
    const std::optional<RegularExpression>& query() const { return part(URLFilterPart::Query); }
    void setQuery(std::optional<RegularExpression> regex) { setPart(URLFilterPart::Query, std::move(regex)); }
    const std::optional<RegularExpression>& fragment() const { return part(URLFilterPart::Fragment); }
    void setFragment(std::optional<RegularExpression> regex) { setPart(URLFilterPart::Fragment, std::move(regex)); }

private:
    // A compiled part: the pattern, and the wildcard texts that decide the
    // same for ASCII (empty when the part's text is not ASCII or the pattern
    // was set from outside).
    struct Part {
        std::optional<RegularExpression> regex;
        std::vector<WildcardPattern> wildcards;
    };

    static Part compilePattern(const std::string& pattern, std::vector<std::string_view> wildcards, Error* error);
    static Part compileFilterString(std::string_view text, Error* error);
    static Part compileHostFilterString(std::string_view text, Error* error);
    static Part compilePathFilterString(std::string_view text, Error* error);
    static Part compileQueryFilterString(std::string_view text, Error* error);

    const std::optional<RegularExpression>& part(URLFilterPart part) const
    {
        return parts_[static_cast<size_t>(part)].regex;
    }
    void setPart(URLFilterPart part, std::optional<RegularExpression> regex)
    {
        parts_[static_cast<size_t>(part)] = Part { std::move(regex), {} };
    }
    RegularExpression::MatchResult matchPart(URLFilterPart part, const FilterURL& url) const;

    std::array<Part, kURLFilterPartCount> parts_;
    std::optional<int64_t> port_;
    bool matchesNothing_ = false;
};

}
