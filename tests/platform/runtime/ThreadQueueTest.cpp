#include "platform/runtime/ThreadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lorvane {
namespace {

TEST(ThreadQueueTest, RunsTasksInSubmissionOrderOnItsOwnThread)
{
    auto queue = ThreadQueue::create("test.order");
    std::vector<int> seen;
    for (int i = 0; i < 1000; ++i)
        queue->async([&, i] {
            EXPECT_TRUE(queue->isCurrent());
            seen.push_back(i);
        });
    queue->sync([] { });
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_EQ(queue->label(), "test.order");
}

TEST(ThreadQueueTest, SyncFromManyThreadsSerialises)
{
    auto queue = ThreadQueue::create("test.sync");
    int counter = 0; // touched only on the queue
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                queue->sync([&] { ++counter; });
        });
    for (auto& thread : threads)
        thread.join();
    queue->sync([&] { EXPECT_EQ(counter, 2000); });
}

TEST(ThreadQueueTest, DelayedTasksRunInDueOrder)
{
    auto queue = ThreadQueue::create("test.delay");
    std::vector<int> seen;
    std::atomic<bool> done { false };
    queue->asyncAfter(std::chrono::milliseconds(30), [&] {
        seen.push_back(2);
        done = true;
    });
    queue->asyncAfter(std::chrono::milliseconds(1), [&] { seen.push_back(1); });
    queue->async([&] { seen.push_back(0); });
    while (!done)
        std::this_thread::yield();
    queue->sync([] { });
    EXPECT_EQ(seen, (std::vector<int> { 0, 1, 2 }));
}

TEST(ThreadQueueTest, DestructionRunsSubmittedTasks)
{
    std::atomic<int> ran { 0 };
    {
        auto queue = ThreadQueue::create("test.drain");
        for (int i = 0; i < 100; ++i)
            queue->async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(ThreadQueueTest, DestructionWhileWaitingForADelayedTask)
{
    // The thread waits for the due time of a task the destructor drops.
    for (int i = 0; i < 20; ++i) {
        auto queue = ThreadQueue::create("test.delayed.drop");
        bool ran = false;
        queue->asyncAfter(std::chrono::hours(1), [&] { ran = true; });
        queue->sync([] { });
        queue.reset();
        EXPECT_FALSE(ran);
    }
}

TEST(ThreadQueueTest, DestroyedByItsOwnTaskDropsWhatHasNotStarted)
{
    // The queue's last owner goes away inside one of its tasks, as when a
    // component that owns its queue is released by a task of that queue.
    auto queue = ThreadQueue::create("test.self");
    ThreadQueue* raw = queue.get();
    auto token = std::make_shared<int>(0);
    std::atomic<bool> laterRan { false };
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool wasCurrent = false;
    ThreadQueue* currentAfter = raw;
    raw->async([&, queue = std::move(queue)]() mutable {
        raw->async([&, token] { laterRan = true; });
        wasCurrent = queue->isCurrent();
        queue.reset();
        currentAfter = ThreadQueue::current();
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
    EXPECT_TRUE(wasCurrent);
    EXPECT_EQ(currentAfter, nullptr);
    EXPECT_EQ(token.use_count(), 1); // the task that had not started was dropped
    EXPECT_FALSE(laterRan);
}

}
}
