#include "global/MyGlobals.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

class MyGlobalsTest : public ::testing::Test {
protected:
    void TearDown() override { MyGlobals::sharedMyGlobals().resetForTesting(); }
};

TEST_F(MyGlobalsTest, LogLevelSettingMapsToMask)
{
    struct Case {
        uint64_t setting;
        uint64_t mask;
    } const kCases[] = { { 0, 0 }, { 1, 3 }, { 2, 7 }, { 3, 15 }, { 4, 31 }, { 5, 0 }, { 1000, 0 } };
    auto& globals = MyGlobals::sharedMyGlobals();
    EXPECT_EQ(MyGlobals::ddLogLevel(), 15);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.setting);
        globals.setDDLogLevel(c.setting);
        EXPECT_EQ(globals.logLevel(), c.mask);
        EXPECT_EQ(static_cast<uint64_t>(MyGlobals::ddLogLevel()), c.mask);
    }
}

TEST_F(MyGlobalsTest, SharedInstanceIsUnique)
{
    EXPECT_EQ(&MyGlobals::sharedMyGlobals(), &MyGlobals::sharedMyGlobals());
    EXPECT_EQ(MyGlobals::QVTExtensions(), std::vector<std::string> { "QVTPresetSettings" });
}

TEST_F(MyGlobalsTest, InfoValues)
{
    auto& globals = MyGlobals::sharedMyGlobals();
    EXPECT_EQ(globals.infoValueForKey("CFBundleName"), "Lorvane");
    EXPECT_TRUE(globals.infoValueForKey("CFBundleShortVersionString").has_value());
    EXPECT_FALSE(globals.infoValueForKey("NoSuchKey").has_value());
}

TEST_F(MyGlobalsTest, KeyValueAccessByName)
{
    auto& globals = MyGlobals::sharedMyGlobals();
    ASSERT_TRUE(globals.setValueForKey("defaultUserAgent", Value("Agent/1")));
    EXPECT_EQ(globals.defaultUserAgent(), "Agent/1");
    EXPECT_EQ(globals.valueForKey("defaultUserAgent"), Value("Agent/1"));
    ASSERT_TRUE(globals.setValueForKey("pasteboardString", Value()));
    EXPECT_EQ(globals.valueForKey("pasteboardString"), Value());
    EXPECT_FALSE(globals.setValueForKey("logLevel", Value(1)));
    EXPECT_FALSE(globals.valueForKey("logLevel").has_value());
}

}
}
