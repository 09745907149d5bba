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

// A queue of tasks: the stand-in for a dispatch queue. Serial queues run one
// task at a time in submission order; the global queue may run tasks at the
// same time on several threads. Queues are made by a Runtime and live as long
// as a shared_ptr to them does; a queue that is released drains the tasks it
// already has.
class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;

    virtual const std::string& label() const = 0;

    // Submits the task and returns at once.
    virtual void async(Task task) = 0;
    // Submits the task to run after `delay` (monotonic) and returns at once.
    virtual void asyncAfter(Duration delay, Task task) = 0;
    // Runs the task on the queue and returns when it has finished, after every
    // task submitted before it (serial queues). Calling it from the queue itself
    // would wait on itself: that is a programming error and is asserted.
    virtual void sync(Task task) = 0;
    // Whether the calling code is running on this queue right now.
    virtual bool isCurrent() const = 0;
};

// Where a main-thread timer fires: Default timers wait while a modal alert or
// a tracking loop runs on the main thread; Common timers fire in every mode.
enum class RunLoopMode { Default, Common };

// A scheduled timer. Destroying the handle cancels the timer; a handler that
// is running when it is cancelled finishes, and it is never called again.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool isValid() const = 0;
};

// The process's main thread, queues, timers and clocks. Two implementations:
// ThreadedRuntime (real threads and clocks, for the program) and VirtualRuntime
// (one thread, virtual time that tests move forward deterministically).
//
// Code takes its time only from here (never from std::chrono clocks directly),
// so that tests can run ten minutes of watchdogs in milliseconds.
class Runtime {
public:
    virtual ~Runtime() = default;

    // The runtime the process installed (a ThreadedRuntime unless a test or the
    // process entry installed another). Components that schedule work take a
    // Runtime& where they can; shared singletons use this one.
    static Runtime& shared();
    // Installs `runtime` as the shared one; the caller keeps it alive until it
    // installs another. Null restores the default threaded runtime.
    static void install(Runtime* runtime);

    // The main thread's queue: interface work, alerts, the application controller.
    virtual DispatchQueue& mainQueue() = 0;
    // A concurrent queue of worker threads.
    virtual DispatchQueue& globalQueue() = 0;
    // A new serial queue.
    virtual std::shared_ptr<DispatchQueue> createSerialQueue(std::string label) = 0;

    // A timer on the main thread, first firing after `delay`, then every `interval`
    // (a zero interval fires once).
    [[nodiscard]] virtual std::unique_ptr<Timer> scheduleMainTimer(
        Duration delay, Duration interval, RunLoopMode mode, Task handler)
        = 0;
    // A timer whose handler runs on `queue`, first firing after `start`, then every
    // `interval` (zero: once), each firing within `leeway` of its due time.
    // The queue must outlive the timer.
    [[nodiscard]] virtual std::unique_ptr<Timer> scheduleQueueTimer(
        DispatchQueue& queue, Duration start, Duration interval, Duration leeway, Task handler)
        = 0;

    // Marks the main thread as running (or no longer running) a modal loop, during
    // which Default-mode timers wait. Calls nest.
    virtual void enterModalMode() = 0;
    virtual void exitModalMode() = 0;

    // Wall-clock time, for dates and log stamps.
    virtual Date wallNow() const = 0;
    // Monotonic time, for measuring intervals.
    virtual Duration monotonicNow() const = 0;

    // Whether the calling code runs on the main thread.
    virtual bool isMainThread() const = 0;
};

}
