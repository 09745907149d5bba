#pragma once

// Gives a test its own settings: Paths points into a temporary root, and the
// shared settings store starts afresh in private mode (values in memory, as
// during an exam), so that a test sets what it needs without touching disk.
// Everything is put back when the scope ends.

#include "platform/core/Paths.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"
#include "support/TemporaryFolder.h"

#include <string>

namespace lorvane::testing {

class SettingsScope {
public:
    SettingsScope()
    {
        Paths::setRootForTesting(root_.path());
        QVTEncryptedUserDefaults::resetForTesting();
        QVTEncryptedUserDefaults::standardUserDefaults().setUserDefaultsPrivate(true);
    }
    ~SettingsScope()
    {
        QVTEncryptedUserDefaults::resetForTesting();
        Paths::clearRootForTesting();
    }
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;

    // Sets the setting `name` (its plain name, e.g. "logZipEncryption").
    void set(const std::string& name, const Value& value)
    {
        QVTEncryptedUserDefaults::standardUserDefaults().setSecureObject(value, prefixKey(name));
    }

private:
    TemporaryFolder root_ { "settings-root" };
};

}
