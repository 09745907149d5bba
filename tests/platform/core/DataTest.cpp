#include "platform/core/Data.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

TEST(DataTest, HexRoundTrip)
{
    Data bytes { 0x00, 0x1a, 0xff, 0x7f };
    EXPECT_EQ(hexString(bytes), "001aff7f");
    Data parsed;
    ASSERT_TRUE(parseHex("001AfF7f", parsed));
    EXPECT_EQ(parsed, bytes);
}

TEST(DataTest, ParseHexRejectsMalformedTextAndKeepsOutput)
{
    Data out { 9 };
    EXPECT_FALSE(parseHex("abc", out));
    EXPECT_FALSE(parseHex("zz", out));
    EXPECT_EQ(out, Data { 9 });
}

TEST(DataTest, SecureZeroClears)
{
    SecureData secret = toSecureData("password");
    secureZero(secret);
    EXPECT_EQ(secret, SecureData(8, 0));
}

}
}
