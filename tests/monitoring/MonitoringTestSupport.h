#pragma once

// A monitoring test's world: an exam's settings (private mode, the defaults
// in memory, a recording logger; see StoreTest), the virtual runtime, the
// headless machine's system services, and a fresh session state where the
// guards report their runs.

#include "global/QVTSessionState.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/StoreTestSupport.h"

#include <optional>
#include <string>

namespace lorvane::testing_support {

class MonitoringTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store().setUserDefaultsPrivate(true);
        store().storeQVTDictionary(Value::Dictionary {});
        QVTSessionState::resetForTesting();
    }

    void TearDown() override
    {
        QVTSessionState::resetForTesting();
        StoreTest::TearDown();
    }

    // Sets the setting `name` (its plain name) in the exam's settings.
    void setSetting(const std::string& name, const Value& value) { store().setSecureObject(value, prefixKey(name)); }

    // The session state's report of the watcher `name`; nullopt when it never registered.
    static std::optional<QVTSessionState::WatcherStatus> watcherStatus(const std::string& name)
    {
        for (auto& status : QVTSessionState::watcherHealthStatuses()) {
            if (status.name == name)
                return status;
        }
        return std::nullopt;
    }

    VirtualRuntime& runtime() { return *runtime_; }
    HeadlessSystem& machine() { return system_.system(); }

    ScopedVirtualRuntime runtime_;
    ScopedHeadlessSystem system_;
};

}
