#include "platform/core/Json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace lorvane {
namespace {

using Dict = Value::Dictionary;
using Array = Value::Array;

TEST(JsonTest, ReadsEveryKindIntoValues)
{
    struct Case {
        const char* name;
        std::string text;
        Value expected;
    } kCases[] = {
        { "object", R"({"a": 1, "b": "x"})", Value(Dict { { "a", Value(1) }, { "b", Value("x") } }) },
        { "array of kinds", R"([null, true, false, -7, 2.5, "s", [], {}])",
            Value(Array { Value(), Value(true), Value(false), Value(-7), Value(2.5), Value("s"), Value(Array {}),
                Value(Dict {}) }) },
        { "top-level scalar", "\"text\"", Value("text") },
        { "top-level null", " null ", Value() },
        { "largest integer", "9223372036854775807", Value(int64_t { 9223372036854775807 }) },
        { "smallest integer", "-9223372036854775808", Value(std::numeric_limits<int64_t>::min()) },
        { "beyond 64 bits becomes a real", "18446744073709551615", Value(18446744073709551615.0) },
        { "exponent is a real", "1e2", Value(100.0) },
        { "escapes", R"("a\"b\\c\/\n\u00e9\ud834\udd1e")", Value("a\"b\\c/\n\xC3\xA9\xF0\x9D\x84\x9E") },
        { "escaped NUL", R"("a\u0000b")", Value(std::string("a\0b", 3)) },
        { "UTF-8 as is",
            "\"Pr\xC3\xBC"
            "fung\"",
            Value("Pr\xC3\xBC"
                  "fung") },
        { "repeated key keeps the last", R"({"k": 1, "k": 2})", Value(Dict { { "k", Value(2) } }) },
        { "nested", R"({"a": {"b": [1, {"c": null}]}})",
            Value(Dict {
                { "a", Value(Dict { { "b", Value(Array { Value(1), Value(Dict { { "c", Value() } }) }) } }) } }) },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::optional<Value> value = json::parse(c.text);
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, c.expected);
    }
}

TEST(JsonTest, RefusesWhatIsNotOneJsonValue)
{
    struct Case {
        const char* name;
        std::string text;
    } kCases[] = {
        { "empty", "" },
        { "blanks", "   " },
        { "trailing characters", R"({"a": 1} x)" },
        { "two values", "1 2" },
        { "unterminated object", R"({"a": 1)" },
        { "unterminated string", "\"abc" },
        { "single quotes", "{'a': 1}" },
        { "trailing comma", "[1, 2,]" },
        { "comment", "[1] // note" },
        { "key without quotes", "{a: 1}" },
        { "invalid UTF-8 in a string", "\"\xC3(\"" },
        { "overlong UTF-8", "\"\xC0\xAF\"" },
        { "lone high surrogate", R"("\ud834")" },
        { "lone low surrogate", R"("\udd1e")" },
        { "control character in a string", "\"a\tb\"" },
        { "number out of range", "1e400" },
        { "NaN", "NaN" },
        { "leading zero", "01" },
        { "bare word", "tru" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(json::parse(c.text));
    }
}

TEST(JsonTest, NestingDeeperThanTheLimitIsRefused)
{
    auto nested
        = [](size_t depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); };
    EXPECT_TRUE(json::parse(nested(3, '[', ']'), 3));
    EXPECT_FALSE(json::parse(nested(4, '[', ']'), 3));
    EXPECT_TRUE(json::parse("1", 0));
    EXPECT_FALSE(json::parse("[]", 0));
    EXPECT_TRUE(json::parse(nested(json::kDefaultMaxDepth, '[', ']')));
    EXPECT_FALSE(json::parse(nested(json::kDefaultMaxDepth + 1, '[', ']')));

    std::string objects;
    for (size_t i = 0; i < json::kDefaultMaxDepth + 1; ++i)
        objects += R"({"k":)";
    objects += "1" + std::string(json::kDefaultMaxDepth + 1, '}');
    EXPECT_FALSE(json::parse(objects));

    // Far beyond any stack: refused without recursion, also when unbalanced.
    EXPECT_FALSE(json::parse(nested(1'000'000, '[', ']')));
    EXPECT_FALSE(json::parse(std::string(1'000'000, '[')));
}

// Quoted text reads back as the same text.
TEST(JsonTest, QuotedTextReadsBack)
{
    struct Case {
        std::string text;
        std::string quoted;
    } cases[] = {
        { "", R"("")" },
        { "plain", R"("plain")" },
        { "a\"b\\c", R"("a\"b\\c")" },
        { "tab\tline\nnul" + std::string(1, '\0'), R"("tab\tline\nnul\u0000")" },
        { "Prüfung 試験 \xF0\x9D\x84\x9E", "\"Prüfung 試験 \xF0\x9D\x84\x9E\"" },
        { "bad \xff byte", "\"bad \xEF\xBF\xBD byte\"" },
        { "cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "controls \x01\x1f\x7f", "\"controls \\u0001\\u001f\x7f\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(json::quote(c.text), c.quoted);
        auto read = json::parse(c.quoted);
        ASSERT_TRUE(read);
        if (c.quoted.find("\xEF\xBF\xBD") == std::string::npos)
            EXPECT_EQ(read->asString(), c.text);
    }
}

TEST(JsonTest, WritesEveryKindAndReadsItBack)
{
    Value value(Dict { { "a", Value(Array { Value(int64_t { 1 }), Value(2.5), Value() }) }, { "b", Value(true) },
        { "c", Value("quote \" slash / tab\t") }, { "d", Value(Dict {}) }, { "e", Value(Array {}) },
        { "f", Value(int64_t { -9223372036854775807LL - 1 }) }, { "g", Value(0.1) }, { "h", Value(1e300) } });
    auto compact = json::write(value);
    ASSERT_TRUE(compact);
    EXPECT_EQ(*compact,
        R"({"a":[1,2.5,null],"b":true,"c":"quote \" slash / tab\t","d":{},"e":[],"f":-9223372036854775808,"g":0.1,"h":1e+300})");
    EXPECT_EQ(json::parse(*compact), value);
    auto pretty = json::write(value, json::Style::Pretty);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(pretty->substr(0, 25), "{\n  \"a\": [\n    1,\n    2.5");
    EXPECT_EQ(json::parse(*pretty), value);
}

TEST(JsonTest, RefusesToWriteWhatJsonCannotHold)
{
    struct Case {
        const char* name;
        Value value;
    } const kCases[] = {
        { "data", Value(Data { 1, 2 }) },
        { "a date in an array", Value(Array { Value(Date { 5 }) }) },
        { "infinity", Value(std::numeric_limits<double>::infinity()) },
        { "not a number", Value(Dict { { "x", Value(std::numeric_limits<double>::quiet_NaN()) } }) },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::write(c.value), std::nullopt);
    }
    // Nesting: the limit holds for writing as for reading.
    Value nested(Array {});
    for (int i = 1; i < 10; ++i)
        nested = Value(Array { nested });
    EXPECT_TRUE(json::write(nested, json::Style::Compact, 10));
    EXPECT_EQ(json::write(nested, json::Style::Compact, 9), std::nullopt);
}

}
}
