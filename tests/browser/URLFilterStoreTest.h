#pragma once

#include "browser/QVTURLFilter.h"
#include "platform/core/Value.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/StoreTestSupport.h"

#include <optional>
#include <string_view>

namespace lorvane::testing_support {

// The shared URL filter as at creation, on a settings store of the test's
// own: an exam's settings (private mode, the exam defaults in memory, as a
// settings file leaves them), a fresh logging core recording every message.
class URLFilterStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        QVTURLFilter::resetForTesting();
        store().setUserDefaultsPrivate(true);
        store().storeQVTDictionary(Value::Dictionary {});
    }

    void TearDown() override
    {
        QVTURLFilter::resetForTesting();
        StoreTest::TearDown();
    }

    // Stores each value under its stored key ("org_tarnwick_QVT_URLFilterRules").
    void setSettings(const Value::Dictionary& values)
    {
        for (const auto& [key, value] : values)
            store().setSecureObject(value, key);
    }

    std::optional<Value> stored(std::string_view key) { return store().secureObjectForKey(key); }

    // The browser exam key as stored now.
    std::optional<Data> browserExamKey() { return store().secureDataForKey(kBrowserExamKeyKey); }

    // Whether the stored browser exam key is the key of the settings as they
    // are now: recomputing it without storing finds it equal.
    bool browserExamKeyIsCurrent() { return !cryptor().updateEncryptedUserDefaults(false, false); }

    QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
};

}
