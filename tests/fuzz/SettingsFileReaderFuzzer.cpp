// Feeds arbitrary bytes to the settings-file reader as a settings file, on
// the dialogs of a headless machine: every layer (outer and inner gzip,
// "pkhs" with the seeds' identity in the key store, "pswd" and "pwcc" with
// one-round key derivation, "plnd", plain XML), for exam and client
// settings, for editing and forced. Its operator types the seeds' exam
// password, then their settings password; any further dialog is given up
// (Cancel).
//
// Checked: the reader calls back exactly once, with nothing or with a
// settings error of a known code, and a failed read leaves the store's mode
// and in-memory settings as they were.
#include "global/MyGlobals.h"
#include "logging/core/DDLog.h"
#include "logging/core/DDLogger.h"
#include "platform/core/Assert.h"
#include "platform/core/Files.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/runtime/VirtualRuntime.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTOSXConfigFileController.h"
#include "settings/QVTSettingsError.h"
#include "settings/headless/HeadlessApplicationController.h"
#include "settings/headless/HeadlessBrowserServices.h"
#include "settings/headless/HeadlessPreferencesWindowServices.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

using namespace lorvane;

namespace {

struct Neighbours {
    VirtualRuntime runtime;
    HeadlessMachine machine { runtime };
    HeadlessBrowserServices browser;
    HeadlessPreferencesWindowServices preferences { WindowHandle() };
    HeadlessApplicationController controller { machine.dialogs(), browser, preferences };
    NotificationCenter center;
    QVTOSXConfigFileController reader { controller, center };
};

std::string& fuzzRoot()
{
    static std::string root;
    return root;
}

Neighbours& neighbours()
{
    static Neighbours* instance = new Neighbours;
    return *instance;
}

// Settings files may switch logging on; what they log goes nowhere.
class DiscardingLogger final : public DDLogger {
public:
    void logMessage(const DDLogMessage&) override { }
    std::shared_ptr<DDLogFormatter> logFormatter() override { return nullptr; }
    void setLogFormatter(std::shared_ptr<DDLogFormatter>) override { }
};

bool knownCode(int64_t code)
{
    switch (code) {
    case kQVTSettingsErrorNoValidPrefix:
    case kQVTSettingsErrorPasswordCanceled:
    case kQVTSettingsErrorWrongPassword:
    case kQVTSettingsErrorAdminPasswordCanceled:
    case kQVTSettingsErrorWrongAdminPassword:
    case kQVTSettingsErrorIdentity:
    case kQVTSettingsErrorWrongKind:
    case kQVTSettingsErrorCorrupted:
        return true;
    default:
        return false;
    }
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Never near the user's folders: settings and keys go to a folder of our own.
    fuzzRoot() = Paths::temporaryFolder() + "/settings-file-reader-fuzzer-XXXXXX";
    if (!::mkdtemp(fuzzRoot().data()))
        std::abort();
    Paths::setRootForTesting(fuzzRoot());
    std::atexit([] { std::filesystem::remove_all(fuzzRoot()); });
    DDLog::addLogger(std::make_shared<DiscardingLogger>());

    (void)QVTEncryptedUserDefaults::standardUserDefaults().setQVTDefaults();
    MyGlobals::sharedMyGlobals().setFinishedInitializing(true);
    std::optional<Data> identity = files::readFile(
        std::string(LORVANE_FUZZ_CORPUS_DIR) + "/settings_file_reader/identity.p12", 1 << 20, nullptr);
    QVTKeychainManager keychainManager;
    if (!identity || !keychainManager.importIdentityFromData(*identity))
        std::abort();

    Neighbours& world = neighbours();
    world.machine.setFailureHandler([](const std::string&) {});
    world.reader.setEnvelopeSettingsForTesting(RNCryptorAES256SettingsWithRounds(1, 1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    Neighbours& world = neighbours();
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    store.setUserDefaultsPrivate(false);
    HeadlessOperator& user = world.machine.theOperator();
    user.clearScript();
    user.forgetShownDialogs();
    user.answerPassword("Prüfung 2024");
    user.answerPassword("Einstellungen");

    const bool forEditing = length % 3 == 1;
    const bool forceConfiguringClient = length % 3 == 2;
    const Value::Dictionary privateBefore = store.privateUserDefaults();
    int calls = 0;
    std::optional<Error> failure;
    world.reader.storeNewQVTSettings(Data(bytes, bytes + length), forEditing, forceConfiguringClient,
        /*showReconfiguredAlert=*/true, [&](const Error* error) {
            ++calls;
            if (error)
                failure = *error;
        });
    LORVANE_ASSERT(calls == 1);
    LORVANE_ASSERT(!world.reader.isReading());
    if (failure) {
        LORVANE_ASSERT(failure->domain == kQVTSettingsErrorDomain);
        LORVANE_ASSERT(knownCode(failure->code));
        LORVANE_ASSERT(!store.userDefaultsPrivate());
        LORVANE_ASSERT(store.privateUserDefaults() == privateBefore);
    }
    return 0;
}
