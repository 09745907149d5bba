#pragma once

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Runtime.h"

#include <memory>

namespace lorvane {

// The program's runtime: real threads and clocks.
//
// - The main thread is the process's initial thread. It drains the main queue
//   while it runs the main loop (run() or runMainLoopUntil()); main-queue tasks
//   submitted meanwhile wait, so a sync() onto the main queue from another
//   thread blocks until the main thread runs its loop. A runtime made with a
//   MainLoop of its own (a toolkit's event loop) hands the main queue to it.
// - The global queue has four worker threads, started on first use. Tasks that
//   block for long belong on a serial queue of their own. sync() onto it runs
//   the task on the calling thread (as if on the global queue).
// - Serial queues are ThreadQueues: one thread each.
// - One timer thread, started on first use, dispatches every timer and every
//   delayed task of the main and global queues to its queue. It serves timers
//   with a leeway together where their leeways allow, to save wake-ups.
// - The clocks are std::chrono's system and steady clocks.
//
// Lifetime: the destructor stops the timer thread, lets the global workers
// finish the tasks that are ready and drops main-queue tasks that did not run.
// It must not run inside the main loop or on one of the runtime's own threads.
class ThreadedRuntime final : public Runtime {
public:
    ThreadedRuntime();
    // The main queue runs on `mainLoop` instead of the runtime's own loop.
    explicit ThreadedRuntime(std::unique_ptr<MainLoop> mainLoop);
    ~ThreadedRuntime() override;
    ThreadedRuntime(const ThreadedRuntime&) = delete;
    ThreadedRuntime& operator=(const ThreadedRuntime&) = delete;

    DispatchQueue& mainQueue() override;
    DispatchQueue& globalQueue() override;
    std::shared_ptr<DispatchQueue> createSerialQueue(std::string label) override;
    DispatchQueue* currentQueue() const override;

    [[nodiscard]] std::unique_ptr<Timer> scheduleMainTimer(
        Duration delay, Duration interval, RunLoopMode mode, Task handler) override;
    [[nodiscard]] std::unique_ptr<Timer> scheduleQueueTimer(
        DispatchQueue& queue, Duration start, Duration interval, Duration leeway, Task handler) override;

    bool runMainLoopUntil(const std::function<bool()>& done, Duration timeout) override;
    void quit() override;

    void enterModalMode() override;
    void exitModalMode() override;

    Date wallNow() const override;
    Duration monotonicNow() const override;
    void sleepFor(Duration duration) override;

    bool isMainThread() const override;

    class Core;

private:
    std::shared_ptr<Core> core_;
};

}
