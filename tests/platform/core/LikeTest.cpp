#include "platform/core/Like.h"
#include "platform/core/Unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace lorvane {
namespace {

using like::Comparison;

TEST(LikeTest, Patterns)
{
    struct Case {
        const char* name;
        std::string text;
        std::string pattern;
        bool exact;
        bool caseInsensitive;
        bool caseAndDiacriticInsensitive;
    } const kCases[] = {
        { "equal texts", "zoom.us", "zoom.us", true, true, true },
        { "whole text must match", "us.zoom.xos", "zoom", false, false, false },
        { "trailing star", "com.techsmith.camtasia2022", "com.techsmith.camtasia*", true, true, true },
        { "trailing star matches nothing", "com.techsmith.camtasia", "com.techsmith.camtasia*", true, true, true },
        { "leading star", "Google Chrome Helper", "*Helper", true, true, true },
        { "star in the middle", "TeamViewer_Desktop", "Team*Desktop", true, true, true },
        { "several stars", "a.b.c.d", "*.*.*", true, true, true },
        { "star alone matches everything", "anything at all", "*", true, true, true },
        { "star alone matches empty", "", "*", true, true, true },
        { "empty pattern only empty text", "x", "", false, false, false },
        { "empty both", "", "", true, true, true },
        { "question is one character", "obs64", "obs??", true, true, true },
        { "question is exactly one", "obs6", "obs??", false, false, false },
        { "question is not zero", "obs", "obs?", false, false, false },
        { "question is one code point, not one byte", "caf\xc3\xa9", "caf?", true, true, true },
        { "question over an astral character", "x\xf0\x9d\x88\x83y", "x?y", true, true, true },
        { "star then question", "abc", "*?", true, true, true },
        { "backtracking", "aaab", "*a*b", true, true, true },
        { "backtracking fails", "aaac", "*a*b", false, false, false },
        { "no escape: backslash is literal", "a\\b", "a\\b", true, true, true },
        { "dot is literal", "comXtechsmith", "com.techsmith", false, false, false },
        { "upper-case text", "COM.TECHSMITH.CAMTASIA", "com.techsmith.camtasia*", false, true, true },
        { "upper-case pattern", "zoom.us", "ZOOM.US", false, true, true },
        { "full case folding", "STRASSE",
            "stra\xc3\x9f"
            "e",
            false, true, true },
        { "accent in the text", "T\xc3\xa9l\xc3\xa9", "Tele", false, false, true },
        { "accent in the pattern", "Tele", "T\xc3\xa9l?", false, false, true },
        { "decomposed accent", "Te\xcc\x81le", "T\xc3\xa9le", false, false, true },
        { "an invalid byte counts as one character", "a\xff", "a?", true, true, true },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(like::matches(c.text, c.pattern), c.exact);
        EXPECT_EQ(like::Pattern(c.pattern).matches(c.text), c.exact) << "a prepared pattern answers alike";
        EXPECT_EQ(like::matches(c.text, c.pattern, Comparison::CaseInsensitive), c.caseInsensitive);
        EXPECT_EQ(
            like::matches(c.text, c.pattern, Comparison::CaseAndDiacriticInsensitive), c.caseAndDiacriticInsensitive);
    }
}

TEST(LikeTest, LongStarPatternsStayCheap)
{
    // Many stars against a long text that almost matches: the single
    // backtracking point keeps this at length x length steps.
    std::string text(20000, 'a');
    std::string pattern;
    for (int i = 0; i < 200; ++i)
        pattern += "*a";
    pattern += "*b";
    EXPECT_FALSE(like::matches(text, pattern));
    EXPECT_TRUE(like::matches(text + "b", pattern));
}

TEST(UnicodeFoldTest, CodePointsAndFolding)
{
    EXPECT_EQ(unicode::toCodePoints("a\xf0\x9d\x88\x83"), std::u32string(U"a\U0001D203"));
    EXPECT_EQ(unicode::toCodePoints("a\xff"), std::u32string(U"a\uFFFD"));
    EXPECT_EQ(unicode::foldCaseAndDiacritics("Caf\xc3\xa9"), "cafe");
    EXPECT_EQ(unicode::foldCaseAndDiacritics("Stra\xc3\x9f"
                                             "e"),
        "strasse");
}

}
}
