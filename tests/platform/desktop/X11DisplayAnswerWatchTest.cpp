// Whether the display answers: another client holds the X server for a
// while, and the watch tells how long the display did not answer, once it
// answers again; while nobody holds it, nothing is told.

#include "DesktopTestSupport.h"

#include "platform/desktop/X11DisplayAnswerWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

constexpr Duration kGuard = 30s;

// Another client of the display holds the server for `seconds`.
std::string holdServerCommand(double seconds)
{
    return "/usr/bin/python3 -c 'import time; from Xlib import display; d = display.Display(); d.grab_server(); "
           "d.sync(); time.sleep("
        + std::to_string(seconds) + "); d.ungrab_server(); d.sync(); print(\"held\")'";
}

TEST(X11DisplayAnswerWatch, TellsHowLongAnotherClientHeldTheServer)
{
    Runtime& runtime = desktop_testing::application().runtime();
    std::vector<Duration> told;
    X11DisplayAnswerWatch watch(runtime, 500ms, 100ms, [&](Duration held) { told.push_back(held); });
    ASSERT_TRUE(watch.start());

    // Round trips answered at once for a while: nothing is told.
    EXPECT_FALSE(desktop_testing::waitFor(runtime, [&] { return !told.empty(); }, 1500ms));

    const Duration began = runtime.monotonicNow();
    EXPECT_EQ(desktop_testing::runWhileLooping(runtime, holdServerCommand(2.0), kGuard), "held\n");
    const Duration took = runtime.monotonicNow() - began;
    ASSERT_TRUE(desktop_testing::waitFor(runtime, [&] { return !told.empty(); }, kGuard));
    ASSERT_EQ(told.size(), 1u);
    // The round trip asked just after the hold began waits for nearly all of it.
    EXPECT_GE(told.front(), 1500ms);
    EXPECT_LE(told.front(), took);
}

}
}
