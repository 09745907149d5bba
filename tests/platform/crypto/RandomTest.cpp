#include "platform/crypto/Random.h"
#include "platform/crypto/ConstantTime.h"

#include <gtest/gtest.h>
#include <set>

namespace lorvane {
namespace {

TEST(RandomTest, BytesHaveTheLengthAskedForAndDiffer)
{
    EXPECT_TRUE(randomData(0).empty());
    Data first = randomData(32), second = randomData(32);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
    EXPECT_NE(first, Data(32, 0));
    EXPECT_EQ(randomSecureData(16).size(), 16u);
}

TEST(RandomTest, UniformStaysBelowTheBoundAndReachesEveryValue)
{
    EXPECT_EQ(randomUniform(1), 0u);
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        uint32_t value = randomUniform(10);
        ASSERT_LT(value, 10u);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_LT(randomUniform(999999), 999999u);
}

TEST(ConstantTimeTest, Equality)
{
    struct Case {
        const char* name;
        Data a;
        Data b;
        bool equal;
    } cases[] = {
        { "both empty", {}, {}, true },
        { "same", { 1, 2, 3 }, { 1, 2, 3 }, true },
        { "last byte differs", { 1, 2, 3 }, { 1, 2, 4 }, false },
        { "first byte differs", { 0, 2, 3 }, { 1, 2, 3 }, false },
        { "prefix", { 1, 2 }, { 1, 2, 3 }, false },
        { "one empty", {}, { 0 }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal);
        EXPECT_EQ(constantTimeEquals(c.b, c.a), c.equal);
    }
}

}
}
