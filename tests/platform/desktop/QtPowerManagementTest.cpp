#include "DesktopTestSupport.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/QtPowerManagement.h"
#include "platform/runtime/Runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <sstream>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::runCommand;

constexpr Duration kGuard = 30s;

// What the fake screen saver and logind were asked, one call a line.
std::string fakeLog()
{
    const char* path = std::getenv("LORVANE_FAKE_POWER_LOG");
    if (!path)
        return {};
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class QtPowerManagementTest : public ::testing::Test {
protected:
    bool waitFor(const std::function<bool()>& condition)
    {
        auto poll = runtime_.scheduleMainTimer(20ms, 20ms, RunLoopMode::Common, [] { });
        return runtime_.runMainLoopUntil(condition, kGuard);
    }

    bool logged(const std::string& line) { return fakeLog().find(line + "\n") != std::string::npos; }

    // logind announces a sleep (true) or the wake-up (false), as the system does.
    void announceSleep(bool start)
    {
        runtime_.globalQueue().async([start] {
            runCommand(std::string("dbus-send --system --type=method_call --dest=org.freedesktop.login1 "
                                   "/org/freedesktop/login1 org.freedesktop.login1.Manager.AnnounceSleep boolean:")
                + (start ? "true" : "false"));
        });
    }

    Runtime& runtime_ = desktop_testing::application().runtime();
};

TEST_F(QtPowerManagementTest, KeepsTheDisplayAndTheSystemAwakeAndHearsSleepAndWake)
{
    ASSERT_NE(std::getenv("LORVANE_FAKE_POWER_LOG"), nullptr) << "run under with-fake-power";
    QtPowerManagement power;
    std::optional<PowerAssertionId> assertion = power.preventDisplaySleep("Exam in progress");
    ASSERT_TRUE(assertion);
    EXPECT_TRUE(logged("screensaver inhibit Lorvane Exam in progress 7"));
    EXPECT_TRUE(logged("logind inhibit idle block Lorvane"));
    power.releaseAssertion(*assertion);
    EXPECT_TRUE(waitFor([&] { return logged("screensaver uninhibit 7") && logged("released idle block"); }))
        << fakeLog();

    std::vector<SystemPowerMessage> heard;
    std::unique_ptr<SystemPowerRegistration> registration = power.registerForSystemPower([&](SystemPowerMessage message) {
        heard.push_back(message);
        return SleepReply::Allow;
    });
    ASSERT_TRUE(registration);
    EXPECT_TRUE(logged("logind inhibit sleep delay Lorvane"));

    announceSleep(true);
    ASSERT_TRUE(waitFor([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], SystemPowerMessage::SystemWillSleep);
    // The program heard it: its delay lets the sleep go.
    EXPECT_TRUE(waitFor([&] { return logged("released sleep delay"); })) << fakeLog();

    announceSleep(false);
    ASSERT_TRUE(waitFor([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard[1], SystemPowerMessage::SystemWillPowerOn);
    EXPECT_EQ(heard[2], SystemPowerMessage::SystemHasPoweredOn);

    // Ended, the registration hears nothing more; a second one, still there, shows the signal came.
    int probeHeard = 0;
    std::unique_ptr<SystemPowerRegistration> probe = power.registerForSystemPower([&](SystemPowerMessage) {
        ++probeHeard;
        return SleepReply::Allow;
    });
    ASSERT_TRUE(probe);
    registration.reset();
    announceSleep(true);
    ASSERT_TRUE(waitFor([&] { return probeHeard == 1; }));
    EXPECT_EQ(heard.size(), 3u);
}

}
}
