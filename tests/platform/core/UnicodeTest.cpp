#include "platform/core/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lorvane {
namespace {

int sign(int value) { return (value > 0) - (value < 0); }

TEST(UnicodeTest, Utf16LengthAndUnits)
{
    struct Case {
        const char* name;
        std::string text;
        std::u16string units;
    } const kCases[] = {
        { "empty", "", u"" },
        { "ASCII", "abc", u"abc" },
        { "two-byte", "\xc3\xa9", u"\u00e9" },
        { "three-byte", "\xe2\x82\xac", u"\u20ac" },
        { "astral is a surrogate pair", "\xf0\x9d\x88\x83", u"\U0001D203" },
        // The fixed store passphrase: 22 characters, 28 UTF-16 units.
        { "store passphrase", "Mo\xf0\x9d\x88\x83r\xf0\x9d\x88\x9cKv\xf0\x9d\x88\x85" "eb\xf0\x9d\x88\xa0n\xf0\x9d\x88\x8bu\xf0\x9d\x88\xa1Tes4086",
            u"Mo\U0001D203r\U0001D21CKv\U0001D205eb\U0001D220n\U0001D20Bu\U0001D221Tes4086" },
        { "embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3) },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unicode::toUtf16(c.text), c.units);
        EXPECT_EQ(unicode::utf16Length(c.text), c.units.size());
        EXPECT_TRUE(unicode::isValidUtf8(c.text));
        EXPECT_EQ(unicode::replacingInvalidUtf8(c.text), c.text);
    }
    EXPECT_EQ(unicode::utf16Length(kCases[5].text), 28u);
}

// Ill-formed input never crashes; each maximal ill-formed subpart is one U+FFFD.
TEST(UnicodeTest, InvalidUtf8BecomesReplacementCharacters)
{
    struct Case {
        const char* name;
        std::string text;
        std::u16string units;
    } const kCases[] = {
        { "lone continuation", "a\x80z", u"a\uFFFDz" },
        { "truncated three-byte", "a\xe2\x82", u"a\uFFFD" },
        { "truncated then ASCII", "\xe2\x82z", u"\uFFFDz" },
        { "overlong slash", "\xc0\xaf", u"\uFFFD\uFFFD" },
        { "overlong three-byte", "\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD" },
        { "encoded surrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD" },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "invalid lead byte", "\xff", u"\uFFFD" },
        { "truncated four-byte", "\xf0\x9d\x88", u"\uFFFD" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(unicode::isValidUtf8(c.text));
        EXPECT_EQ(unicode::toUtf16(c.text), c.units);
        EXPECT_EQ(unicode::utf16Length(c.text), c.units.size());
        std::string replaced = unicode::replacingInvalidUtf8(c.text);
        EXPECT_TRUE(unicode::isValidUtf8(replaced));
        EXPECT_EQ(unicode::toUtf16(replaced), c.units);
        // Folding and comparing do not fail either.
        EXPECT_FALSE(unicode::foldCase(c.text).empty());
        EXPECT_TRUE(unicode::equalsIgnoringCaseAndDiacritics(c.text, c.text));
    }
    // Different bad bytes give the same U+FFFD, yet the order stays total.
    EXPECT_NE(unicode::compareUtf16("\x80", "\x81"), 0);
    EXPECT_EQ(sign(unicode::compareUtf16("\x80", "\x81")), -sign(unicode::compareUtf16("\x81", "\x80")));
    EXPECT_NE(unicode::compareCaseInsensitiveAscii("\x80", "\x81"), 0);
}

TEST(UnicodeTest, CompareUtf16OrdersByCodeUnitsNotCodePoints)
{
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        int expected;
    } const kCases[] = {
        { "equal", "abc", "abc", 0 },
        { "prefix first", "ab", "abc", -1 },
        { "case-sensitive: upper before lower", "Z", "a", -1 },
        { "underscore after upper case", "A_", "AB", 1 },
        // U+1F600 is D83D DE00 in UTF-16, below U+FF61; its code point is above.
        { "astral before halfwidth", "\xf0\x9f\x98\x80", "\xef\xbd\xa1", -1 },
        { "astral after BMP letter", "\xf0\x9f\x98\x80", "\xc3\xa9", 1 },
        { "private use after astral", "\xee\x80\x80", "\xf0\x90\x80\x80", 1 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sign(unicode::compareUtf16(c.a, c.b)), c.expected);
        EXPECT_EQ(sign(unicode::compareUtf16(c.b, c.a)), -c.expected);
    }
}

TEST(UnicodeTest, CaseInsensitiveAsciiOrderOfTheConfigurationKey)
{
    std::vector<std::string> keys { "enableF2", "URLFilterRules", "enableF12", "urlFilterRegex", "enableF1",
        "enableF3", "URLFilterEnable", "enableF10", "enableF11", "a_b", "aB", "Ab" };
    std::stable_sort(keys.begin(), keys.end(),
        [](const auto& a, const auto& b) { return unicode::compareCaseInsensitiveAscii(a, b) < 0; });
    std::vector<std::string> expected { "a_b", "aB", "Ab", "enableF1", "enableF10", "enableF11", "enableF12",
        "enableF2", "enableF3", "URLFilterEnable", "urlFilterRegex", "URLFilterRules" };
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(unicode::compareCaseInsensitiveAscii("allowQuit", "ALLOWQUIT"), 0);
    // Only ASCII letters fold.
    EXPECT_NE(unicode::compareCaseInsensitiveAscii("\xc3\xa9", "\xc3\x89"), 0);
}

TEST(UnicodeTest, FoldCase)
{
    EXPECT_EQ(unicode::foldCase("Stra\xc3\x9f" "e"), "strasse");
    EXPECT_EQ(unicode::foldCase("\xce\xa3\xce\xb9\xcf\x82"), "\xcf\x83\xce\xb9\xcf\x83"); // Σις => σισ
    EXPECT_EQ(unicode::foldCase("ABC"), "abc");
    EXPECT_EQ(unicode::foldCase(""), "");
}

TEST(UnicodeTest, EqualsIgnoringCaseAndDiacritics)
{
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        bool equal;
    } const kCases[] = {
        { "identical", "zoom.us", "zoom.us", true },
        { "case", "com.apple.Safari", "COM.APPLE.SAFARI", true },
        { "precomposed accent", "Caf\xc3\xa9", "CAFE", true },
        { "combining accent", "Cafe\xcc\x81", "caf\xc3\xa9", true },
        { "sharp s", "Stra\xc3\x9f" "e", "STRASSE", true },
        { "dotted capital I", "\xc4\xb0stanbul", "istanbul", true },
        { "different letters", "Teams", "Zoom", false },
        { "stroke is no diacritic", "\xc3\xb8", "o", false },
        { "length differs", "abc", "abcd", false },
        { "empty", "", "", true },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unicode::equalsIgnoringCaseAndDiacritics(c.a, c.b), c.equal);
        EXPECT_EQ(unicode::equalsIgnoringCaseAndDiacritics(c.b, c.a), c.equal);
    }
}

}
}
