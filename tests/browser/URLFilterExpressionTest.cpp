#include "browser/QVTURLFilter.h"
#include "browser/QVTURLFilterExpression.h"
#include "browser/QVTURLFilterRegexExpression.h"
#include "platform/core/URL.h"

#include "URLFilterReference.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

constexpr const char* kAbsent = "<absent>";

std::string show(const std::optional<std::string>& part)
{
    return part ? *part : kAbsent;
}

std::string show(const std::optional<RegularExpression>& pattern)
{
    return pattern ? pattern->pattern() : kAbsent;
}

struct ParseCase {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    int64_t port; // -1: absent
    const char* path;
    const char* query;
    const char* fragment;
    bool unparseable;
    const char* string;
};

const ParseCase kParseCases[] = {
    { "", kAbsent, kAbsent, kAbsent, kAbsent, -1, kAbsent, kAbsent, kAbsent, false, "" },
    { "host.test", kAbsent, kAbsent, kAbsent, "host.test", -1, "", kAbsent, kAbsent, false, "host.test" },
    { "https://.host.test/quiz/*", "https", kAbsent, kAbsent, ".host.test", -1, "quiz/*", kAbsent, kAbsent, false,
        "https://.host.test/quiz/*" },
    { "*.host.test/a/b.html?id=*", kAbsent, kAbsent, kAbsent, "*.host.test", -1, "a/b.html", "id=*", kAbsent, false,
        "*.host.test/a/b.html?id=*" },
    { "ftp*://host.test", "ftp*", kAbsent, kAbsent, "host.test", -1, "", kAbsent, kAbsent, false, "ftp*://host.test" },
    { "://host.test", "", kAbsent, kAbsent, "host.test", -1, "", kAbsent, kAbsent, false, "host.test" },
    // A text that starts with a scheme keeps it, port-like or not: "host.test" is the scheme here.
    { "host.test:8443/quiz", "host.test", kAbsent, kAbsent, kAbsent, -1, "8443/quiz", kAbsent, kAbsent, false,
        "host.test:/8443/quiz" },
    { "u:p@h.test:8443/x/#f", "u", kAbsent, kAbsent, kAbsent, -1, "p@h.test:8443/x", kAbsent, "f", false,
        "u:/p@h.test:8443/x#f" },
    { "https://u:p@h.test:8443/x/?q#f", "https", "u", "p", "h.test", 8443, "x", "q", "f", false,
        "https://u:p@h.test:8443/x?q#f" },
    { "host.test?.", kAbsent, kAbsent, kAbsent, "host.test", -1, "", ".", kAbsent, false, "host.test?." },
    { "host.test/a%20b/", kAbsent, kAbsent, kAbsent, "host.test", -1, "a b", kAbsent, kAbsent, false,
        "host.test/a b" },
    { "B\u00FCcher.test/Pr\u00FCfung", kAbsent, kAbsent, kAbsent, "xn--bcher-kva.test", -1,
        "Pr\u00FCfung", kAbsent, kAbsent, false, "xn--bcher-kva.test/Pr\u00FCfung" },
    { "http://[::1]:8080/a", "http", kAbsent, kAbsent, "::1", 8080, "a", kAbsent, kAbsent, false,
        "http://[::1]:8080/a" },
    { "*", kAbsent, kAbsent, kAbsent, "*", -1, "", kAbsent, kAbsent, false, "*" },
    { "about:blank", "about", kAbsent, kAbsent, kAbsent, -1, "blank", kAbsent, kAbsent, false, "about:/blank" },
    // Texts that are no URL: only a scheme before "://" survives, and they are marked.
    { "exam test.com", kAbsent, kAbsent, kAbsent, kAbsent, -1, kAbsent, kAbsent, kAbsent, true, "" },
    { "ftp*://exam test.com", "ftp*", kAbsent, kAbsent, kAbsent, -1, kAbsent, kAbsent, kAbsent, true, "ftp*:" },
    { "http://host.test:70000/", "http", kAbsent, kAbsent, kAbsent, -1, kAbsent, kAbsent, kAbsent, true, "http:" },
    { "host\\quiz", kAbsent, kAbsent, kAbsent, kAbsent, -1, kAbsent, kAbsent, kAbsent, true, "" },
};

TEST(URLFilterExpressionTest, ParsesTextIntoParts)
{
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.text);
        auto expression = QVTURLFilterExpression::filterExpressionWithString(c.text);
        EXPECT_EQ(show(expression.scheme()), c.scheme);
        EXPECT_EQ(show(expression.user()), c.user);
        EXPECT_EQ(show(expression.password()), c.password);
        EXPECT_EQ(show(expression.host()), c.host);
        EXPECT_EQ(expression.port().value_or(-1), c.port);
        EXPECT_EQ(show(expression.path()), c.path);
        EXPECT_EQ(show(expression.query()), c.query);
        EXPECT_EQ(show(expression.fragment()), c.fragment);
        EXPECT_EQ(expression.isUnparseable(), c.unparseable);
        EXPECT_EQ(expression.string(), c.string);
    }
}

TEST(URLFilterExpressionTest, TextFormOfStoredParts)
{
    using E = QVTURLFilterExpression;
    struct Case {
        const char* name;
        E expression;
        const char* string;
    } cases[] = {
        { "all parts", E("https", std::nullopt, std::nullopt, "host.test", 8443, "quiz/a", "id=*", std::nullopt),
            "https://host.test:8443/quiz/a?id=*" },
        { "port 0 left out", E(std::nullopt, std::nullopt, std::nullopt, "host.test", 0, std::nullopt, std::nullopt,
                                 std::nullopt),
            "host.test" },
        { "port 70000 left out", E(std::nullopt, std::nullopt, std::nullopt, "host.test", 70000, std::nullopt,
                                     std::nullopt, std::nullopt),
            "host.test" },
        { "password without user left out", E(std::nullopt, std::nullopt, "secret", "host.test", std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt),
            "host.test" },
        { "user without password", E(std::nullopt, "me", std::nullopt, "host.test", std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt),
            "me@host.test" },
        { "scheme without host", E("mailto", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "me@host.test",
                                     std::nullopt, std::nullopt),
            "mailto:/me@host.test" },
        { "path with its own slash", E(std::nullopt, std::nullopt, std::nullopt, "host.test", std::nullopt, "/a/b",
                                         std::nullopt, std::nullopt),
            "host.test/a/b" },
        { "empty parts are left out", E("", "", "", "", std::nullopt, "", "", ""), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expression.string(), c.string);
    }
}

struct PatternCase {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
    const char* string;
};

const PatternCase kPatternCases[] = {
    { "host.test", kAbsent, kAbsent, kAbsent, R"(^((host\.test)|(.*?\.host\.test))$)", kAbsent, kAbsent, kAbsent,
        R"(^.*?:\/\/((((host\.test)|(.*?\.host\.test)))|(((host\.test)|(.*?\.host\.test))\/.*?))(()|(\?.*?))$)" },
    { "https://.host.test/quiz/*", "^https$", kAbsent, kAbsent, R"(^host\.test$)", R"(^((quiz\/.*?)|(quiz))$)",
        kAbsent, kAbsent, R"(^https:\/\/host\.test\/((quiz\/.*?)|(quiz))(()|(\?.*?))$)" },
    { "*.host.test/a/b.html?id=*", kAbsent, kAbsent, kAbsent, R"(^((.*?\.host\.test)|(.*?\..*?\.host\.test))$)",
        R"(^a\/b\.html$)", "^id=.*?$", kAbsent,
        R"(^.*?:\/\/((.*?\.host\.test)|(.*?\..*?\.host\.test))\/a\/b\.html\?id=.*?$)" },
    { "ftp*://host.test", "^ftp.*?$", kAbsent, kAbsent, R"(^((host\.test)|(.*?\.host\.test))$)", kAbsent, kAbsent,
        kAbsent,
        R"(^ftp.*?:\/\/((((host\.test)|(.*?\.host\.test)))|(((host\.test)|(.*?\.host\.test))\/.*?))(()|(\?.*?))$)" },
    { "host.test?.", kAbsent, kAbsent, kAbsent, R"(^((host\.test)|(.*?\.host\.test))$)", kAbsent, "^$", kAbsent,
        R"(^.*?:\/\/((((host\.test)|(.*?\.host\.test)))|(((host\.test)|(.*?\.host\.test))\/.*?))\?$)" },
    { "http://u:p@host.test:8443/a#top", "^http$", "^u$", "^p$", R"(^((host\.test)|(.*?\.host\.test))$)", "^a$",
        kAbsent, "^top$", R"(^http:\/\/u:p@((host\.test)|(.*?\.host\.test)):8443\/a(()|(\?.*?))#top$)" },
    { ".", kAbsent, kAbsent, kAbsent, R"(^((\.)|(.*?\.\.))$)", kAbsent, kAbsent, kAbsent,
        R"(^.*?:\/\/((((\.)|(.*?\.\.)))|(((\.)|(.*?\.\.))\/.*?))(()|(\?.*?))$)" },
    { "host.test/quiz/", kAbsent, kAbsent, kAbsent, R"(^((host\.test)|(.*?\.host\.test))$)", "^quiz$", kAbsent,
        kAbsent, R"(^.*?:\/\/((host\.test)|(.*?\.host\.test))\/quiz(()|(\?.*?))$)" },
    { R"(h.test/a+b(c)[d]{e}^$|\)", kAbsent, kAbsent, kAbsent, R"(^((h\.test)|(.*?\.h\.test))$)",
        R"(^a\+b\(c\)\[d]\{e\}\^\$\|\\$)", kAbsent, kAbsent,
        R"(^.*?:\/\/((h\.test)|(.*?\.h\.test))\/a\+b\(c\)\[d]\{e\}\^\$\|\\(()|(\?.*?))$)" },
    { "://host.test/", kAbsent, kAbsent, kAbsent, R"(^((host\.test)|(.*?\.host\.test))$)", kAbsent, kAbsent, kAbsent,
        R"(^.*?:\/\/((((host\.test)|(.*?\.host\.test)))|(((host\.test)|(.*?\.host\.test))\/.*?))(()|(\?.*?))$)" },
    { "", kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, R"(^.*?:\/\/.*?(()|(\?.*?))$)" },
    { "exam test.com", kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "(?!)" },
};

TEST(URLFilterExpressionTest, CompilesPartPatternsAndSinglePatternText)
{
    for (const auto& c : kPatternCases) {
        SCOPED_TRACE(c.text);
        Error error;
        auto compiled = QVTURLFilterRegexExpression::regexFilterExpressionWithString(c.text, &error);
        EXPECT_TRUE(error.domain.empty()) << error.summary();
        EXPECT_EQ(show(compiled.scheme()), c.scheme);
        EXPECT_EQ(show(compiled.user()), c.user);
        EXPECT_EQ(show(compiled.password()), c.password);
        EXPECT_EQ(show(compiled.host()), c.host);
        EXPECT_EQ(show(compiled.path()), c.path);
        EXPECT_EQ(show(compiled.query()), c.query);
        EXPECT_EQ(show(compiled.fragment()), c.fragment);
        EXPECT_EQ(compiled.string(), c.string);
        // Peers compile the single-pattern text with ICU too.
        if (std::string(c.string) != "(?!)")
            EXPECT_TRUE(RegularExpression::create(c.string, {}, nullptr).has_value());
    }
}

TEST(URLFilterExpressionTest, PartCompilers)
{
    using R = QVTURLFilterRegexExpression;
    EXPECT_EQ(show(R::regexForFilterString("", nullptr)), kAbsent);
    EXPECT_EQ(show(R::regexForHostFilterString(".", nullptr)), R"(^((\.)|(.*?\.\.))$)");
    EXPECT_EQ(show(R::regexForHostFilterString(".a", nullptr)), "^a$");
    EXPECT_EQ(show(R::regexForPathFilterString("/", nullptr)), kAbsent);
    EXPECT_EQ(show(R::regexForPathFilterString("/quiz/*/", nullptr)), R"(^((quiz\/.*?)|(quiz))$)");
    EXPECT_EQ(show(R::regexForPathFilterString("/*", nullptr)), "^.*?$");
    EXPECT_EQ(show(R::regexForQueryFilterString(".", nullptr)), "^$");
    EXPECT_EQ(show(R::regexForQueryFilterString("", nullptr)), kAbsent);
    // Every part pattern is case-insensitive and must match the whole part.
    auto host = R::regexForHostFilterString("host.test", nullptr);
    ASSERT_TRUE(host.has_value());
    EXPECT_TRUE(host->options().caseInsensitive);
    EXPECT_FALSE(host->options().anchorsMatchLines);
}

TEST(URLFilterExpressionTest, StringForRegexFilterStripsAnchors)
{
    struct Case {
        const char* pattern;
        const char* inner;
    } cases[] = {
        { "^https$", "https" },
        { "^$", "" },
        { "ab", "" },
        { "abc", "b" },
        { "^\xC3\xA9$", "\xC3\xA9" },
        { "\xC3\xA9" "a", "" },                   // two UTF-16 units
        { "^\xF0\x9F\x98\x80$", "\xF0\x9F\x98\x80" }, // a pair of surrogates counts two
        { "\xF0\x9F\x98\x80", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(QVTURLFilterRegexExpression::stringForRegexFilter(c.pattern), c.inner);
    }
}

struct MatchCase {
    const char* expression;
    const char* url;
    bool matches;
};

const MatchCase kMatchCases[] = {
    { "host.test", "https://a.b.HOST.test:8443/x?y", true },
    { "host.test", "https://evilhost.test/", false },
    { ".host.test", "https://a.host.test/", false },
    { ".host.test", "https://HOST.test/", true },
    { "*.host.test", "https://host.test/", false },
    { "*.host.test", "https://a.host.test/", true },
    { "host.test/quiz/*", "https://host.test/quiz", true },
    { "host.test/quiz/*", "https://host.test/quiz/a/b", true },
    { "host.test/quiz/*", "https://host.test/quizzes", false },
    { "host.test/quiz", "https://host.test//quiz//", true },
    { "host.test/quiz", "https://host.test/quiz/a", false },
    { "host.test?.", "https://host.test/x", true },
    { "host.test?.", "https://host.test/x?", true },
    { "host.test?.", "https://host.test/x?a=1", false },
    { "host.test?id=*", "https://host.test/?id=5", true },
    { "host.test?id=*", "https://host.test/?x=1&id=5", false },
    { "https://host.test:8443", "https://host.test/", true },
    { "https://host.test:8443", "https://host.test:8443/", true },
    { "https://host.test:8443", "https://host.test:9000/", false },
    { "host.test", "https://host.test:9000/", true },
    { "host.test/a", "https://host.test/a", true },
    { "ftp*://host.test", "ftps://host.test/", true },
    { "ftp*://host.test", "https://host.test/", false },
    { "", "https://anything.test/at/all?q#f", true },
    { "host.test#f", "https://host.test/", false },
    { "host.test#f", "https://host.test/#F", true },
    { "HOST.TEST/QUIZ?ID=*", "https://host.test/quiz?id=1", true },
    { "http://u@host.test", "http://U@host.test/", true },
    { "http://u@host.test", "http://host.test/", false },
    { "about:blank", "about:blank", true },
    { "host.test", "mailto:me@host.test", false },
    // A line break decoded into a part cannot meet an anchor, in either direction.
    { "host.test/quiz", "https://host.test/other%0Aquiz", false },
    { "host.test/quiz", "https://host.test/quiz%0Aother", false },
    { "host.test/quiz", "https://host.test/quiz%0A", false },
    { "host.test/bad/*", "https://host.test/bad/x%0Ay", true },
    // A text that is no URL matches nothing.
    { "exam test.com", "https://exam.test/", false },
    { "exam test.com", "about:blank", false },
    // Hosts with non-ASCII letters compare as A-labels.
    { "b\u00FCcher.test", "https://xn--bcher-kva.test/", true },
    { "b\u00FCcher.test", "https://www.B\u00DCCHER.test/", true },
    { "xn--bcher-kva.test", "https://b\u00FCcher.test/", true },
    // Non-ASCII paths take ICU's case folding.
    { "host.test/pr\u00FCfung", "https://host.test/PR%C3%9CFUNG", true },
    { "host.test/k", "https://host.test/%E2%84%AA", true },
    { "host.test/%E2%84%AA", "https://host.test/K", true },
};

TEST(URLFilterExpressionTest, MatchesURLsPartByPart)
{
    for (const auto& c : kMatchCases) {
        SCOPED_TRACE(std::string(c.expression) + " ~ " + c.url);
        auto url = URL::parse(c.url);
        ASSERT_TRUE(url.has_value());
        Error error;
        auto expression = QVTURLFilterRegexExpression::regexFilterExpressionWithString(c.expression, &error);
        ASSERT_TRUE(error.domain.empty()) << error.summary();
        EXPECT_EQ(QVTURLFilter::URLMatchesFilterExpression(*url, expression), c.matches);
        // The fast paths decide as ICU does.
        EXPECT_EQ(reference::matchExpression(expression, *url),
            c.matches ? RegularExpression::MatchResult::Match : RegularExpression::MatchResult::NoMatch);
    }
}

TEST(URLFilterExpressionTest, PatternsSetFromOutsideAreMatchedWithICU)
{
    QVTURLFilterRegexExpression expression;
    expression.setHost(RegularExpression::create("^exam[0-9]+\\.test$", QVTURLFilterRegexExpression::kPartOptions,
        nullptr));
    expression.setPort(8443);
    EXPECT_TRUE(QVTURLFilter::URLMatchesFilterExpression(*URL::parse("https://EXAM12.test:8443/"), expression));
    EXPECT_TRUE(QVTURLFilter::URLMatchesFilterExpression(*URL::parse("https://exam12.test/"), expression));
    EXPECT_FALSE(QVTURLFilter::URLMatchesFilterExpression(*URL::parse("https://exam12.test:80/"), expression));
    EXPECT_FALSE(QVTURLFilter::URLMatchesFilterExpression(*URL::parse("https://exam.test/"), expression));
}

}
}
