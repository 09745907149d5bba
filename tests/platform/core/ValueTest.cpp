#include "platform/core/Value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lorvane {
namespace {

TEST(ValueTest, NumberKindsStayDistinct)
{
    EXPECT_EQ(Value(true).kind(), Value::Kind::Boolean);
    EXPECT_EQ(Value(1).kind(), Value::Kind::Integer);
    EXPECT_EQ(Value(int64_t { 1 }).kind(), Value::Kind::Integer);
    EXPECT_EQ(Value(1u).kind(), Value::Kind::Integer);
    EXPECT_EQ(Value(1.0).kind(), Value::Kind::Real);
    // A string literal must not decay to a Boolean.
    EXPECT_EQ(Value("yes").kind(), Value::Kind::String);

    EXPECT_NE(Value(true), Value(1));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_TRUE(Value(true).isNumber());
    EXPECT_FALSE(Value("1").isNumber());
}

TEST(ValueTest, CopiesAreDeep)
{
    Value::Dictionary inner { { "a", Value(1) } };
    Value original(Value::Dictionary { { "inner", Value(inner) } });
    Value copy = original;
    copy.find("inner")->asDictionary()["a"] = Value(2);
    EXPECT_EQ(original.find("inner")->find("a")->asInteger(), 1);
    EXPECT_EQ(copy.find("inner")->find("a")->asInteger(), 2);
    EXPECT_NE(original, copy);
}

TEST(ValueTest, FindOnNonDictionaryIsNull)
{
    EXPECT_EQ(Value(3).find("a"), nullptr);
    EXPECT_EQ(Value(Value::Dictionary {}).find("a"), nullptr);
}

TEST(ValueTest, RealNaNEqualsItselfInsideContainers)
{
    Value a(Value::Array { Value(std::nan("")) });
    Value b(Value::Array { Value(std::nan("")) });
    EXPECT_EQ(a, b);
}

TEST(ValueTest, LenientReads)
{
    struct Case {
        const char* name;
        Value value;
        bool boolean;
        int64_t integer;
        double real;
    } const kCases[] = {
        { "true", Value(true), true, 1, 1 },
        { "zero", Value(0), false, 0, 0 },
        { "real truncates", Value(2.75), true, 2, 2.75 },
        { "negative real", Value(-2.75), true, -2, -2.75 },
        { "numeric string", Value(" 12abc"), true, 12, 12 },
        { "YES string", Value("YES"), true, 0, 0 },
        { "t string", Value("true"), true, 0, 0 },
        { "zero string", Value("000"), false, 0, 0 },
        { "no string", Value("NO"), false, 0, 0 },
        { "data", Value(Data { 1 }), false, 0, 0 },
        { "null", Value(), false, 0, 0 },
        { "huge real clamps", Value(1e300), true, INT64_MAX, 1e300 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.boolValue(), c.boolean);
        EXPECT_EQ(c.value.integerValue(), c.integer);
        EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.real);
    }
}

TEST(ValueDeathTest, WrongKindAccessStops)
{
    EXPECT_DEATH((void)Value(1).asString(), "isString");
}

}
}
