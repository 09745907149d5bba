// Feeds arbitrary property lists to the checks a settings file's contents go
// through before they are stored: the kind check of every level and, for
// settings that pass it, the configuration key. Neither may fail on what the
// check passed, and nothing may be reset or written.
#include "global/MyGlobals.h"
#include "platform/core/Assert.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "settings/QVTCryptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string& fuzzRoot()
{
    static std::string root;
    return root;
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Never near the user's folders, should anything try to write.
    fuzzRoot() = lorvane::Paths::temporaryFolder() + "/settings-classes-fuzzer-XXXXXX";
    if (!::mkdtemp(fuzzRoot().data()))
        std::abort();
    lorvane::Paths::setRootForTesting(fuzzRoot());
    std::atexit([] { std::filesystem::remove_all(fuzzRoot()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    using namespace lorvane;
    std::optional<Value> value = plist::readXml(Data(bytes, bytes + length));
    if (!value || !value->isDictionary())
        return 0;
    const Value::Dictionary& settings = value->asDictionary();
    bool valid = QVTCryptor::validateSettingsClasses(settings, QVTSettingsMode::Persistent);
    LORVANE_ASSERT(valid == QVTCryptor::validateSettingsClasses(settings, QVTSettingsMode::Private));
    if (!valid)
        return 0;
    Value::Dictionary containedKeys;
    Data key;
    Value::Dictionary covered = QVTCryptor::sharedQVTCryptor().updateConfigKeyInSettings(settings, containedKeys, key);
    LORVANE_ASSERT(key.size() == 32);
    LORVANE_ASSERT(!covered.count("originatorVersion"));
    LORVANE_ASSERT(!MyGlobals::sharedMyGlobals().preferencesReset());
    // The key depends on the settings only.
    Data again;
    (void)QVTCryptor::sharedQVTCryptor().updateConfigKeyInSettings(settings, containedKeys, again);
    LORVANE_ASSERT(again == key);
    return 0;
}
