#pragma once

#include "platform/runtime/Runtime.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace lorvane {

// A runtime for tests: every queue is simulated on the thread that made the
// runtime (the test's thread), and time is virtual.
//
// - Nothing runs by itself. async() tasks wait until the test calls
//   runUntilIdle(), advanceBy() or advanceTo(), or runs the main loop; they run
//   one at a time in the order they became ready, whatever their queue.
// - Timers and delayed tasks fire when the test moves virtual time past their
//   due time, in due-time order (equal times in scheduling order), each at its
//   due time exactly: a leeway only allows lateness. A handler takes no virtual
//   time unless it calls freezeFor().
// - sync() runs the task at once on the calling thread, after the earlier ready
//   tasks of a serial queue; a sync() that would deadlock on real threads is asserted.
// - isCurrent(), currentQueue() and isMainThread() answer as on real threads:
//   the test's thread counts as the main thread outside any queue task, and
//   inside main-queue tasks; not inside global or serial queue tasks.
// - A main loop (runMainLoopUntil(), run()) runs every simulated queue and
//   moves virtual time to the next timer when nothing is ready; with kForever
//   it returns false once nothing is left to run. A nested loop skips serial
//   queues that are busy further up the stack, as their threads would be.
// - Modal mode holds Default-mode main timers, as on real threads.
// - Monotonic time starts at zero; wall time starts at the given date.
//
// Threads: the clocks, async(), asyncAfter(), timers and cancel() may be used
// from any thread (a real thread, such as a ThreadQueue, may post work or read
// the time); running tasks, sync(), moving time and modal mode belong to the
// test's thread (asserted).
class VirtualRuntime final : public Runtime {
public:
    // 2025-01-01 00:00:00 UTC.
    static constexpr Date kDefaultStartWallTime { 1735689600.0 };

    explicit VirtualRuntime(Date startWallTime = kDefaultStartWallTime);
    ~VirtualRuntime() override;
    VirtualRuntime(const VirtualRuntime&) = delete;
    VirtualRuntime& operator=(const VirtualRuntime&) = delete;

    // Runs ready tasks, including those they submit, until none is ready; time
    // does not move. Returns how many tasks ran.
    size_t runUntilIdle();
    // Moves virtual time forward by `duration` (to `time`), firing every timer
    // and delayed task due meanwhile at its due time and running ready tasks
    // in between; ends with the clock at the target and nothing ready.
    void advanceBy(Duration duration);
    void advanceTo(Duration time);
    // Moves both clocks forward without running anything, as if the process had
    // been stopped, or a task took that long (may be called inside a task).
    void freezeFor(Duration duration);
    // Sets the wall clock from now on, e.g. a clock change or a night of sleep
    // (monotonic time does not move).
    void setWallNow(Date date);
    // The due time of the next timer or delayed task, if any.
    std::optional<Duration> nextDueTime() const;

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
