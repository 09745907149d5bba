#pragma once

// What every runtime with real threads and clocks keeps, whatever drives its
// main thread: the threaded runtime's own loop, or a toolkit's event loop
// (tests/platform/desktop). A test file instantiates the suite with a type
// whose static make() returns a fresh runtime:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Threaded, RuntimeContractTest, ::testing::Types<MakeThreaded>);
//
// The tests assert no elapsed real time.

#include "platform/runtime/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lorvane::runtime_contract {

using namespace std::chrono_literals;

template <typename Maker>
class RuntimeContractTest : public ::testing::Test { };

TYPED_TEST_SUITE_P(RuntimeContractTest);

// Bounds every wait, so that a broken runtime fails the test instead of hanging it.
constexpr Duration kGuard = 30s;

// A one-time event that threads wait for.
class Event {
public:
    void signal()
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        changed_.notify_all();
    }
    [[nodiscard]] bool wait()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGuard, [&] { return signalled_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

TYPED_TEST_P(RuntimeContractTest, MainLoopRunsMainQueueTasksInOrderOnTheMainThreadUntilQuit)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    ASSERT_TRUE(runtime.isMainThread());
    std::vector<int> seen; // main thread only
    std::thread producer([&] {
        EXPECT_FALSE(runtime.isMainThread());
        for (int i = 0; i < 200; ++i)
            runtime.mainQueue().async([&, i] {
                EXPECT_TRUE(runtime.isMainThread());
                EXPECT_TRUE(runtime.mainQueue().isCurrent());
                seen.push_back(i);
            });
        runtime.mainQueue().async([&] { runtime.quit(); });
    });
    runtime.run();
    producer.join();
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[i], i);
}

TYPED_TEST_P(RuntimeContractTest, QuitEndsNestedLoopsAndIsClearedByTheOutermost)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    runtime.quit();
    runtime.run(); // a request made while no loop ran ends the next one at once

    bool nestedReturned = false;
    runtime.mainQueue().async([&] {
        std::thread([&] { runtime.quit(); }).join();
        EXPECT_FALSE(runtime.runMainLoopUntil({}, kForever));
        nestedReturned = true;
    });
    runtime.run();
    EXPECT_TRUE(nestedReturned);

    bool ran = false;
    runtime.mainQueue().async([&] { ran = true; });
    EXPECT_TRUE(runtime.runMainLoopUntil([&] { return ran; }, kGuard));
    EXPECT_FALSE(runtime.runMainLoopUntil([] { return false; }, 1ms));
}

TYPED_TEST_P(RuntimeContractTest, SyncOntoTheMainQueueFromOtherThreads)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    int counter = 0; // main thread only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                runtime.mainQueue().sync([&] {
                    EXPECT_TRUE(runtime.isMainThread());
                    ++counter;
                });
        });
    EXPECT_TRUE(runtime.runMainLoopUntil([&] { return counter == 400; }, kGuard));
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 400);
}

TYPED_TEST_P(RuntimeContractTest, GlobalQueueRunsTasksAtTheSameTime)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    DispatchQueue& global = runtime.globalQueue();
    constexpr int kTasks = 3;
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int finished = 0;
    int metTheOthers = 0;
    for (int i = 0; i < kTasks; ++i)
        global.async([&] {
            EXPECT_TRUE(global.isCurrent());
            EXPECT_EQ(runtime.currentQueue(), &global);
            EXPECT_FALSE(runtime.isMainThread());
            // sync() from the global queue onto itself does not wait for a free worker.
            bool nested = false;
            global.sync([&] { nested = global.isCurrent(); });
            EXPECT_TRUE(nested);

            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            // Every task waits for all of them: only concurrent tasks can meet.
            if (changed.wait_for(lock, kGuard, [&] { return arrived == kTasks; }))
                ++metTheOthers;
            ++finished;
            changed.notify_all();
        });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 2 * kGuard, [&] { return finished == kTasks; }));
    EXPECT_EQ(metTheOthers, kTasks);
}

TYPED_TEST_P(RuntimeContractTest, DelayedTasksRunInDueOrderAndNeverEarly)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    auto serial = runtime.createSerialQueue("test.delayed");
    struct Case {
        DispatchQueue* queue;
        Duration delay;
    } kCases[] = {
        { &runtime.mainQueue(), 30ms },
        { &runtime.mainQueue(), 10ms },
        { &runtime.mainQueue(), 20ms },
        { &runtime.globalQueue(), 15ms },
        { serial.get(), 25ms },
    };
    std::mutex mutex;
    std::vector<Duration> delaysSeen;
    std::vector<Duration> lateness;
    Duration before = runtime.monotonicNow();
    for (const Case& c : kCases)
        c.queue->asyncAfter(c.delay, [&, c] {
            EXPECT_TRUE(c.queue->isCurrent());
            {
                std::lock_guard lock(mutex);
                delaysSeen.push_back(c.delay);
                lateness.push_back(runtime.monotonicNow() - (before + c.delay));
            }
            // The main loop tests its condition after each main task: a task that
            // finishes on another thread after the last main one must wake it.
            if (c.queue != &runtime.mainQueue())
                runtime.mainQueue().async([] { });
        });
    auto count = [&] {
        std::lock_guard lock(mutex);
        return delaysSeen.size();
    };
    ASSERT_TRUE(runtime.runMainLoopUntil([&] { return count() == std::size(kCases); }, kGuard));
    // The main-queue tasks keep their due order among themselves.
    std::vector<Duration> mainDelays;
    for (Duration delay : delaysSeen)
        if (delay == 10ms || delay == 20ms || delay == 30ms)
            mainDelays.push_back(delay);
    EXPECT_EQ(mainDelays, (std::vector<Duration> { 10ms, 20ms, 30ms }));
    for (Duration late : lateness)
        EXPECT_GE(late, Duration::zero());
}

TYPED_TEST_P(RuntimeContractTest, RepeatingTimerNeitherOverlapsNorPilesUpWhenItsHandlerIsSlow)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    constexpr Duration kInterval = 2ms;
    constexpr size_t kFirings = 15;
    std::atomic<int> inFlight { 0 };
    std::atomic<int> maxInFlight { 0 };
    std::mutex mutex;
    std::vector<Duration> starts;
    Event done;
    // On the concurrent global queue: even there a timer's handler never overlaps itself.
    auto timer = runtime.scheduleQueueTimer(runtime.globalQueue(), 0ms, kInterval, 0ms, [&] {
        int now = ++inFlight;
        int seen = maxInFlight.load();
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) { }
        Duration start = runtime.monotonicNow();
        size_t firing;
        {
            std::lock_guard lock(mutex);
            starts.push_back(start);
            firing = starts.size();
        }
        if (firing == 1) {
            // Twenty intervals of work.
            while (runtime.monotonicNow() < start + 20 * kInterval)
                std::this_thread::yield();
        }
        --inFlight;
        if (firing == kFirings)
            done.signal();
    });
    ASSERT_TRUE(done.wait());
    timer->cancel();

    std::lock_guard lock(mutex);
    EXPECT_EQ(maxInFlight.load(), 1);
    // After the slow firing, every firing falls into a grid slot of its own; a
    // backlog of missed firings would have run back to back.
    std::vector<Duration> afterSlow(starts.begin() + 1, starts.begin() + kFirings);
    Duration span = afterSlow.back() - afterSlow.front();
    EXPECT_LE(afterSlow.size(), static_cast<size_t>(span / kInterval) + 3);
}

TYPED_TEST_P(RuntimeContractTest, CancelFromAnotherThreadWhileTheHandlerRuns)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    auto serial = runtime.createSerialQueue("test.cancel");
    std::atomic<int> firings { 0 };
    Event running;
    Event cancelled;
    auto timer = runtime.scheduleQueueTimer(*serial, 0ms, 1ms, 0ms, [&] {
        if (++firings == 1) {
            running.signal();
            EXPECT_TRUE(cancelled.wait());
        }
    });
    ASSERT_TRUE(running.wait());
    timer->cancel(); // does not wait for the running handler
    EXPECT_FALSE(timer->isValid());
    cancelled.signal();

    // A later timer on the same queue fires after any firing the cancelled one could still have had.
    Event later;
    auto probe = runtime.scheduleQueueTimer(*serial, 20ms, 0ms, 0ms, [&] { later.signal(); });
    ASSERT_TRUE(later.wait());
    EXPECT_EQ(firings.load(), 1);
}

TYPED_TEST_P(RuntimeContractTest, CancelInsideTheHandler)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    std::atomic<int> firings { 0 };
    std::unique_ptr<Timer> timer;
    Event armed;
    timer = runtime.scheduleQueueTimer(runtime.globalQueue(), 0ms, 1ms, 0ms, [&] {
        EXPECT_TRUE(armed.wait());
        if (++firings == 3)
            timer->cancel();
    });
    armed.signal();
    // The probe looks until the third firing has been (a loaded machine may
    // take longer than the timer's period), and once more after that: the
    // cancelled timer never fires again.
    Event later;
    std::atomic<int> probesAfterThird { 0 };
    auto probe = runtime.scheduleQueueTimer(runtime.globalQueue(), 20ms, 20ms, 0ms, [&] {
        if (firings >= 3 && ++probesAfterThird == 2)
            later.signal();
    });
    ASSERT_TRUE(later.wait());
    probe->cancel();
    EXPECT_EQ(firings.load(), 3);
    EXPECT_FALSE(timer->isValid());
}

TYPED_TEST_P(RuntimeContractTest, ModalModeHoldsDefaultMainTimersButNotCommonOnes)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    int defaultTicks = 0; // main thread only, like everything below
    int commonTicks = 0;
    auto defaultTimer = runtime.scheduleMainTimer(1ms, 1ms, RunLoopMode::Default, [&] { ++defaultTicks; });
    auto commonTimer = runtime.scheduleMainTimer(1ms, 1ms, RunLoopMode::Common, [&] { ++commonTicks; });
    ASSERT_TRUE(runtime.runMainLoopUntil([&] { return defaultTicks >= 3; }, kGuard));

    int defaultAtModal = -1;
    bool modalOver = false;
    runtime.mainQueue().async([&] {
        runtime.enterModalMode();
        defaultAtModal = defaultTicks;
        int commonAtModal = commonTicks;
        bool delayedRan = false;
        runtime.mainQueue().asyncAfter(5ms, [&] { delayedRan = true; });
        std::unique_ptr<Timer> oneShot = runtime.scheduleMainTimer(1ms, 0ms, RunLoopMode::Default, [&] { ++defaultTicks; });
        EXPECT_TRUE(runtime.runMainLoopUntil([&] { return delayedRan && commonTicks >= commonAtModal + 20; }, kGuard));
        EXPECT_EQ(defaultTicks, defaultAtModal);
        runtime.exitModalMode();
        // The held one-shot and the held repeating firing run once each, then the timer goes on.
        EXPECT_TRUE(runtime.runMainLoopUntil([&] { return !oneShot->isValid(); }, kGuard));
        modalOver = true;
    });
    EXPECT_TRUE(runtime.runMainLoopUntil([&] { return modalOver && defaultTicks > defaultAtModal + 3; }, kGuard));
}

TYPED_TEST_P(RuntimeContractTest, LeewayLetsOneWakeUpServeSeveralTimers)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    auto serial = runtime.createSerialQueue("test.leeway");
    std::mutex mutex;
    std::string order;
    Duration relaxedFired { 0 };
    Event bothFired;
    Duration before = runtime.monotonicNow();
    // Due first, but may be up to 300 ms late: it is served with the strict one.
    auto relaxed = runtime.scheduleQueueTimer(*serial, 5ms, 0ms, 300ms, [&] {
        std::lock_guard lock(mutex);
        relaxedFired = runtime.monotonicNow();
        order += "relaxed ";
    });
    auto strict = runtime.scheduleQueueTimer(*serial, 60ms, 0ms, 0ms, [&] {
        std::lock_guard lock(mutex);
        order += "strict";
        bothFired.signal();
    });
    ASSERT_TRUE(bothFired.wait());
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, "relaxed strict");
    EXPECT_GE(relaxedFired, before + 60ms);
}

TYPED_TEST_P(RuntimeContractTest, CurrentQueueAndLabels)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    DispatchQueue& main = runtime.mainQueue();
    DispatchQueue& global = runtime.globalQueue();
    auto serial = runtime.createSerialQueue("test.labels");
    EXPECT_EQ(main.label(), "com.apple.main-thread");
    EXPECT_EQ(global.label(), "com.apple.root.default-priority");
    EXPECT_EQ(serial->label(), "test.labels");

    EXPECT_EQ(runtime.currentQueue(), &main);
    global.sync([&] { EXPECT_EQ(runtime.currentQueue(), &global); });
    EXPECT_EQ(runtime.currentQueue(), &main);
    serial->sync([&] {
        EXPECT_EQ(runtime.currentQueue(), serial.get());
        EXPECT_FALSE(runtime.isMainThread());
    });
    std::thread([&] {
        EXPECT_EQ(runtime.currentQueue(), nullptr);
        global.sync([&] { EXPECT_EQ(runtime.currentQueue(), &global); });
    }).join();
}

TYPED_TEST_P(RuntimeContractTest, DestructionLetsReadyGlobalTasksFinish)
{
    std::atomic<int> ran { 0 };
    {
        auto owned = TypeParam::make();
    Runtime& runtime = *owned;
        for (int i = 0; i < 100; ++i)
            runtime.globalQueue().async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}

TYPED_TEST_P(RuntimeContractTest, TimerHandleMayOutliveItsRuntime)
{
    auto captured = std::make_shared<int>(0);
    std::unique_ptr<Timer> timer;
    {
        auto owned = TypeParam::make();
    Runtime& runtime = *owned;
        timer = runtime.scheduleMainTimer(1h, 0ms, RunLoopMode::Common, [captured] { });
    }
    EXPECT_TRUE(timer->isValid());
    timer->cancel();
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(captured.use_count(), 1);
}

TYPED_TEST_P(RuntimeContractTest, ClocksAdvance)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    Duration first = runtime.monotonicNow();
    EXPECT_GE(runtime.monotonicNow(), first);
    EXPECT_GT(runtime.wallNow().secondsSince1970, 1704067200.0); // after 2024-01-01
}

TYPED_TEST_P(RuntimeContractTest, SleepForBlocksAtLeastThatLong)
{
    auto owned = TypeParam::make();
    Runtime& runtime = *owned;
    Duration before = runtime.monotonicNow();
    runtime.sleepFor(std::chrono::milliseconds(20));
    EXPECT_GE(runtime.monotonicNow() - before, std::chrono::milliseconds(20));
    runtime.sleepFor(Duration::zero());
    runtime.sleepFor(std::chrono::milliseconds(-5));
}

REGISTER_TYPED_TEST_SUITE_P(RuntimeContractTest,
    MainLoopRunsMainQueueTasksInOrderOnTheMainThreadUntilQuit,
    QuitEndsNestedLoopsAndIsClearedByTheOutermost,
    SyncOntoTheMainQueueFromOtherThreads,
    GlobalQueueRunsTasksAtTheSameTime,
    DelayedTasksRunInDueOrderAndNeverEarly,
    RepeatingTimerNeitherOverlapsNorPilesUpWhenItsHandlerIsSlow,
    CancelFromAnotherThreadWhileTheHandlerRuns,
    CancelInsideTheHandler,
    ModalModeHoldsDefaultMainTimersButNotCommonOnes,
    LeewayLetsOneWakeUpServeSeveralTimers,
    CurrentQueueAndLabels,
    DestructionLetsReadyGlobalTasksFinish,
    TimerHandleMayOutliveItsRuntime,
    ClocksAdvance,
    SleepForBlocksAtLeastThatLong);

}
