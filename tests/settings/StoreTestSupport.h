#pragma once

#include "SettingsTestSupport.h"
#include "platform/core/UserDefaults.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTEncryptedUserDefaults.h"

namespace lorvane::testing_support {

// A settings test whose shared store, user defaults and cryptor start as in
// a new process, on the test's own folders.
class StoreTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        QVTEncryptedUserDefaults::resetForTesting();
    }

    void TearDown() override
    {
        QVTEncryptedUserDefaults::resetForTesting();
        SettingsTest::TearDown();
    }

    // What a new process sees: the store and the cryptor forget everything
    // they hold in memory; the files stay.
    void restart() { QVTEncryptedUserDefaults::resetForTesting(); }

    QVTEncryptedUserDefaults& store() { return QVTEncryptedUserDefaults::standardUserDefaults(); }
    QVTCryptor& cryptor() { return QVTCryptor::sharedQVTCryptor(); }
    bool resetFlag() { return MyGlobals::sharedMyGlobals().preferencesReset(); }
    void clearResetFlag() { MyGlobals::sharedMyGlobals().setPreferencesReset(false); }

    // The raw (encrypted) value the user-defaults file holds for a key.
    std::optional<Value> rawStored(std::string_view key)
    {
        return UserDefaults::standardUserDefaults().objectForKey(key);
    }
};

}
