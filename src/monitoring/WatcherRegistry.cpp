#include "monitoring/WatcherRegistry.h"

#include <atomic>

namespace lorvane {

namespace {

std::atomic<WatcherRegistry*> gInstalledRegistry { nullptr };

}

WatcherRegistry::~WatcherRegistry() = default;

// static
WatcherRegistry* WatcherRegistry::installed()
{
    return gInstalledRegistry.load(std::memory_order_acquire);
}

// static
WatcherRegistry* WatcherRegistry::install(WatcherRegistry* registry)
{
    return gInstalledRegistry.exchange(registry, std::memory_order_acq_rel);
}

// static
void WatcherRegistry::registerWatcher(const std::string& name, double expectedIntervalSeconds)
{
    if (WatcherRegistry* registry = installed())
        registry->registerPeriodicWatcher(name, expectedIntervalSeconds);
}

// static
void WatcherRegistry::runTick(const std::string& name, const std::function<void()>& run)
{
    if (WatcherRegistry* registry = installed())
        registry->watcherWillTick(name);
    run();
    if (WatcherRegistry* registry = installed())
        registry->watcherDidTick(name);
}

}
