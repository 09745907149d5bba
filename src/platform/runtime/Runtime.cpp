#include "platform/runtime/Runtime.h"

#include "platform/runtime/ThreadedRuntime.h"

#include <atomic>

namespace lorvane {

namespace {

std::atomic<Runtime*> gInstalled { nullptr };

Runtime& defaultRuntime()
{
    // Never destroyed: code running during static destruction, or on threads
    // that outlive main(), may still use it.
    static ThreadedRuntime* runtime = new ThreadedRuntime();
    return *runtime;
}

}

// static
Runtime& Runtime::shared()
{
    if (Runtime* installed = gInstalled.load(std::memory_order_acquire))
        return *installed;
    return defaultRuntime();
}

// static
Runtime* Runtime::install(Runtime* runtime)
{
    return gInstalled.exchange(runtime, std::memory_order_acq_rel);
}

}
