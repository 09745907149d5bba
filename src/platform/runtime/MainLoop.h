#pragma once

#include "platform/runtime/Runtime.h"

#include <functional>

namespace lorvane {

// How the main thread receives its queue's tasks and waits for them: the
// threaded runtime's own loop by default, a toolkit's event loop on a desktop
// (platform/desktop). Everything else of the runtime (global and serial
// queues, timers, modal mode, clocks) stays the threaded runtime's.
//
// Threads: post() and quit() from any thread; runUntil() on the main thread.
// Lifetime: owned by its ThreadedRuntime; tasks that never ran are dropped with it.
class MainLoop {
public:
    virtual ~MainLoop() = default;

    // Queues `task` for the main thread, after every task posted before it. It
    // runs in every loop of the main thread, nested and modal ones included.
    virtual void post(Task task) = 0;
    // Runs main-thread work until `done` (when given) answers true, quit() is
    // called or `timeout` has passed; answers whether `done` was reached.
    // `done` is tested before waiting and after each task. Loops nest; a quit
    // request ends every running loop, and the outermost one clears it when it
    // returns (a request made while no loop runs ends the next one at once).
    virtual bool runUntil(const std::function<bool()>& done, Duration timeout) = 0;
    virtual void quit() = 0;
};

}
