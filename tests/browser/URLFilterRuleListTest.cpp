#include "browser/URLFilterRuleList.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

struct Case {
    const char* pattern;
    const char* literal; // nullptr: none
    std::vector<const char*> matchingTexts;
};

const Case kCases[] = {
    { R"(^https?://([a-z]+\.)?exam\.test/)", "exam.test/", { "HTTPS://www.EXAM.test/x", "http://exam.test/" } },
    { "exam", "exam", { "an Exam" } },
    { "ex", nullptr, { "ex" } },
    { R"(\.pdf$)", ".pdf", { "http://a/b.PDF" } },
    { "quizz?es", "quiz", { "quizes", "quizzes" } },
    { "abc+d", nullptr, { "abcccd" } },
    { "abcd{2}ef", "abc", { "abcddef" } },
    { "abcd*efgh", "efgh", { "abcefgh", "abcddefgh" } },
    { "a|bcdef", nullptr, { "a" } },
    { "(a|b)cdef", "cdef", { "acdef", "bcdef" } },
    { "(?i)exam", nullptr, { "EXAM" } },
    { "(?x) e x a m", nullptr, { "exam" } },
    { "(?-i)Exam", nullptr, { "Exam" } },
    { R"(\Qa.b.c\E)", nullptr, { "a.b.c" } },
    { R"([]abc]xyzw)", "xyzw", { "]xyzw" } },
    { R"([^]abc]xyzw)", "xyzw", { "dxyzw" } },
    { R"([[]a]]xyzw)", "xyzw", { "]xyzw" } },
    { R"([a[b]c]]xyz)", "]xyz", { "b]xyz" } },
    { R"(\x41BCD)", nullptr, { "ABCD" } },
    { R"(\x{41}bcdef)", "bcdef", { "Abcdef" } },
    { R"(\p{L}bcdef)", "bcdef", { "Abcdef" } },
    { R"(\N{LATIN SMALL LETTER A}bcdef)", "bcdef", { "abcdef" } },
    // Letters after an escape with a letter or digit are skipped, literal or not.
    { R"((abc)\1defg)", nullptr, { "abcabcdefg" } },
    { R"(\bquiz\b)", nullptr, { "a quiz here" } },
    { R"(\.\/\?\-\ x)", "./?- x", { "./?- x" } },
    { "exam(?=abcdef)", "exam", { "examabcdef" } },
    { "pr\u00FCfung", "fung", { "PR\u00DCFUNG" } },
    { "abc\u00FCdefg", "defg", { "ABC\u00DCDEFG" } },
};

TEST(URLFilterRuleListTest, RequiredLiteralIsInEveryMatch)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pattern);
        auto literal = URLFilterRuleList::requiredLiteral(c.pattern);
        if (c.literal)
            EXPECT_EQ(literal.value_or("<none>"), c.literal);
        else
            EXPECT_FALSE(literal.has_value()) << *literal;
        auto regex = RegularExpression::create(c.pattern, { .caseInsensitive = true, .anchorsMatchLines = true }, nullptr);
        ASSERT_TRUE(regex.has_value());
        for (const char* text : c.matchingTexts) {
            SCOPED_TRACE(text);
            EXPECT_EQ(regex->search(text), RegularExpression::MatchResult::Match);
            if (literal) {
                std::string lowercase = text;
                for (char& ch : lowercase)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                EXPECT_NE(lowercase.find(*literal), std::string::npos);
            }
        }
    }
}

// The literals of all regex rules are looked for together; literals that
// overlap, contain one another or are shared by several rules must each be
// found exactly where a search for it alone finds it.
TEST(URLFilterRuleListTest, EachRegexRuleIsSearchedWhereItsLiteralOccurs)
{
    const char* patterns[] = {
        R"(exam\.test/)", R"(am\.test)", R"(test/quiz)", "xam", R"(quiz/1[0-9])", R"(st/q.*z)", R"(am\.test)",
        R"(/[0-9]+\?id=)", "aaab", "aab",
    };
    const char* urls[] = {
        "https://exam.test/quiz/17", "https://EXAM.TEST/", "https://www.ham.test/x", "https://other.test/quiz",
        "https://x.test/a?b=aaab", "https://x.test/a?b=aab", "https://x.test/a?b=aaaab", "https://x.test/123?id=4",
        "https://xa.test/m", "https://pr\u00FCfung.test/exam.test/",
    };
    for (const char* pattern : patterns) {
        auto regex = RegularExpression::create(pattern, { .caseInsensitive = true, .anchorsMatchLines = true }, nullptr);
        ASSERT_TRUE(regex.has_value()) << pattern;
        URLFilterRuleList list(QVTURLFilterRuleList { *regex });
        // The rule alone, and among all the others (which must not hide it).
        QVTURLFilterRuleList all;
        for (const char* other : patterns) {
            if (other != pattern)
                all.push_back(*RegularExpression::create(other, { .caseInsensitive = true, .anchorsMatchLines = true }, nullptr));
        }
        all.push_back(*regex);
        URLFilterRuleList combined(std::move(all));
        for (const char* text : urls) {
            SCOPED_TRACE(std::string(pattern) + " on " + text);
            auto url = URL::parse(text);
            ASSERT_TRUE(url.has_value());
            auto expected = regex->search(url->absoluteString());
            EXPECT_EQ(list.findMatch(FilterURL(*url)), expected);
            if (expected == RegularExpression::MatchResult::Match)
                EXPECT_EQ(combined.findMatch(FilterURL(*url)), expected);
        }
    }
}

// Long literals only: the text is read at every few places, not at each. A
// literal must be found wherever it starts (every place relative to the
// reading rhythm, up to the very end of the text), in any letter case, and
// not where only a part of it stands.
TEST(URLFilterRuleListTest, LongLiteralsAreFoundWhereverTheyStart)
{
    const char* patterns[] = { R"(exam-server\.test/)", "quizzes/final", R"(final[0-9]+\?id=)" };
    std::vector<std::string> urls;
    for (size_t padding = 0; padding <= 9; ++padding) {
        std::string host = std::string(padding, 'a') + "b.exam-server.test";
        urls.push_back("https://" + host + "/quizzes/final");
        urls.push_back("https://" + host + "/QUIZZES/Final7?id=1");
        urls.push_back("https://x.test/" + std::string(padding, 'q') + "quizzes/fina");
        urls.push_back("https://x.test/?u=" + std::string(padding, 'q') + "exam-server.tes");
    }
    QVTURLFilterRuleList all;
    for (const char* pattern : patterns)
        all.push_back(*RegularExpression::create(pattern, { .caseInsensitive = true, .anchorsMatchLines = true }, nullptr));
    for (const char* pattern : patterns) {
        auto regex = RegularExpression::create(pattern, { .caseInsensitive = true, .anchorsMatchLines = true }, nullptr);
        ASSERT_TRUE(regex.has_value()) << pattern;
        URLFilterRuleList list(QVTURLFilterRuleList { *regex });
        for (const auto& text : urls) {
            SCOPED_TRACE(std::string(pattern) + " on " + text);
            auto url = URL::parse(text);
            ASSERT_TRUE(url.has_value());
            EXPECT_EQ(list.findMatch(FilterURL(*url)), regex->search(url->absoluteString()));
        }
    }
    URLFilterRuleList combined(all);
    for (const auto& text : urls) {
        SCOPED_TRACE(text);
        auto url = URL::parse(text);
        ASSERT_TRUE(url.has_value());
        bool any = false;
        for (const auto& rule : all)
            any = any || std::get<RegularExpression>(rule).search(url->absoluteString()) == RegularExpression::MatchResult::Match;
        EXPECT_EQ(combined.findMatch(FilterURL(*url)) == RegularExpression::MatchResult::Match, any);
    }
}


// A list of many rules whose literals and host suffixes share most of their
// keys and hashes fills the index's buckets and tables with neighbours: each
// rule must still be found where it matches, and no rule where none does.
TEST(URLFilterRuleListTest, ManyRulesAnswerAsEachRuleAlone)
{
    constexpr int kRuleCount = 700;
    QVTURLFilterRuleList rules;
    for (int i = 0; i < kRuleCount; ++i) {
        std::string host = "site" + std::to_string(i) + "\\.exam" + std::to_string(i % 7) + "\\.test";
        rules.push_back(*RegularExpression::create(host + "/(quiz|exam)/[0-9]+", { .caseInsensitive = true, .anchorsMatchLines = true }, nullptr));
        rules.push_back(QVTURLFilterRegexExpression::regexFilterExpressionWithString(
            "*.host" + std::to_string(i) + ".exam" + std::to_string(i % 5) + ".test", nullptr));
    }
    URLFilterRuleList list(rules);
    std::vector<std::string> urls;
    for (int i = 0; i < kRuleCount + 20; i += 13) {
        std::string n = std::to_string(i);
        urls.push_back("https://www.site" + n + ".exam" + std::to_string(i % 7) + ".test/QUIZ/" + n);
        urls.push_back("https://www.site" + n + ".exam" + std::to_string((i + 1) % 7) + ".test/quiz/1");
        urls.push_back("https://a.host" + n + ".exam" + std::to_string(i % 5) + ".test/x");
        urls.push_back("https://host" + n + ".exam" + std::to_string(i % 5) + ".test/");
        urls.push_back("https://a.host" + n + ".exam" + std::to_string((i + 2) % 5) + ".test/x");
    }
    for (const auto& text : urls) {
        SCOPED_TRACE(text);
        auto url = URL::parse(text);
        ASSERT_TRUE(url.has_value());
        FilterURL prepared(*url);
        bool any = false;
        for (const auto& rule : rules) {
            auto result = std::holds_alternative<RegularExpression>(rule)
                ? std::get<RegularExpression>(rule).search(url->absoluteString())
                : std::get<QVTURLFilterRegexExpression>(rule).matchURL(prepared);
            any = any || result == RegularExpression::MatchResult::Match;
        }
        EXPECT_EQ(list.findMatch(prepared) == RegularExpression::MatchResult::Match, any);
    }
}

}
}
