#include "browser/QVTURLFilterRegexExpression.h"

#include "browser/QVTURLFilterExpression.h"
#include "logging/core/Log.h"
#include "platform/core/Unicode.h"

#include <algorithm>

namespace lorvane {

namespace {

// W(x): every character with a meaning in the pattern syntax escaped, then
// every escaped "*" turned into a lazy run of any characters.
std::string wildcardText(std::string_view text)
{
    constexpr std::string_view kSpecial = "*?+[(){}^$|\\./";
    std::string escaped;
    escaped.reserve(text.size() * 2);
    for (char c : text) {
        if (kSpecial.find(c) != std::string_view::npos)
            escaped += '\\';
        escaped += c;
    }
    std::string result;
    result.reserve(escaped.size() + 8);
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == '*') {
            result += ".*?";
            ++i;
        } else {
            result += escaped[i];
        }
    }
    return result;
}

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool isLabelSuffix(std::string_view suffix, std::string_view of)
{
    return of == suffix || (of.size() > suffix.size() && of.ends_with(suffix) && of[of.size() - suffix.size() - 1] == '.');
}

}

// static
QVTURLFilterRegexExpression::Part QVTURLFilterRegexExpression::compilePattern(const std::string& pattern,
    std::vector<std::string_view> wildcards, Error* error)
{
    Part part;
    part.regex = RegularExpression::create(pattern, kPartOptions, error);
    if (!part.regex)
        return part;
    for (std::string_view text : wildcards) {
        auto wildcard = WildcardPattern::create(text);
        if (!wildcard) {
            // Not ASCII: ICU decides, with its own case folding.
            part.wildcards.clear();
            break;
        }
        part.wildcards.push_back(std::move(*wildcard));
    }
    return part;
}

// static
QVTURLFilterRegexExpression::Part QVTURLFilterRegexExpression::compileFilterString(std::string_view text, Error* error)
{
    if (text.empty())
        return {};
    std::string pattern = "^";
    pattern.append(wildcardText(text)).append("$");
    return compilePattern(pattern, { text }, error);
}

// static
QVTURLFilterRegexExpression::Part QVTURLFilterRegexExpression::compileHostFilterString(std::string_view text,
    Error* error)
{
    if (text.empty())
        return {};
    if (text.size() > 1 && text.front() == '.')
        return compileFilterString(text.substr(1), error);
    std::string escaped = wildcardText(text);
    std::string below = "*." + std::string(text);
    return compilePattern("^((" + escaped + ")|(.*?\\." + escaped + "))$", { text, below }, error);
}

// static
QVTURLFilterRegexExpression::Part QVTURLFilterRegexExpression::compilePathFilterString(std::string_view text,
    Error* error)
{
    std::string_view trimmed = FilterURL::trimSlashes(text);
    if (trimmed.empty())
        return {};
    if (trimmed.ends_with("/*")) {
        std::string_view folder = trimmed.substr(0, trimmed.size() - 2);
        return compilePattern("^((" + wildcardText(trimmed) + ")|(" + wildcardText(folder) + "))$", { trimmed, folder },
            error);
    }
    return compileFilterString(trimmed, error);
}

// static
QVTURLFilterRegexExpression::Part QVTURLFilterRegexExpression::compileQueryFilterString(std::string_view text,
    Error* error)
{
    if (text == ".")
        return compilePattern("^$", { std::string_view() }, error);
    return compileFilterString(text, error);
}

// static
std::optional<RegularExpression> QVTURLFilterRegexExpression::regexForFilterString(std::string_view text, Error* error)
{
    return compileFilterString(text, error).regex;
}

// static
std::optional<RegularExpression> QVTURLFilterRegexExpression::regexForHostFilterString(std::string_view text,
    Error* error)
{
    return compileHostFilterString(text, error).regex;
}

// static
std::optional<RegularExpression> QVTURLFilterRegexExpression::regexForPathFilterString(std::string_view text,
    Error* error)
{
    return compilePathFilterString(text, error).regex;
}

// static
std::optional<RegularExpression> QVTURLFilterRegexExpression::regexForQueryFilterString(std::string_view text,
    Error* error)
{
    return compileQueryFilterString(text, error).regex;
}

// static
QVTURLFilterRegexExpression QVTURLFilterRegexExpression::regexFilterExpressionWithString(std::string_view text,
    Error* error)
{
    QVTURLFilterRegexExpression compiled;
    QVTURLFilterExpression expression = QVTURLFilterExpression::filterExpressionWithString(text);
    if (expression.isUnparseable()) {
        DDLogWarn("URL filter: the expression \"%.*s\" is not a URL; it matches no URL", static_cast<int>(text.size()),
            text.data());
        compiled.matchesNothing_ = true;
        return compiled;
    }

    std::optional<Error> lastError;
    auto compile = [&](URLFilterPart part, const std::optional<std::string>& source,
                       Part (*compiler)(std::string_view, Error*)) {
        Error partError;
        Part result = compiler(source.value_or(std::string()), &partError);
        if (!partError.domain.empty())
            lastError = std::move(partError);
        compiled.parts_[static_cast<size_t>(part)] = std::move(result);
    };
    compile(URLFilterPart::Scheme, expression.scheme(), compileFilterString);
    compile(URLFilterPart::User, expression.user(), compileFilterString);
    compile(URLFilterPart::Password, expression.password(), compileFilterString);
    compile(URLFilterPart::Host, expression.host(), compileHostFilterString);
    compile(URLFilterPart::Path, expression.path(), compilePathFilterString);
    compile(URLFilterPart::Query, expression.query(), compileQueryFilterString);
    compile(URLFilterPart::Fragment, expression.fragment(), compileFilterString);
    compiled.port_ = expression.port();
    if (lastError)
        setError(error, std::move(*lastError));
    return compiled;
}

// static
std::string QVTURLFilterRegexExpression::stringForRegexFilter(std::string_view pattern)
{
    if (unicode::utf16Length(pattern) <= 2)
        return {};
    size_t first = 1;
    while (first < pattern.size() && isContinuationByte(pattern[first]))
        ++first;
    size_t last = pattern.size() - 1;
    while (last > first && isContinuationByte(pattern[last]))
        --last;
    return std::string(pattern.substr(first, last - first));
}

std::string QVTURLFilterRegexExpression::string() const
{
    if (matchesNothing_)
        return std::string(kMatchesNothingPattern);
    auto inner = [](const std::optional<RegularExpression>& regex) { return stringForRegexFilter(regex->pattern()); };

    std::string text = "^";
    text += (scheme() ? inner(scheme()) : ".*?") + ":\\/\\/";
    if (user()) {
        text += inner(user());
        if (password())
            text.append(":").append(inner(password()));
        text += "@";
    }
    std::string host = this->host() ? inner(this->host()) : ".*?";
    if (port_ && *port_ >= 1 && *port_ <= 65535)
        host.append(":").append(std::to_string(*port_));
    if (this->host() && !path())
        host = "((" + host + ")|(" + host + "\\/.*?))";
    text += host;
    if (path()) {
        std::string folder = inner(path());
        text += folder.starts_with("\\/") ? folder : "\\/" + folder;
    }
    if (query())
        text.append("\\?").append(inner(query()));
    else
        text += "(()|(\\?.*?))";
    if (fragment())
        text.append("#").append(inner(fragment()));
    text += "$";
    return text;
}

std::optional<std::string> QVTURLFilterRegexExpression::requiredHostSuffix() const
{
    const Part& host = parts_[static_cast<size_t>(URLFilterPart::Host)];
    if (!host.regex || host.wildcards.empty())
        return std::nullopt;
    std::optional<std::string> shortest;
    for (const WildcardPattern& wildcard : host.wildcards) {
        auto suffix = wildcard.requiredHostSuffix();
        if (!suffix)
            return std::nullopt;
        if (!shortest || isLabelSuffix(*suffix, *shortest))
            shortest = std::move(suffix);
        else if (!isLabelSuffix(*shortest, *suffix))
            return std::nullopt;
    }
    return shortest;
}

RegularExpression::MatchResult QVTURLFilterRegexExpression::matchPart(URLFilterPart which, const FilterURL& url) const
{
    const Part& part = parts_[static_cast<size_t>(which)];
    if (!part.regex)
        return RegularExpression::MatchResult::Match;
    auto text = url.part(which);
    if (!text)
        return RegularExpression::MatchResult::NoMatch;
    if (!part.wildcards.empty()) {
        if (auto lowercase = url.lowercasePart(which)) {
            bool matched = std::any_of(part.wildcards.begin(), part.wildcards.end(),
                [&](const WildcardPattern& wildcard) { return wildcard.matches(*lowercase); });
            return matched ? RegularExpression::MatchResult::Match : RegularExpression::MatchResult::NoMatch;
        }
    }
    return part.regex->matchEntire(*text);
}

RegularExpression::MatchResult QVTURLFilterRegexExpression::matchOrigin(const FilterURL& url) const
{
    using Match = RegularExpression::MatchResult;
    if (matchesNothing_)
        return Match::NoMatch;
    for (URLFilterPart part : { URLFilterPart::Scheme, URLFilterPart::Host }) {
        Match result = matchPart(part, url);
        if (result != Match::Match)
            return result;
    }
    auto urlPort = url.url().port();
    return port_ && urlPort && *port_ != *urlPort ? Match::NoMatch : Match::Match;
}

bool QVTURLFilterRegexExpression::testsOriginOnly() const
{
    if (matchesNothing_)
        return false;
    for (URLFilterPart part : { URLFilterPart::User, URLFilterPart::Password, URLFilterPart::Path, URLFilterPart::Query,
             URLFilterPart::Fragment }) {
        if (parts_[static_cast<size_t>(part)].regex)
            return false;
    }
    return true;
}

RegularExpression::MatchResult QVTURLFilterRegexExpression::matchURL(const FilterURL& url) const
{
    using Match = RegularExpression::MatchResult;
    if (matchesNothing_)
        return Match::NoMatch;
    for (URLFilterPart part : { URLFilterPart::Scheme, URLFilterPart::User, URLFilterPart::Password, URLFilterPart::Host }) {
        Match result = matchPart(part, url);
        if (result != Match::Match)
            return result;
    }
    auto urlPort = url.url().port();
    if (port_ && urlPort && *port_ != *urlPort)
        return Match::NoMatch;
    for (URLFilterPart part : { URLFilterPart::Path, URLFilterPart::Query, URLFilterPart::Fragment }) {
        Match result = matchPart(part, url);
        if (result != Match::Match)
            return result;
    }
    return Match::Match;
}

}
