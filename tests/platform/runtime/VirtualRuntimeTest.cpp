#include "platform/runtime/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

constexpr Duration ms(int64_t count)
{
    return std::chrono::milliseconds(count);
}

class VirtualRuntimeTest : public testing::Test {
protected:
    // Records "<label>@<virtual ms>" for each step of a scenario.
    void note(const std::string& label)
    {
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(runtime_.monotonicNow()).count();
        trace_.push_back(label + "@" + std::to_string(now));
    }

    VirtualRuntime runtime_;
    std::vector<std::string> trace_;
};

TEST_F(VirtualRuntimeTest, NothingRunsUntilTheTestDrivesTime)
{
    int ran = 0;
    runtime_.mainQueue().async([&] { ++ran; });
    runtime_.globalQueue().async([&] { ++ran; });
    auto timer = runtime_.scheduleMainTimer(0ms, 0ms, RunLoopMode::Common, [&] { ++ran; });
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(runtime_.runUntilIdle(), 2u); // the timer's due time is now, but time has not moved
    EXPECT_EQ(ran, 2);
    runtime_.advanceBy(0ms);
    EXPECT_EQ(ran, 3);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(runtime_.monotonicNow(), 0ms);
}

TEST_F(VirtualRuntimeTest, ReadyTasksRunInTheOrderTheyBecameReadyAcrossQueues)
{
    auto serial = runtime_.createSerialQueue("test.serial");
    runtime_.mainQueue().async([&] {
        note("main1");
        serial->async([&] { note("serial-from-main1"); });
    });
    serial->async([&] { note("serial1"); });
    runtime_.globalQueue().async([&] { note("global1"); });
    runtime_.mainQueue().async([&] { note("main2"); });
    EXPECT_EQ(runtime_.runUntilIdle(), 5u);
    EXPECT_EQ(trace_, (std::vector<std::string> { "main1@0", "serial1@0", "global1@0", "main2@0", "serial-from-main1@0" }));
}

TEST_F(VirtualRuntimeTest, TimersAndDelayedTasksFireAtTheirDueTimesInDueOrder)
{
    auto serial = runtime_.createSerialQueue("test.serial");
    runtime_.mainQueue().asyncAfter(30ms, [&] { note("main-after-30"); });
    serial->asyncAfter(20ms, [&] { note("serial-after-20"); });
    auto oneShot = runtime_.scheduleMainTimer(20ms, 0ms, RunLoopMode::Default, [&] { note("main-timer-20"); });
    auto repeating = runtime_.scheduleQueueTimer(*serial, 10ms, 15ms, 5ms, [&] { note("queue-timer"); });
    runtime_.globalQueue().asyncAfter(0ms, [&] { note("global-now"); });
    runtime_.globalQueue().asyncAfter(40ms, [&] {
        note("global-after-40");
        runtime_.mainQueue().asyncAfter(1ms, [&] { note("main-after-41"); });
    });

    runtime_.advanceBy(45ms);
    EXPECT_EQ(trace_,
        (std::vector<std::string> { "global-now@0", "queue-timer@10", "serial-after-20@20", "main-timer-20@20",
            "queue-timer@25", "main-after-30@30", "global-after-40@40", "queue-timer@40", "main-after-41@41" }));
    EXPECT_EQ(runtime_.monotonicNow(), 45ms);
    EXPECT_EQ(runtime_.nextDueTime(), std::optional<Duration>(55ms));
}

TEST_F(VirtualRuntimeTest, TenMinutesOfAQuarterSecondTimer)
{
    std::vector<Duration> firings;
    auto timer = runtime_.scheduleQueueTimer(runtime_.globalQueue(), 0ms, 250ms, 25ms,
        [&] { firings.push_back(runtime_.monotonicNow()); });
    runtime_.advanceBy(10min);
    ASSERT_EQ(firings.size(), 2401u);
    for (size_t i = 0; i < firings.size(); ++i)
        ASSERT_EQ(firings[i], ms(250 * static_cast<int64_t>(i)));
    EXPECT_EQ(runtime_.monotonicNow(), 10min);
}

TEST_F(VirtualRuntimeTest, RepeatingTimerMergesFiringsThatCameDueMeanwhile)
{
    struct Case {
        const char* name;
        Duration firstHandlerTakes; // 0: the process is frozen before the first firing instead
        Duration frozenBefore;
        std::vector<Duration> expected;
    } kCases[] = {
        // The handler ran past the next grid point: one firing right after it, then the grid.
        { "slow handler", 600ms, 0ms, { 0ms, 600ms, 750ms, 1000ms } },
        { "handler just within its interval", 249ms, 0ms, { 0ms, 250ms, 500ms, 750ms, 1000ms } },
        // A stopped process sees one firing for the whole gap, then the grid again.
        { "frozen process", 0ms, 3010ms, { 0ms, 3010ms, 3250ms } },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VirtualRuntime runtime;
        std::vector<Duration> firings;
        auto timer = runtime.scheduleMainTimer(0ms, 250ms, RunLoopMode::Common, [&] {
            firings.push_back(runtime.monotonicNow());
            if (firings.size() == 1)
                runtime.freezeFor(c.firstHandlerTakes);
        });
        runtime.advanceBy(0ms);
        runtime.freezeFor(c.frozenBefore);
        runtime.advanceTo(c.expected.back());
        EXPECT_EQ(firings, c.expected);
    }
}

TEST_F(VirtualRuntimeTest, CancelInsideTheHandlerStopsTheTimerAndReleasesIt)
{
    auto captured = std::make_shared<int>(0);
    std::unique_ptr<Timer> timer;
    int firings = 0;
    timer = runtime_.scheduleQueueTimer(runtime_.globalQueue(), 0ms, 100ms, 0ms, [&, captured] {
        if (++firings == 3)
            timer->cancel();
        EXPECT_EQ(captured.use_count(), 2); // still held while it runs, also when cancelled
    });
    runtime_.advanceBy(1s);
    EXPECT_EQ(firings, 3);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(captured.use_count(), 1);
    EXPECT_EQ(runtime_.nextDueTime(), std::nullopt);
}

TEST_F(VirtualRuntimeTest, DestroyingTheHandleCancelsAndBreaksOwnershipCycles)
{
    // A guard that owns its timer, whose handler keeps the guard alive.
    struct Guard {
        std::unique_ptr<Timer> timer;
        int ticks = 0;
    };
    auto guard = std::make_shared<Guard>();
    std::weak_ptr<Guard> watch = guard;
    guard->timer = runtime_.scheduleMainTimer(10ms, 10ms, RunLoopMode::Common, [guard] { ++guard->ticks; });
    runtime_.advanceBy(35ms);
    EXPECT_EQ(guard->ticks, 3);

    guard->timer->cancel();
    guard.reset();
    EXPECT_TRUE(watch.expired());
    runtime_.advanceBy(100ms);

    int ran = 0;
    auto timer = runtime_.scheduleMainTimer(10ms, 0ms, RunLoopMode::Common, [&] { ++ran; });
    timer.reset();
    runtime_.advanceBy(100ms);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(runtime_.nextDueTime(), std::nullopt);
}

TEST_F(VirtualRuntimeTest, ModalLoopHoldsDefaultTimersButNotCommonTimersOrMainQueueTasks)
{
    auto defaultTimer = runtime_.scheduleMainTimer(100ms, 100ms, RunLoopMode::Default, [&] { note("default"); });
    auto commonTimer = runtime_.scheduleMainTimer(100ms, 300ms, RunLoopMode::Common, [&] { note("common"); });
    auto delayedMessage = runtime_.scheduleMainTimer(150ms, 0ms, RunLoopMode::Default, [&] { note("delayed-message"); });
    auto queueTimer = runtime_.scheduleQueueTimer(runtime_.mainQueue(), 450ms, 0ms, 0ms, [&] { note("main-queue-timer"); });

    // At 250 ms a modal alert runs a nested loop until it is answered at 1000 ms.
    runtime_.mainQueue().asyncAfter(250ms, [&] {
        bool answered = false;
        runtime_.mainQueue().asyncAfter(750ms, [&] {
            note("answer");
            answered = true;
        });
        note("alert");
        runtime_.enterModalMode();
        EXPECT_TRUE(runtime_.runMainLoopUntil([&] { return answered; }, kForever));
        runtime_.exitModalMode();
        note("alert-closed");
    });
    runtime_.advanceBy(1150ms);

    EXPECT_EQ(trace_,
        (std::vector<std::string> {
            "default@100", "common@100", "delayed-message@150", "default@200", "alert@250", "common@400",
            "main-queue-timer@450", "common@700", "answer@1000", "alert-closed@1000", "common@1000",
            // The held firings merged into one, then the default timer is back on its grid.
            "default@1000", "default@1100" }));
}

TEST_F(VirtualRuntimeTest, OneShotDefaultTimerCreatedInsideAModalLoopWaitsForItsEnd)
{
    std::unique_ptr<Timer> timer;
    runtime_.mainQueue().async([&] {
        runtime_.enterModalMode();
        timer = runtime_.scheduleMainTimer(10ms, 0ms, RunLoopMode::Default, [&] { note("delayed"); });
        EXPECT_FALSE(runtime_.runMainLoopUntil({}, 500ms));
        note("modal-over");
        runtime_.exitModalMode();
    });
    runtime_.advanceBy(1s);
    EXPECT_EQ(trace_, (std::vector<std::string> { "modal-over@500", "delayed@500" }));
    EXPECT_FALSE(timer->isValid());
}

TEST_F(VirtualRuntimeTest, SyncRunsInlineAfterTheQueuesEarlierTasks)
{
    auto serial = runtime_.createSerialQueue("test.serial");
    runtime_.mainQueue().async([&] { note("main-earlier"); });
    serial->async([&] {
        note("serial-earlier");
        serial->async([&] { note("serial-later"); });
    });
    serial->sync([&] {
        EXPECT_TRUE(serial->isCurrent());
        note("serial-sync");
    });
    runtime_.globalQueue().sync([&] {
        EXPECT_TRUE(runtime_.globalQueue().isCurrent());
        note("global-sync");
    });
    EXPECT_EQ(trace_, (std::vector<std::string> { "serial-earlier@0", "serial-sync@0", "global-sync@0" }));
    runtime_.runUntilIdle();
    EXPECT_EQ(trace_.back(), "serial-later@0");
    EXPECT_EQ(trace_[3], "main-earlier@0");

    // From a serial queue, sync onto the main queue runs the main queue's earlier tasks first.
    trace_.clear();
    serial->async([&] {
        runtime_.mainQueue().sync([&] { note("main-sync"); });
        runtime_.mainQueue().async([&] { note("main-later"); });
    });
    runtime_.mainQueue().async([&] { note("main-earlier"); });
    runtime_.runUntilIdle();
    EXPECT_EQ(trace_, (std::vector<std::string> { "main-earlier@0", "main-sync@0", "main-later@0" }));
}

TEST_F(VirtualRuntimeTest, ThreadAndQueueQuestionsAnswerAsOnRealThreads)
{
    auto serial = runtime_.createSerialQueue("test.serial");
    DispatchQueue& main = runtime_.mainQueue();
    DispatchQueue& global = runtime_.globalQueue();
    struct Where {
        bool mainThread;
        bool onMain;
        bool onGlobal;
        bool onSerial;
        const DispatchQueue* current;
    };
    auto where = [&] {
        return Where { runtime_.isMainThread(), main.isCurrent(), global.isCurrent(), serial->isCurrent(),
            runtime_.currentQueue() };
    };
    auto expect = [](const Where& seen, const Where& wanted) {
        EXPECT_EQ(seen.mainThread, wanted.mainThread);
        EXPECT_EQ(seen.onMain, wanted.onMain);
        EXPECT_EQ(seen.onGlobal, wanted.onGlobal);
        EXPECT_EQ(seen.onSerial, wanted.onSerial);
        EXPECT_EQ(seen.current, wanted.current);
    };

    {
        SCOPED_TRACE("test thread outside tasks");
        expect(where(), { true, true, false, false, &main });
    }
    main.async([&] {
        SCOPED_TRACE("main-queue task");
        expect(where(), { true, true, false, false, &main });
        global.sync([&] {
            SCOPED_TRACE("global sync from the main queue runs on the main thread");
            expect(where(), { true, true, true, false, &global });
        });
        serial->sync([&] {
            SCOPED_TRACE("serial sync from the main queue");
            expect(where(), { false, false, false, true, serial.get() });
        });
    });
    global.async([&] {
        SCOPED_TRACE("global task");
        expect(where(), { false, false, true, false, &global });
    });
    EXPECT_EQ(runtime_.runUntilIdle(), 2u);
    // Submitted before the main task above, this one would deadlock with it (each waiting for the other).
    serial->async([&] {
        SCOPED_TRACE("serial task");
        expect(where(), { false, false, false, true, serial.get() });
        main.sync([&] {
            SCOPED_TRACE("main sync from the serial queue");
            expect(where(), { true, true, false, false, &main });
        });
    });
    EXPECT_EQ(runtime_.runUntilIdle(), 1u);

    EXPECT_EQ(main.label(), "com.apple.main-thread");
    EXPECT_EQ(global.label(), "com.apple.root.default-priority");
    EXPECT_EQ(serial->label(), "test.serial");

    std::thread other([&] {
        EXPECT_FALSE(runtime_.isMainThread());
        EXPECT_FALSE(main.isCurrent());
        EXPECT_EQ(runtime_.currentQueue(), nullptr);
    });
    other.join();
}

TEST_F(VirtualRuntimeTest, SameScenarioGivesTheSameTrace)
{
    auto scenario = [](VirtualRuntime& runtime) {
        std::vector<std::string> trace;
        auto note = [&](std::string what) {
            trace.push_back(what + "@" + std::to_string(runtime.monotonicNow().count()));
        };
        auto a = runtime.createSerialQueue("a");
        auto b = runtime.createSerialQueue("b");
        std::vector<std::unique_ptr<Timer>> timers;
        timers.push_back(runtime.scheduleQueueTimer(*a, 0ms, 7ms, 1ms, [&] {
            note("a-tick");
            b->async([&] { note("b-from-a"); });
        }));
        timers.push_back(runtime.scheduleQueueTimer(*b, 3ms, 5ms, 0ms, [&] {
            note("b-tick");
            runtime.globalQueue().async([&] { note("global-from-b"); });
        }));
        timers.push_back(runtime.scheduleMainTimer(2ms, 11ms, RunLoopMode::Default, [&] {
            note("main-tick");
            a->asyncAfter(1ms, [&] { note("a-delayed"); });
        }));
        for (int i = 0; i < 20; ++i)
            runtime.globalQueue().asyncAfter(ms(i * 3 % 17), [&, i] { note("g" + std::to_string(i)); });
        runtime.advanceBy(60ms);
        return trace;
    };
    VirtualRuntime first;
    VirtualRuntime second;
    std::vector<std::string> firstTrace = scenario(first);
    EXPECT_GT(firstTrace.size(), 50u);
    EXPECT_EQ(firstTrace, scenario(second));
}

TEST_F(VirtualRuntimeTest, MainLoopRunsUntilDoneQuitOrTimeout)
{
    bool done = false;
    runtime_.mainQueue().asyncAfter(300ms, [&] { done = true; });
    EXPECT_TRUE(runtime_.runMainLoopUntil([&] { return done; }, 1s));
    EXPECT_EQ(runtime_.monotonicNow(), 300ms);

    EXPECT_FALSE(runtime_.runMainLoopUntil([] { return false; }, 200ms));
    EXPECT_EQ(runtime_.monotonicNow(), 500ms);

    // Nothing left that could end it: a loop without timeout gives up at once.
    EXPECT_FALSE(runtime_.runMainLoopUntil([] { return false; }, kForever));
    EXPECT_EQ(runtime_.monotonicNow(), 500ms);

    // quit() ends nested loops and the outer one; the next run is not affected.
    int ticks = 0;
    auto timer = runtime_.scheduleMainTimer(100ms, 100ms, RunLoopMode::Common, [&] { ++ticks; });
    bool nestedReturned = false;
    runtime_.mainQueue().async([&] {
        runtime_.mainQueue().asyncAfter(250ms, [&] { runtime_.quit(); });
        EXPECT_FALSE(runtime_.runMainLoopUntil({}, kForever));
        nestedReturned = true;
    });
    runtime_.run();
    EXPECT_TRUE(nestedReturned);
    EXPECT_EQ(runtime_.monotonicNow(), 750ms);
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(runtime_.runMainLoopUntil({}, 100ms));
    EXPECT_EQ(ticks, 3);
}

TEST_F(VirtualRuntimeTest, NestedLoopDoesNotStartTasksOfASerialQueueThatIsBusy)
{
    auto serial = runtime_.createSerialQueue("test.serial");
    serial->async([&] {
        note("serial-first");
        // Blocks the serial queue on a main-thread modal loop, as a sync onto the main queue would.
        runtime_.mainQueue().sync([&] {
            runtime_.enterModalMode();
            EXPECT_FALSE(runtime_.runMainLoopUntil({}, 100ms));
            runtime_.exitModalMode();
            note("modal-over");
        });
    });
    serial->async([&] { note("serial-second"); });
    runtime_.globalQueue().async([&] { note("global"); });
    runtime_.runUntilIdle();
    EXPECT_EQ(trace_, (std::vector<std::string> { "serial-first@0", "global@0", "modal-over@100", "serial-second@100" }));
}

TEST_F(VirtualRuntimeTest, ReleasedSerialQueueDropsDelayedTasksAndWhatItsOwnTaskLeftBehind)
{
    struct Case {
        const char* name;
        bool releasedByItsOwnTask;
        std::vector<std::string> expected;
    } kCases[] = {
        { "released from outside", false, { "first", "second" } },
        { "released by its own task", true, { "first" } },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VirtualRuntime runtime;
        std::vector<std::string> seen;
        auto serial = runtime.createSerialQueue("test.serial");
        serial->async([&, c] {
            seen.push_back("first");
            if (c.releasedByItsOwnTask)
                serial.reset();
        });
        serial->async([&] { seen.push_back("second"); });
        serial->asyncAfter(10ms, [&] { seen.push_back("delayed"); });
        if (!c.releasedByItsOwnTask)
            serial.reset();
        runtime.advanceBy(20ms);
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(serial, nullptr);
    }
}

TEST_F(VirtualRuntimeTest, ClocksMoveOnlyWhenTheTestMovesThem)
{
    VirtualRuntime runtime(Date { 1800000000.0 });
    EXPECT_EQ(runtime.monotonicNow(), 0ms);
    EXPECT_EQ(runtime.wallNow(), Date { 1800000000.0 });

    runtime.advanceBy(1500ms);
    EXPECT_EQ(runtime.monotonicNow(), 1500ms);
    EXPECT_DOUBLE_EQ(runtime.wallNow().secondsSince1970, 1800000001.5);

    // A night of sleep: the wall clock jumps, the monotonic clock does not.
    runtime.setWallNow(Date { 1800036000.0 });
    EXPECT_EQ(runtime.monotonicNow(), 1500ms);
    runtime.freezeFor(2s);
    EXPECT_EQ(runtime.monotonicNow(), 3500ms);
    EXPECT_DOUBLE_EQ(runtime.wallNow().secondsSince1970, 1800036002.0);

    EXPECT_EQ(VirtualRuntime().wallNow(), VirtualRuntime::kDefaultStartWallTime);
}

TEST_F(VirtualRuntimeTest, SleepForInsideATaskMovesTheClocksAndDelaysTimersDueMeanwhile)
{
    auto queue = runtime_.createSerialQueue("sleeper");
    std::vector<std::string> events;
    auto timer = runtime_.scheduleQueueTimer(runtime_.globalQueue(), 100ms, Duration::zero(), Duration::zero(), [&] {
        events.push_back("timer at " + std::to_string(runtime_.monotonicNow() / 1ms));
    });
    queue->async([&] {
        runtime_.sleepFor(250ms);
        events.push_back("slept until " + std::to_string(runtime_.monotonicNow() / 1ms));
    });
    runtime_.advanceBy(1s);
    EXPECT_EQ(events, (std::vector<std::string> { "slept until 250", "timer at 250" }));
    EXPECT_EQ(runtime_.monotonicNow(), 1s);
}

TEST_F(VirtualRuntimeTest, OtherThreadsMayPostAndReadTheClocks)
{
    runtime_.advanceBy(5s);
    Duration seen { 0 };
    std::thread poster([&] {
        seen = runtime_.monotonicNow();
        runtime_.mainQueue().async([&] { note("from-thread"); });
        runtime_.globalQueue().asyncAfter(1s, [&] { note("delayed-from-thread"); });
    });
    poster.join();
    EXPECT_EQ(seen, 5s);
    EXPECT_TRUE(trace_.empty());
    runtime_.advanceBy(2s);
    EXPECT_EQ(trace_, (std::vector<std::string> { "from-thread@5000", "delayed-from-thread@6000" }));
}

TEST_F(VirtualRuntimeTest, SyncThatWouldDeadlockIsAsserted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto serial = runtime_.createSerialQueue("test.serial");
    EXPECT_DEATH(runtime_.mainQueue().sync([] { }), "");
    EXPECT_DEATH(
        {
            serial->async([&] { serial->sync([] { }); });
            runtime_.runUntilIdle();
        },
        "");
    EXPECT_DEATH(
        {
            runtime_.mainQueue().async([&] { serial->sync([&] { runtime_.mainQueue().sync([] { }); }); });
            runtime_.runUntilIdle();
        },
        "");
}

}
}
