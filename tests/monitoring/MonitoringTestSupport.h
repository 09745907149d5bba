#pragma once

// A monitoring test's world: an exam's settings (private mode, the defaults
// in memory, a recording logger; see StoreTest), the virtual runtime, the
// headless machine's system services, and a watcher registry that records
// what the guards report to it.

#include "monitoring/WatcherRegistry.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/StoreTestSupport.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace lorvane::testing_support {

class RecordingWatcherRegistry final : public WatcherRegistry {
public:
    void registerPeriodicWatcher(const std::string& name, double expectedIntervalSeconds) override
    {
        add("register " + name + " " + std::to_string(static_cast<int>(expectedIntervalSeconds)));
    }
    void watcherWillTick(const std::string& name) override { add("will " + name); }
    void watcherDidTick(const std::string& name) override { add("did " + name); }

    std::vector<std::string> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    size_t count(const std::string& event)
    {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
    }

private:
    void add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    std::mutex mutex_;
    std::vector<std::string> events_;
};

class MonitoringTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store().setUserDefaultsPrivate(true);
        store().storeQVTDictionary(Value::Dictionary {});
        previousRegistry_ = WatcherRegistry::install(&registry_);
    }

    void TearDown() override
    {
        WatcherRegistry::install(previousRegistry_);
        StoreTest::TearDown();
    }

    // Sets the setting `name` (its plain name) in the exam's settings.
    void setSetting(const std::string& name, const Value& value) { store().setSecureObject(value, prefixKey(name)); }

    VirtualRuntime& runtime() { return *runtime_; }
    HeadlessSystem& machine() { return system_.system(); }

    ScopedVirtualRuntime runtime_;
    ScopedHeadlessSystem system_;
    RecordingWatcherRegistry registry_;

private:
    WatcherRegistry* previousRegistry_ = nullptr;
};

}
