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

    Outcome press(uint16_t keyCode, uint32_t modifiers)
    {
        machine_.input().holdModifiers({ modifiers });
        return machine_.input().press(keyCode).outcome;
    }

    HeadlessMachine machine_ { runtime() };
};

constexpr uint32_t kControl = ModifierFlags::kLeftControl;
constexpr uint32_t kCommand = ModifierFlags::kLeftCommand;

TEST_F(QVTLockScreenGuardTest, SwallowsControlCommandQWhateverElseIsHeld)
{
    ASSERT_TRUE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_EQ(countLogged("Blocking Control-Command-Q (lock screen) for this session"), 1u);
    struct Case {
        const char* name;
        uint16_t keyCode;
        uint32_t modifiers;
        bool swallowed;
    } const kCases[] = {
        { "Control-Command-Q", kKeyCodeQ, kControl | kCommand, true },
        { "Control-Option-Command-Q", kKeyCodeQ, kControl | ModifierFlags::kLeftOption | kCommand, true },
        { "right-hand keys", kKeyCodeQ, ModifierFlags::kRightControl | ModifierFlags::kRightCommand, true },
        { "with Shift", kKeyCodeQ, kControl | kCommand | ModifierFlags::kLeftShift, true },
        { "Command-Q", kKeyCodeQ, kCommand, false },
        { "Control-Q", kKeyCodeQ, kControl, false },
        { "Q alone", kKeyCodeQ, 0, false },
        { "Control-Command-Tab", kKeyCodeTab, kControl | kCommand, false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(press(c.keyCode, c.modifiers) == Outcome::SwallowedByEventTap, c.swallowed);
    }
    EXPECT_EQ(countLogged("Blocked Control-Command-Q (lock screen) during the exam"), 4u);
}

TEST_F(QVTLockScreenGuardTest, StartsOnceAndStops)
{
    ASSERT_TRUE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_TRUE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_EQ(countLogged("Blocking Control-Command-Q"), 1u);
    EXPECT_EQ(press(kKeyCodeQ, kControl | kCommand), Outcome::SwallowedByEventTap);
    EXPECT_EQ(countLogged("Blocked Control-Command-Q"), 1u); // one tap, not two

    QVTLockScreenGuard::stopBlockingLockScreenShortcut();
    EXPECT_EQ(countLogged("Stopped blocking Control-Command-Q"), 1u);
    EXPECT_NE(press(kKeyCodeQ, kControl | kCommand), Outcome::SwallowedByEventTap);
    QVTLockScreenGuard::stopBlockingLockScreenShortcut();
    EXPECT_EQ(countLogged("Stopped blocking Control-Command-Q"), 1u);
}

TEST_F(QVTLockScreenGuardTest, WithoutPermissionTheShortcutKeepsWorking)
{
    machine_.input().setAccessibilityTrusted(false);
    EXPECT_FALSE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_EQ(
        countLogged("Could not create the lock screen event tap - QVT has no Accessibility permission, so "
                    "Control-Command-Q will still lock the screen. A lock is still caught on return by lockQVT:."),
        1u);
    EXPECT_NE(press(kKeyCodeQ, kControl | kCommand), Outcome::SwallowedByEventTap);
    EXPECT_EQ(machine_.input().accessibilityPrompts(), 0);

    // Once allowed, a later start takes.
    machine_.input().setAccessibilityTrusted(true);
    EXPECT_TRUE(QVTLockScreenGuard::startBlockingLockScreenShortcut(machine_.input()));
    EXPECT_EQ(press(kKeyCodeQ, kControl | kCommand), Outcome::SwallowedByEventTap);
}

}
}
