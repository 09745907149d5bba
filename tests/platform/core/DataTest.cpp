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

TEST(DataTest, SecureStringWipesItsInlineBuffer)
{
    // Short texts live inside the string object and never reach the allocator:
    // the destructor must wipe them.
    alignas(SecureString) unsigned char storage[sizeof(SecureString)];
    auto* secret = new (storage) SecureString("hunter2");
    const char* inside = secret->data();
    ASSERT_GE(inside, reinterpret_cast<const char*>(storage));
    ASSERT_LT(inside, reinterpret_cast<const char*>(storage) + sizeof(storage));
    secret->~SecureString();
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(inside[i], 0) << i;
}

TEST(DataTest, SecureZeroClears)
{
    SecureData secret = toSecureData("password");
    secureZero(secret);
    EXPECT_EQ(secret, SecureData(8, 0));
}

}
}
