#include "monitoring/QVTLockScreenGuard.h"
#include "MonitoringTestSupport.h"
#include "platform/headless/HeadlessMachine.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using Outcome = HeadlessInput::Delivery::Outcome;

class QVTLockScreenGuardTest : public testing_support::MonitoringTest {
protected:
    void TearDown() override
    {
        QVTLockScreenGuard::stopBlockingLockScreenShortcut();
        MonitoringTest::TearDown();
    }

    Outcome press(const char* keysym, uint32_t modifiers)
    {
        return machine_.input().pressCombination({ keysym, { modifiers } }).outcome;
    }

    HeadlessMachine machine_ { runtime() };
};

constexpr uint32_t kControl = ModifierFlags::kLeftControl;
constexpr uint32_t kAlt = ModifierFlags::kLeftOption;
constexpr uint32_t kSuper = ModifierFlags::kLeftCommand;

TEST_F(QVTLockScreenGuardTest, SwallowsTheDesktopsLockCombinations)
{
    ASSERT_TRUE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_EQ(countLogged("Blocking the lock-screen shortcuts Super+L, Ctrl+Alt+L for this session"), 1u);
    struct Case {
        const char* name;
        const char* keysym;
        uint32_t modifiers;
        bool swallowed;
    } const kCases[] = {
        { "Super+L", "l", kSuper, true },
        { "Ctrl+Alt+L", "l", kControl | kAlt, true },
        { "right-hand keys", "l", ModifierFlags::kRightControl | ModifierFlags::kRightOption, true },
        { "right Super", "l", ModifierFlags::kRightCommand, true },
        { "Ctrl+L (the address bar)", "l", kControl, false },
        { "L alone", "l", 0, false },
        { "Super+Tab", "Tab", kSuper, false },
        { "Ctrl+Alt+Shift+L is another combination", "l", kControl | kAlt | ModifierFlags::kLeftShift, false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(press(c.keysym, c.modifiers) == Outcome::SwallowedByGrab, c.swallowed);
    }
    EXPECT_EQ(countLogged("Blocked Super+L (lock screen) during the exam"), 2u);
    EXPECT_EQ(countLogged("Blocked Ctrl+Alt+L (lock screen) during the exam"), 2u);
    // The log speaks of what the guard does here, never of another system's keys or permissions.
    EXPECT_EQ(countLogged("Command-Q"), 0u);
}

TEST_F(QVTLockScreenGuardTest, StartsOnceAndStops)
{
    ASSERT_TRUE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_TRUE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_EQ(countLogged("Blocking the lock-screen shortcuts"), 1u);
    EXPECT_EQ(press("l", kSuper), Outcome::SwallowedByGrab);
    EXPECT_EQ(countLogged("Blocked Super+L"), 1u); // one grab, not two

    QVTLockScreenGuard::stopBlockingLockScreenShortcut();
    EXPECT_EQ(countLogged("Stopped blocking the lock-screen shortcuts"), 1u);
    EXPECT_NE(press("l", kSuper), Outcome::SwallowedByGrab);
    QVTLockScreenGuard::stopBlockingLockScreenShortcut();
    EXPECT_EQ(countLogged("Stopped blocking the lock-screen shortcuts"), 1u);
}

TEST_F(QVTLockScreenGuardTest, WithoutPermissionTheShortcutKeepsWorking)
{
    machine_.input().setAccessibilityTrusted(false);
    EXPECT_FALSE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_EQ(
        countLogged("Could not grab the lock-screen shortcuts (Super+L, Ctrl+Alt+L): this session lets no program "
                    "grab keys, so they will still lock the screen; a lock of the screen is still seen when the "
                    "session returns."),
        1u);
    EXPECT_NE(press("l", kSuper), Outcome::SwallowedByGrab);
    EXPECT_EQ(machine_.input().accessibilityPrompts(), 0);

    // Once allowed, a later start takes.
    machine_.input().setAccessibilityTrusted(true);
    EXPECT_TRUE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_EQ(press("l", kSuper), Outcome::SwallowedByGrab);
}

TEST_F(QVTLockScreenGuardTest, ACombinationHeldElsewhereIsUnsupportedNeverBlocked)
{
    machine_.input().holdElsewhere({ "l", { kControl | kAlt } });
    ASSERT_TRUE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_EQ(countLogged("Could not grab Ctrl+Alt+L (unsupported: another program holds it), so it will still lock "
                          "the screen"),
        1u);
    EXPECT_EQ(countLogged("Blocking the lock-screen shortcuts Super+L for this session"), 1u);
    EXPECT_EQ(press("l", kSuper), Outcome::SwallowedByGrab);
    EXPECT_NE(press("l", kControl | kAlt), Outcome::SwallowedByGrab);
    QVTLockScreenGuard::stopBlockingLockScreenShortcut();

    // Every combination held elsewhere: the guard blocks nothing and says so.
    machine_.input().holdElsewhere({ "l", { kSuper } });
    EXPECT_FALSE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_EQ(countLogged("Blocking the lock-screen shortcuts"), 1u);
}

}
}
