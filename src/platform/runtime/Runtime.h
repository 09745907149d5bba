#pragma once

#include "platform/core/Value.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace lorvane {

using Task = std::function<void()>;
// Intervals, delays and leeways; also monotonic time since an arbitrary origin.
using Duration = std::chrono::nanoseconds;
// A timeout that never expires.
inline constexpr Duration kForever = Duration::max();

// A queue of tasks: the stand-in for a dispatch queue. Serial queues run one
// task at a time in submission order; the global queue may run tasks at the
// same time on several threads. Every method may be called from any thread.
//
// Lifetime: the main and global queues live as long as their Runtime. Serial
// queues live as long as a shared_ptr to them does; a released queue still runs
// the tasks that are ready, and drops delayed tasks that are not yet due. A
// queue released by one of its own tasks drops every task that has not started.
class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;

    virtual const std::string& label() const = 0;

    // Submits the task and returns at once.
    virtual void async(Task task) = 0;
    // Submits the task to run after `delay` (monotonic) and returns at once.
    // Delayed tasks of the main queue run while a modal loop runs, too.
    virtual void asyncAfter(Duration delay, Task task) = 0;
    // Runs the task on the queue and returns when it has finished, after every
    // task submitted before it (serial queues). Calling it from the queue itself
    // would wait on itself: that is a programming error and is asserted. On the
    // global queue the task may run on the calling thread.
    virtual void sync(Task task) = 0;
    // Whether the calling code is running on this queue right now. The main
    // thread counts as running on the main queue.
    virtual bool isCurrent() const = 0;
};

// Where a main-thread timer fires: Default timers wait while a modal loop (an
// alert, a tracking loop) runs on the main thread; Common timers fire in every mode.
enum class RunLoopMode { Default, Common };

// A scheduled timer. Destroying the handle cancels the timer.
//
// A repeating timer never runs its handler twice at the same time and never
// piles firings up: a firing that comes due while the handler still runs (or
// while the target queue is busy, or a Default timer waits for a modal loop)
// is merged into one, which runs as soon as it can; later firings stay on the
// timer's original schedule (start + n * interval).
class Timer {
public:
    virtual ~Timer() = default;
    // Stops the timer; may be called from any thread, also from inside its own
    // handler. A handler that is running finishes; once cancel() has returned,
    // the handler is never started again. The handler (and what it captured)
    // is released when it is no longer running.
    virtual void cancel() = 0;
    // False once cancelled, or once a one-shot timer has fired.
    virtual bool isValid() const = 0;
};

// The process's main thread, queues, timers and clocks. Two implementations:
// ThreadedRuntime (real threads and clocks, for the program) and VirtualRuntime
// (one thread, virtual time that tests move forward deterministically).
//
// Code takes its time only from here (never from std::chrono clocks directly),
// so that tests can run ten minutes of watchdogs in milliseconds.
//
// Threads: the main-loop and modal-mode operations belong to the main thread
// (asserted); everything else may be called from any thread.
// Lifetime: timer handles and serial queues may outlive their runtime, but
// nothing fires once it is gone. A runtime must not be destroyed from one of
// its own queues.
class Runtime {
public:
    virtual ~Runtime() = default;

    // The runtime the process installed (a process-wide ThreadedRuntime, made on
    // first use and never destroyed, unless a test or the process entry
    // installed another). Components that schedule work take a Runtime& where
    // they can; shared singletons use this one.
    static Runtime& shared();
    // Installs `runtime` as the shared one and returns the one installed before
    // (null when that was the default). The caller keeps `runtime` alive until
    // it installs another. Null restores the default threaded runtime.
    static Runtime* install(Runtime* runtime);

    // The main thread's queue: interface work, alerts, the application controller.
    // Its tasks run in every mode, also inside modal loops.
    virtual DispatchQueue& mainQueue() = 0;
    // A concurrent queue of worker threads.
    virtual DispatchQueue& globalQueue() = 0;
    // A new serial queue.
    virtual std::shared_ptr<DispatchQueue> createSerialQueue(std::string label) = 0;
    // The queue the calling code runs on: a serial queue or the global queue
    // inside their tasks, the main queue on the main thread; null on other threads.
    virtual DispatchQueue* currentQueue() const = 0;

    // A timer on the main thread, first firing after `delay`, then every `interval`
    // (a zero interval fires once). A one-shot Default timer is the stand-in for a
    // delayed message on the main run loop.
    [[nodiscard]] virtual std::unique_ptr<Timer> scheduleMainTimer(
        Duration delay, Duration interval, RunLoopMode mode, Task handler)
        = 0;
    // A timer whose handler runs on `queue`, first firing after `start`, then every
    // `interval` (zero: once), each firing within `leeway` after its due time.
    // The queue must stay alive until the timer is cancelled.
    [[nodiscard]] virtual std::unique_ptr<Timer> scheduleQueueTimer(
        DispatchQueue& queue, Duration start, Duration interval, Duration leeway, Task handler)
        = 0;

    // Runs the main loop on the main thread: main-queue tasks and main timers,
    // until `done` (when given) answers true, quit() is called or `timeout` has
    // passed; answers whether `done` was reached. `done` is tested before
    // waiting and after each task. Loops nest: a modal alert runs one inside a
    // task (and marks it with enterModalMode()).
    virtual bool runMainLoopUntil(const std::function<bool()>& done, Duration timeout) = 0;
    // Runs the main loop until quit(): the program's event loop.
    void run() { (void)runMainLoopUntil({}, kForever); }
    // Makes every running main loop return; the outermost one clears the request
    // when it returns (a request made while no loop runs ends the next one at
    // once). Any thread.
    virtual void quit() = 0;

    // Marks the main thread as running (or no longer running) a modal loop, during
    // which Default-mode timers wait. Calls nest; main thread only.
    virtual void enterModalMode() = 0;
    virtual void exitModalMode() = 0;

    // Wall-clock time, for dates and log stamps.
    virtual Date wallNow() const = 0;
    // Monotonic time, for measuring intervals.
    virtual Duration monotonicNow() const = 0;

    // Blocks the calling thread for `duration`: the stand-in for a thread
    // that sleeps between polls of a device. ThreadedRuntime sleeps;
    // VirtualRuntime moves its clocks forward as freezeFor() does (nothing
    // else runs meanwhile). Never on the main thread of a program with a
    // user interface: it stops the interface for that long.
    virtual void sleepFor(Duration duration) = 0;

    // Whether the calling code runs on the main thread.
    virtual bool isMainThread() const = 0;
};

}
