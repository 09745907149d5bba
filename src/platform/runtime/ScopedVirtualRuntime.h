#pragma once

#include "platform/runtime/VirtualRuntime.h"

namespace lorvane {

// Installs a VirtualRuntime as Runtime::shared() for a test's scope and puts
// back the runtime installed before when it goes:
//
//     ScopedVirtualRuntime runtime;
//     QVTSomething watcher; // schedules on Runtime::shared()
//     runtime->advanceBy(std::chrono::minutes(10));
//
// Make it on the test's thread, before the objects that use the runtime, so
// that they go first. Scopes nest.
class ScopedVirtualRuntime {
public:
    explicit ScopedVirtualRuntime(Date startWallTime = VirtualRuntime::kDefaultStartWallTime);
    ~ScopedVirtualRuntime();
    ScopedVirtualRuntime(const ScopedVirtualRuntime&) = delete;
    ScopedVirtualRuntime& operator=(const ScopedVirtualRuntime&) = delete;

    VirtualRuntime& runtime() { return runtime_; }
    VirtualRuntime* operator->() { return &runtime_; }
    VirtualRuntime& operator*() { return runtime_; }

private:
    VirtualRuntime runtime_;
    Runtime* previous_;
};

}
