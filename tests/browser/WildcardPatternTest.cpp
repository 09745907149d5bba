#include "browser/QVTURLFilterRegexExpression.h"
#include "browser/WildcardPattern.h"

#include <gtest/gtest.h>

#include <random>

namespace lorvane {
namespace {

TEST(WildcardPatternTest, Matches)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        { "quiz", "quiz", true },
        { "QUIZ", "quiz", true },
        { "quiz", "quizzes", false },
        { "quiz/*", "quiz/", true },
        { "quiz/*", "quiz/a/b", true },
        { "quiz/*", "quiz", false },
        { "*", "", true },
        { "", "", true },
        { "", "a", false },
        { "*.host.test", "a.b.host.test", true },
        { "*.host.test", "host.test", false },
        { "a*b*c", "abc", true },
        { "a*b*c", "aXbYbZc", true },
        { "a*b*c", "acb", false },
        { "ab*ba", "aba", false },
        { "a*a", "a", false },
        { "a**b", "ab", true },
        { "x*", "x\nY", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        auto pattern = WildcardPattern::create(c.pattern);
        ASSERT_TRUE(pattern.has_value());
        std::string lowercase = c.text;
        for (char& ch : lowercase)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(pattern->matches(lowercase), c.matches);
    }
    EXPECT_FALSE(WildcardPattern::create("pr\u00FCfung").has_value());
}

TEST(WildcardPatternTest, RequiredHostSuffix)
{
    struct Case {
        const char* pattern;
        const char* suffix;
    } cases[] = {
        { "host.test", "host.test" },
        { "*.host.test", "host.test" },
        { "*host.test", "test" },
        { "a*b.host.test", "host.test" },
        { "host.*", nullptr },
        { "*", nullptr },
        { "*.", nullptr },
        { "*..x", ".x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto suffix = WildcardPattern::create(c.pattern)->requiredHostSuffix();
        if (c.suffix)
            EXPECT_EQ(suffix.value_or("<none>"), c.suffix);
        else
            EXPECT_FALSE(suffix.has_value());
    }
}

// For ASCII the wildcard decides exactly what ICU decides with the compiled part pattern.
TEST(WildcardPatternTest, AgreesWithICUOnASCII)
{
    constexpr std::string_view kPatternAlphabet = "aAb*./?\\[";
    constexpr std::string_view kTextAlphabet = "aAbB./?\\[\n\r*";
    std::mt19937 random(7);
    auto randomText = [&](std::string_view alphabet, size_t maximum) {
        std::string text(random() % (maximum + 1), ' ');
        for (char& c : text)
            c = alphabet[random() % alphabet.size()];
        return text;
    };
    int compared = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string pattern = randomText(kPatternAlphabet, 6);
        std::string text = randomText(kTextAlphabet, 8);
        auto regex = QVTURLFilterRegexExpression::regexForFilterString(pattern, nullptr);
        auto wildcard = WildcardPattern::create(pattern);
        if (!regex)
            continue;
        ASSERT_TRUE(wildcard.has_value());
        std::string lowercase = text;
        for (char& c : lowercase)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        SCOPED_TRACE(pattern + " ~ " + text);
        ASSERT_EQ(wildcard->matches(lowercase), regex->matchEntire(text) == RegularExpression::MatchResult::Match);
        ++compared;
    }
    EXPECT_GT(compared, 2500);
}

}
}
