#pragma once

#include <functional>
#include <string>

namespace lorvane {

// Where the periodic guards (the camera guard, the network traffic monitor)
// report their runs, so that a guard that stops running can be told apart
// from one that has nothing to report: the session-state registry installs
// itself here at start-up. Until one is installed the reports go nowhere.
//
// Threads: the reports come from the guards' own queues; an implementation
// must take them from any thread. Lifetime: an installed registry must stay
// alive until another (or none) is installed.
class WatcherRegistry {
public:
    virtual ~WatcherRegistry();

    // The registry in use; null when none is installed.
    static WatcherRegistry* installed();
    // Installs `registry` (null: none) and answers the one installed before.
    static WatcherRegistry* install(WatcherRegistry* registry);

    // What the guards call: each reports to the installed registry, if any.
    // registerWatcher() registers a periodic watcher; runTick() runs `run`
    // as one run of `name`, between watcherWillTick and watcherDidTick.
    static void registerWatcher(const std::string& name, double expectedIntervalSeconds);
    static void runTick(const std::string& name, const std::function<void()>& run);

    // `name` runs about every `expectedIntervalSeconds`; now counts as its
    // last run.
    virtual void registerPeriodicWatcher(const std::string& name, double expectedIntervalSeconds) = 0;
    // A run of `name` starts and ends.
    virtual void watcherWillTick(const std::string& name) = 0;
    virtual void watcherDidTick(const std::string& name) = 0;
};

}
