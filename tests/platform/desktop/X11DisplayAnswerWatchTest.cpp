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

// Another client of the display holds the server for `seconds`, after it
// asked the server to close the connection `closeFirst` (0: none).
std::string holdServerCommand(double seconds, uint32_t closeFirst)
{
    const std::string close = closeFirst
        ? "d.create_resource_object(\"window\", " + std::to_string(closeFirst) + ").kill_client(); "
        : std::string();
    return "/usr/bin/python3 -c 'import time; from Xlib import display; d = display.Display(); " + close
        + "d.grab_server(); d.sync(); time.sleep(" + std::to_string(seconds)
        + "); d.ungrab_server(); d.sync(); print(\"held\")'";
}

TEST(X11DisplayAnswerWatch, TellsHowLongAnotherClientHeldTheServer)
{
    struct Case {
        const char* name;
        // The holder tries to close the watch's connection first: a new one
        // would wait for the server until the hold ends, and tell nothing.
        bool closeWatchConnectionFirst;
    } const kCases[] = {
        { "held", false },
        { "held by a client that first tried to close the watch's connection", true },
    };
    Runtime& runtime = desktop_testing::application().runtime();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<Duration> told;
        X11DisplayAnswerWatch watch(runtime, 500ms, 100ms, [&](Duration held) { told.push_back(held); });
        ASSERT_TRUE(watch.start());

        // Round trips answered at once for a while: nothing is told.
        EXPECT_FALSE(desktop_testing::waitFor(runtime, [&] { return !told.empty(); }, 1500ms));

        const Duration began = runtime.monotonicNow();
        const uint32_t closeFirst = c.closeWatchConnectionFirst ? watch.connectionIdentifierForTesting() : 0;
        EXPECT_EQ(desktop_testing::runWhileLooping(runtime, holdServerCommand(2.0, closeFirst), kGuard), "held\n");
        const Duration took = runtime.monotonicNow() - began;
        ASSERT_TRUE(desktop_testing::waitFor(runtime, [&] { return !told.empty(); }, kGuard));
        ASSERT_EQ(told.size(), 1u);
        // The round trip asked just after the hold began waits for nearly
        // all of it.
        EXPECT_GE(told.front(), 1500ms);
        EXPECT_LE(told.front(), took);
    }
}

}
}
