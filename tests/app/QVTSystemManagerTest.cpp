// The system settings an exam changes and their restore, on system settings
// kept in memory and on a system without them.

#include "app/QVTSystemManager.h"

#include "platform/core/Paths.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/headless/HeadlessSystemSettings.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "platform/runtime/VirtualRuntime.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lorvane::testing_support {
namespace {

using Manager = QVTSystemManager;

class QVTSystemManagerTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store().setQVTDefaults();
    }

    void set(std::string_view name, bool value) { store().setSecureBool(value, prefixKey(name)); }

    // The simulated machine, which has the touch strip's agent.
    ScopedHeadlessSystem system_;
    VirtualRuntime runtime_;
    HeadlessMachine machine_ { runtime_ };
    HeadlessSystemSettings settings_;
    Manager manager_ { settings_, machine_.workspace() };
};

TEST_F(QVTSystemManagerTest, OnlyTheProgramsOwnFolderNameIsEverRemoved)
{
    struct Case {
        const char* name;
        std::string stored;
        bool accepted;
    } cases[] = {
        { "the form written", "." + std::string(64, 'a'), true },
        { "upper-case digits", "." + std::string(64, 'A'), false },
        { "a parent folder", "../" + std::string(62, 'a'), false },
        { "a path climbing out", "a/../../x", false },
        { "an absolute path", "/home/candidate", false },
        { "one digit short", "." + std::string(63, 'a'), false },
        { "the temporary folder itself", "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Manager::isRedirectionFolderName(c.stored), c.accepted);
    }

    // A stored name of another form is dropped without touching any folder.
    std::string victim = Paths::temporaryFolder() + "/victim";
    std::filesystem::create_directories(victim);
    store().setPersistedSecureObject(Value(std::string("../victim")), Manager::kNewDestinationKey);
    settings_.preset(Manager::kScreenCaptureDomain, Manager::kScreenCaptureLocationKey, Value(std::string("/pictures")));
    manager_.preventScreenCapture();
    EXPECT_TRUE(std::filesystem::is_directory(victim));
    EXPECT_EQ(store().persistedSecureObjectForKey(Manager::kNewDestinationKey), Value(std::string()));
}

TEST_F(QVTSystemManagerTest, BuiltInDisplayByModel)
{
    struct Case {
        const char* model;
        bool builtin;
    } cases[] = {
        { "MacBookPro18,1", true }, { "iMac21,1", true }, { "Macmini9,1", false }, { "MacPro7,1", false },
        { "macbookpro18,1", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(Manager::hasBuiltinDisplay(c.model), c.builtin);
    }
}

// Only values that differ are written; the marker is set only then.
TEST_F(QVTSystemManagerTest, SpeechInputChangesOnlyWhatDiffers)
{
    settings_.preset(Manager::kAssistantDomain, Manager::kAssistantEnabledKey, Value(false));
    settings_.preset(Manager::kDictationDomain, Manager::kDictationEnabledKey, Value(true));
    settings_.preset(Manager::kAssistantDomain, Manager::kRemoteDictationEnabledKey, Value(true));
    set("allowDictation", true);
    set("allowSiri", false);
    manager_.cacheCurrentSystemSettings();
    manager_.conditionallyDisableSpeechInput();
    EXPECT_TRUE(settings_.writes().empty());
    EXPECT_FALSE(manager_.restorePending());

    set("allowDictation", false);
    manager_.conditionallyDisableSpeechInput();
    EXPECT_EQ(settings_.writes(),
        (std::vector<std::string> { std::string(Manager::kDictationDomain) + " DictationIMMasterDictationEnabled = NO",
            "com.apple.assistant.support Dictation Enabled = NO" }));
    EXPECT_TRUE(manager_.restorePending());
    settings_.forgetWrites();
    EXPECT_FALSE(manager_.restoreSystemSettings()) << "no cached touch strip value";
    EXPECT_EQ(settings_.current(Manager::kDictationDomain, Manager::kDictationEnabledKey), Value(true));
    EXPECT_EQ(settings_.current(Manager::kAssistantDomain, Manager::kRemoteDictationEnabledKey), Value(true));
    EXPECT_FALSE(manager_.restorePending());
}

// The lockdown shows the touch strip's full control strip and ends its agent,
// so that the agent starts again with it; the restore ends it again.
TEST_F(QVTSystemManagerTest, TheTouchStripAgentIsEndedAtTheLockdown)
{
    settings_.preset(Manager::kTouchBarDomain, Manager::kTouchBarGlobalKey, Value(std::string("appWithControlStrip")));
    RunningApplication agent = machine_.workspace().launch(
        { .processIdentifier = 4711, .bundleIdentifier = std::string(Manager::kTouchBarAgentIdentifier),
            .localizedName = "TouchBarAgent" });
    manager_.cacheCurrentSystemSettings();
    EXPECT_TRUE(manager_.disableTouchBarFeatures());
    EXPECT_EQ(settings_.current(Manager::kTouchBarDomain, Manager::kTouchBarGlobalKey),
        Value(std::string("fullControlStrip")));
    EXPECT_FALSE(machine_.workspace().runningApplication(agent.processIdentifier));
    EXPECT_TRUE(manager_.restorePending());
    // No agent runs any more: the next lockdown finds none.
    EXPECT_FALSE(manager_.disableTouchBarFeatures());
}

// A system without these settings: nothing is cached, written or marked, and
// a quit has nothing to restore.
TEST_F(QVTSystemManagerTest, UnsupportedSettingsChangeNothing)
{
    UnsupportedSystemSettings unsupported;
    Manager manager(unsupported, machine_.workspace());
    // A program that calls itself the touch strip's agent is no agent here.
    RunningApplication namesake = machine_.workspace().launch(
        { .processIdentifier = 4712, .bundleIdentifier = std::string(Manager::kTouchBarAgentIdentifier),
            .localizedName = "TouchBarAgent" });
    manager.cacheCurrentSystemSettings();
    manager.conditionallyDisableSpeechInput();
    EXPECT_FALSE(manager.disableTouchBarFeatures());
    EXPECT_FALSE(manager.killTouchBarAgent());
    EXPECT_TRUE(machine_.workspace().runningApplication(namesake.processIdentifier));
    set("blockScreenShotsLegacy", true);
    manager.preventScreenCapture();
    EXPECT_FALSE(manager.restorePending());
    EXPECT_TRUE(manager.scTempPath().empty());
    EXPECT_TRUE(manager.restoreScreenCapture());
    EXPECT_FALSE(store().persistedSecureObjectForKey(Manager::kCachedSiriKey));
    Error error;
    EXPECT_FALSE(unsupported.setValue(Value(true), Manager::kAssistantDomain, Manager::kAssistantEnabledKey, &error));
    EXPECT_EQ(error.code, SystemSettings::kUnsupported);
}

// Redirected screenshots go to a hidden random folder that the restore
// removes; a failed change leaves no folder name to remove later.
TEST_F(QVTSystemManagerTest, ScreenshotRedirectionAndRestore)
{
    std::string pictures = Paths::downloadsFolder() + "/../Pictures";
    std::filesystem::create_directories(pictures);
    settings_.preset(Manager::kScreenCaptureDomain, Manager::kScreenCaptureLocationKey, Value(pictures));
    set("blockScreenShotsLegacy", true);
    manager_.preventScreenCapture();
    ASSERT_TRUE(Manager::isRedirectionFolderName(manager_.scTempPath()));
    std::string folder = Paths::temporaryFolder() + "/" + manager_.scTempPath();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(settings_.current(Manager::kScreenCaptureDomain, Manager::kScreenCaptureLocationKey), Value(folder));
    EXPECT_EQ(store().persistedSecureObjectForKey(Manager::kNewDestinationKey), Value(manager_.scTempPath()));

    EXPECT_TRUE(manager_.restoreScreenCapture());
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(settings_.current(Manager::kScreenCaptureDomain, Manager::kScreenCaptureLocationKey), Value(pictures));
    EXPECT_EQ(store().persistedSecureObjectForKey(Manager::kNewDestinationKey), Value(std::string()));

    // Blocking off: the location stays as it is.
    set("blockScreenShotsLegacy", false);
    settings_.forgetWrites();
    manager_.preventScreenCapture();
    EXPECT_TRUE(settings_.writes().empty());
    EXPECT_TRUE(manager_.scLocation().empty());
}

}
}
