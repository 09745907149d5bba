#pragma once

// Counts the calls of a handler that runs on another thread (a watcher's
// thread, a queue) and lets the test wait for the next one.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lorvane::testing {

class CallCounter {
public:
    void add()
    {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // Whether more than `count` calls came within 10 seconds.
    bool waitForMoreThan(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ > count; });
    }
    int count()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

}
