#include "DesktopTestSupport.h"

#include "platform/desktop/QtSessionEvents.h"
#include "platform/desktop/X11Workspace.h"
#include "platform/runtime/Runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::runCommand;

constexpr Duration kGuard = 30s;

class QtSessionEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("LORVANE_FAKE_POWER_LOG"), nullptr) << "run under with-fake-power";
        auto record = [this](const char* name) { return [this, name] { told_.push_back(name); }; };
        subscriptions_.push_back(workspace_.didWake().subscribe(record("didWake")));
        subscriptions_.push_back(workspace_.screensDidWake().subscribe(record("screensDidWake")));
        subscriptions_.push_back(workspace_.screenIsUnlocked().subscribe(record("screenIsUnlocked")));
        subscriptions_.push_back(workspace_.sessionDidResignActive().subscribe(record("sessionDidResignActive")));
        subscriptions_.push_back(workspace_.sessionDidBecomeActive().subscribe(record("sessionDidBecomeActive")));
    }

    bool waitFor(const std::function<bool()>& condition)
    {
        auto poll = runtime_.scheduleMainTimer(20ms, 20ms, RunLoopMode::Common, [] { });
        return runtime_.runMainLoopUntil(condition, kGuard);
    }

    // What the fake services announce, in order, from a worker thread.
    void announce(std::vector<std::string> calls)
    {
        runtime_.globalQueue().async([calls] {
            for (const std::string& call : calls)
                runCommand("dbus-send --system --type=method_call --dest=" + call);
        });
    }

    Runtime& runtime_ = desktop_testing::application().runtime();
    X11Workspace workspace_ { runtime_, RunningApplication { .processIdentifier = static_cast<int32_t>(getpid()) } };
    std::vector<FeedSubscription> subscriptions_;
    std::vector<std::string> told_;
};

TEST_F(QtSessionEventsTest, WakeUnlockAndUserSwitchesOfTheSessionReachTheWorkspace)
{
    QtSessionEvents session(workspace_, runtime_);
    ASSERT_TRUE(session.watchesSession());

    const std::string sessionCall
        = "org.freedesktop.login1 /org/freedesktop/login1/session/_31 org.freedesktop.login1.Session.Announce string:";
    const std::string sleepCall
        = "org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.login1.Manager.AnnounceSleep boolean:";
    const std::string screenSaverCall
        = "org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver org.freedesktop.ScreenSaver.AnnounceActive boolean:";
    announce({ sessionCall + "lock", sleepCall + "true", sleepCall + "false", sessionCall + "unlock",
        sessionCall + "inactive", sessionCall + "inactive", sessionCall + "active", screenSaverCall + "true",
        screenSaverCall + "false" });
    const std::vector<std::string> expected = { "didWake", "screensDidWake", "screenIsUnlocked",
        "sessionDidResignActive", "sessionDidBecomeActive", "screensDidWake" };
    // Each announcement waits for the one before: what is told comes in order,
    // and a wrong extra (the lock, the second "inactive") would show in it.
    EXPECT_TRUE(waitFor([&] { return told_.size() >= expected.size(); }));
    EXPECT_EQ(told_, expected);
}

}
}
