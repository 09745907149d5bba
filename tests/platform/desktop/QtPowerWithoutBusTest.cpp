#include "DesktopTestSupport.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/QtPowerManagement.h"
#include "platform/desktop/QtSessionEvents.h"
#include "platform/desktop/X11Workspace.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// The desktop tests run with bus addresses that lead nowhere (see CMakeLists.txt).
TEST(QtPowerWithoutBusTest, EveryRequestIsUnsupportedAndLoggedOnce)
{
    desktop_testing::application();
    desktoplog::resetForTesting();
    std::vector<std::string> lines;
    desktoplog::setHandler([&](const std::string& line) { lines.push_back(line); });
    QtPowerManagement power;
    EXPECT_FALSE(power.preventDisplaySleep("Exam in progress"));
    EXPECT_FALSE(power.registerForSystemPower([](SystemPowerMessage) { return SleepReply::Allow; }));
    EXPECT_FALSE(power.preventDisplaySleep("Exam in progress"));
    // Nor are the session's events heard.
    X11Workspace workspace(desktop_testing::application().runtime(), RunningApplication { .processIdentifier = 1 });
    QtSessionEvents session(workspace, desktop_testing::application().runtime());
    EXPECT_FALSE(session.watchesSession());
    EXPECT_EQ(lines, (std::vector<std::string> {
                         "unsupported: no D-Bus bus answers; sleep and screen-saver inhibitors and sleep signals are "
                         "unavailable" }));
    desktoplog::resetForTesting();
}

}
}
