#include "platform/runtime/Runtime.h"

#include "platform/runtime/ScopedVirtualRuntime.h"
#include "platform/runtime/VirtualRuntime.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTest, SharedIsTheDefaultThreadedRuntimeUntilAnotherIsInstalled)
{
    Runtime& initial = Runtime::shared();
    EXPECT_EQ(&Runtime::shared(), &initial);
    EXPECT_TRUE(initial.isMainThread());
    EXPECT_EQ(initial.mainQueue().label(), "com.apple.main-thread");

    VirtualRuntime runtime;
    EXPECT_EQ(Runtime::install(&runtime), nullptr);
    EXPECT_EQ(&Runtime::shared(), &runtime);
    EXPECT_EQ(Runtime::install(nullptr), &runtime);
    EXPECT_EQ(&Runtime::shared(), &initial);
}

TEST(RuntimeTest, ScopedVirtualRuntimeServesItsScopeAndNests)
{
    Runtime& outside = Runtime::shared();
    {
        ScopedVirtualRuntime runtime;
        EXPECT_EQ(&Runtime::shared(), &runtime.runtime());
        int ticks = 0;
        auto watchdog = Runtime::shared().scheduleMainTimer(250ms, 250ms, RunLoopMode::Common, [&] { ++ticks; });
        runtime->advanceBy(10min);
        EXPECT_EQ(ticks, 2400);
        {
            ScopedVirtualRuntime inner(Date { 1800000000.0 });
            EXPECT_EQ(&Runtime::shared(), &*inner);
            EXPECT_EQ(Runtime::shared().wallNow(), Date { 1800000000.0 });
        }
        EXPECT_EQ(&Runtime::shared(), &runtime.runtime());
    }
    EXPECT_EQ(&Runtime::shared(), &outside);
}

}
}
