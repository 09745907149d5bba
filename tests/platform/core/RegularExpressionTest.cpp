#include "platform/core/RegularExpression.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lorvane {
namespace {

using Match = RegularExpression::MatchResult;

constexpr RegularExpression::Options kFilterOptions { .caseInsensitive = true, .anchorsMatchLines = true };
constexpr RegularExpression::Options kWholeOptions { .caseInsensitive = true, .dotMatchesLineSeparators = true };

RegularExpression compile(const char* pattern, RegularExpression::Options options)
{
    Error error;
    auto regex = RegularExpression::create(pattern, options, &error);
    EXPECT_TRUE(regex.has_value()) << error.summary();
    return *regex;
}

struct Case {
    const char* name;
    const char* pattern;
    RegularExpression::Options options;
    const char* text;
    Match search;
    Match entire;
};

const Case kCases[] = {
    { "search finds anywhere, any letter case", "exam", kFilterOptions, "https://www.EXAM.test/", Match::Match,
        Match::NoMatch },
    { "multiline anchors meet inner lines", "^quiz$", kFilterOptions, "evil\nquiz", Match::Match, Match::NoMatch },
    { "whole text with dot-all", "^quiz$", kWholeOptions, "quiz", Match::Match, Match::Match },
    { "a final line break is not the whole text", "^quiz$", kWholeOptions, "quiz\n", Match::Match, Match::NoMatch },
    { "lazy run spans line breaks with dot-all", "^a.*?b$", kWholeOptions, "a\r\nb", Match::Match, Match::Match },
    { "empty text", "^$", kWholeOptions, "", Match::Match, Match::Match },
    { "UTF-8 text", "^pr\u00FCfung$", kWholeOptions, "PR\u00DCFUNG", Match::Match, Match::Match },
    { "never matching", "(?!)", kFilterOptions, "anything", Match::NoMatch, Match::NoMatch },
};

TEST(RegularExpressionTest, SearchAndWholeMatch)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RegularExpression regex = compile(c.pattern, c.options);
        EXPECT_EQ(regex.search(c.text), c.search);
        EXPECT_EQ(regex.matchEntire(c.text), c.entire);
        EXPECT_EQ(regex.pattern(), c.pattern);
    }
}

TEST(RegularExpressionTest, InvalidPatternReportsError)
{
    for (const char* pattern : { "(", "a{2,1}", "[z-a]", "\\", "*a" }) {
        SCOPED_TRACE(pattern);
        Error error;
        EXPECT_FALSE(RegularExpression::create(pattern, kFilterOptions, &error).has_value());
        EXPECT_EQ(error.domain, RegularExpression::kErrorDomain);
        EXPECT_NE(error.code, 0);
        EXPECT_NE(error.localizedDescription.find(pattern), std::string::npos);
    }
}

TEST(RegularExpressionTest, RunawayMatchFailsInsteadOfHanging)
{
    RegularExpression regex = compile("(a+)+b", kFilterOptions);
    EXPECT_EQ(regex.search(std::string(64, 'a')), Match::Failed);
    // The expression stays usable after a failed match.
    EXPECT_EQ(regex.search("aab"), Match::Match);
}

TEST(RegularExpressionTest, CopiesMatchFromManyThreads)
{
    RegularExpression regex = compile("^https://([a-z]+\\.)?host\\.test/", kFilterOptions);
    std::vector<std::thread> threads;
    std::vector<int> matches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([copy = regex, &count = matches[t]] {
            for (int i = 0; i < 500; ++i)
                count += copy.search(i % 2 ? "https://a.host.test/x" : "https://other.test/") == Match::Match;
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int count : matches)
        EXPECT_EQ(count, 250);
}

}
}
