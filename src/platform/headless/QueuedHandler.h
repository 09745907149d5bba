#pragma once

// Internal to platform/headless: the handler of a simulated observation, run
// on the observer's queue as the system's notifications would be.

#include "platform/runtime/Runtime.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace lorvane {

// Runs a handler on a queue when asked: requests that come while a run is
// queued merge into it; once stop() has returned the handler never starts
// again, and it is released as soon as it is not running.
//
// Threads: request() and stop() may be called from any thread, stop() also
// from inside the handler (it then returns at once and the handler finishes).
// Lifetime: the queue lives as long as this object or a run it queued.
class QueuedHandler : public std::enable_shared_from_this<QueuedHandler> {
public:
    static std::shared_ptr<QueuedHandler> create(std::shared_ptr<DispatchQueue> queue, Task handler);

    void request();
    void stop();
    bool isStopped();

private:
    QueuedHandler(std::shared_ptr<DispatchQueue> queue, Task handler);
    void run();

    std::shared_ptr<DispatchQueue> queue_;
    std::atomic<bool> queued_ { false };
    std::mutex mutex_;
    std::condition_variable handlerDone_;
    Task handler_;
    bool stopped_ = false;
    bool running_ = false;
    std::thread::id runningThread_;
};

}
