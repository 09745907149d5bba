// The preferences window on the desktop (Xvfb, openbox, Qt): each pane shown,
// and a settings file saved through the file dialog, driven from outside
// with xdotool; screenshots kept as artefacts. The file dialog is the window
// system's own (QtWindowSystem), as in the program.

#include "platform/desktop/DesktopTestSupport.h"

#include "global/MyGlobals.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/QtDisplays.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/desktop/QtApplication.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowDialogService.h"
#include "preferences/MBPreferencesController.h"
#include "preferences/MBPreferencesModule.h"
#include "preferences/PreferencesController.h"
#include "preferences/PrefsConfigFileViewController.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTOSXConfigFileController.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/headless/HeadlessApplicationController.h"
#include "settings/headless/HeadlessBrowserServices.h"

#include <gtest/gtest.h>

#include <functional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::colourCount;
using desktop_testing::runCommand;
using desktop_testing::saveScreenshot;

class ForwardingPreferencesWindow final : public PreferencesWindowServices {
public:
    PreferencesController* target = nullptr;
    bool preferencesAreOpen() const override { return target->preferencesAreOpen(); }
    void releasePreferencesWindow() override { target->releasePreferencesWindow(); }
    void initPreferencesWindow() override { target->initPreferencesWindow(); }
    void setCurrentConfigPassword(const SecureString& password) override { target->setCurrentConfigPassword(password); }
    void setCurrentConfigPasswordIsHash(bool isHash) override { target->setCurrentConfigPasswordIsHash(isHash); }
    void setCurrentConfigFileKeyHash(const Data& hash) override { target->setCurrentConfigFileKeyHash(hash); }
    WindowHandle preferencesWindow() const override { return target->preferencesWindow(); }
};

std::string hexId(uint64_t id)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
    return text;
}

class PreferencesDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "preferences-desktop-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        Paths::setRootForTesting(root_.string());
        MyGlobals::sharedMyGlobals().resetForTesting();
        QVTEncryptedUserDefaults::resetForTesting();
        (void)QVTEncryptedUserDefaults::standardUserDefaults().setQVTDefaults();
        MyGlobals::sharedMyGlobals().setFinishedInitializing(true);
        // Exam settings that allow the window.
        QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
        store.setUserDefaultsPrivate(true);
        QVTOSXConfigFileController(qvtController_, center_).storeIntoUserDefaults(
            { { "allowPreferencesWindow", Value(true) }, { "qvtConfigPurpose", Value(int64_t(0)) },
                { "startURL", Value(std::string("https://exam.example/")) } });
        preferences_ = std::make_unique<PreferencesController>(PreferencesController::Neighbours {
            qvtController_, windows_, application_, dialogs_, &uiDefaults_, center_ });
        forwarder_.target = preferences_.get();
    }

    void TearDown() override
    {
        preferences_.reset();
        QVTEncryptedUserDefaults::resetForTesting();
        MyGlobals::sharedMyGlobals().resetForTesting();
        Paths::clearRootForTesting();
        std::filesystem::remove_all(root_);
    }

    // Runs the main loop until the preferences window is on the screen and
    // drawn, then answers its X11 id.
    std::string shownWindow()
    {
        Window* window = preferences_->windowController().window();
        EXPECT_TRUE(window);
        if (!window)
            return {};
        (void)runtime_.runMainLoopUntil(
            [&] { return window->isVisible() && windows_.nativeWindowId(*window) != 0; }, 20s);
        const std::string id = hexId(windows_.nativeWindowId(*window));
        // Mapped by the window manager: the picture is taken after that. The
        // check is bounded, and owns what it shares, so that a window that
        // never shows fails the picture rather than hanging the test. Its
        // answer comes as a main-queue task: a flag set from the worker alone
        // would not wake an idle main loop to test it.
        auto mapped = std::make_shared<bool>(false);
        Runtime& runtime = runtime_;
        runtime_.globalQueue().async([&runtime, mapped, id] {
            (void)runCommand("timeout 20 sh -c 'until xwininfo -id " + id
                + " | grep -q IsViewable; do sleep 0.1; done'");
            runtime.mainQueue().async([mapped] { *mapped = true; });
        });
        (void)runtime_.runMainLoopUntil([&] { return *mapped; }, 30s);
        // One more turn of the loop paints what the last change showed.
        (void)runtime_.runMainLoopUntil({}, 200ms);
        return id;
    }

    // Once `find` answers a shown window (tested on turns of whatever main
    // loop runs, modal ones included), hands its X11 id to `act` on a worker,
    // where xdotool and ImageMagick act from outside as a person would.
    void whenShown(std::function<Window*()> find, std::function<void(const std::string&)> act)
    {
        runtime_.mainQueue().asyncAfter(20ms, [this, find, act] {
            Window* window = find();
            const uint64_t id = window && window->isVisible() ? windows_.nativeWindowId(*window) : 0;
            if (!id) {
                whenShown(find, act);
                return;
            }
            runtime_.globalQueue().async([id, act] { act(hexId(id)); });
        });
    }

    Window* keyWindowOfKind(std::string_view kind)
    {
        Window* key = windows_.keyWindow();
        return key && key->kind() == kind ? key : nullptr;
    }

    void expectContent(const std::string& name, const std::string& window)
    {
        const std::string path = saveScreenshot(name, window);
        ASSERT_FALSE(path.empty()) << name;
        EXPECT_GT(colourCount(path), 8) << path;
    }

    std::filesystem::path root_;
    Runtime& runtime_ = desktop_testing::application().runtime();
    QtDisplays displays_;
    QtWindowSystem windows_ { displays_, runtime_ };
    WindowDialogService dialogs_ { windows_ };
    QtApplication application_ { runtime_, windows_ };
    HeadlessBrowserServices browser_;
    ForwardingPreferencesWindow forwarder_;
    HeadlessApplicationController qvtController_ { dialogs_, browser_, forwarder_ };
    NotificationCenter center_;
    UserDefaults uiDefaults_ { "org.lorvane.preferences-desktop-test" };
    std::unique_ptr<PreferencesController> preferences_;
};

// Every pane shows a settings file opened for editing: a plain one whose
// values differ from the defaults, so that the pictures show them.
TEST_F(PreferencesDesktopTest, EveryPaneShowsAnOpenedSettingsFile)
{
    const Value::Dictionary settings {
        { "allowPreferencesWindow", Value(true) },
        { "qvtConfigPurpose", Value(int64_t(0)) },
        { "startURL", Value(std::string("https://exam.example/desktop")) },
        { "touchOptimized", Value(true) },
        { "createNewDesktop", Value(false) },
        { "killExplorerShell", Value(true) },
        { "allowDownUploads", Value(true) },
        { "logDirectoryOSX", Value(std::string("~/exam logs")) },
        { "newBrowserWindowByLinkPolicy", Value(int64_t(0)) },
        { "allowSwitchToApplications", Value(true) },
        { "mainBrowserWindowWidth", Value(std::string("75%")) },
    };
    std::optional<Data> xml = plist::writeXml(Value(settings));
    ASSERT_TRUE(xml);
    const std::filesystem::path file = root_ / "panes.qvt";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(xml->data()), static_cast<std::streamsize>(xml->size()));

    preferences_->openPreferencesWindow();
    preferences_->openQVTPrefsAtURL(file.string());
    ASSERT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), file.string());
    std::vector<std::string> panes;
    for (MBPreferencesModule* module : preferences_->windowController().modules())
        panes.push_back(module->identifier());
    EXPECT_EQ(panes.size(), 9u);
    for (const std::string& pane : panes) {
        SCOPED_TRACE(pane);
        preferences_->windowController().changeToModuleWithIdentifier(pane);
        const std::string id = shownWindow();
        ASSERT_FALSE(id.empty());
        expectContent("preferences-" + pane, id);
    }
    EXPECT_TRUE(QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(prefixKey("touchOptimized")));
}

TEST_F(PreferencesDesktopTest, SaveAsThroughTheFileDialog)
{
    preferences_->openPreferencesWindow();
    preferences_->windowController().changeToModuleWithIdentifier("ConfigFilePane");
    ASSERT_TRUE(preferences_->configFilePane()->userSetText("settingsPasswordField", "desktop"));
    ASSERT_TRUE(preferences_->configFilePane()->userSetText("confirmSettingsPasswordField", "desktop"));
    ASSERT_FALSE(shownWindow().empty());

    const std::filesystem::path target = root_ / "saved" / "desktop-exam.qvt";
    std::filesystem::create_directories(target.parent_path());
    // A person at the dialog: types the file's path and presses Return.
    runtime_.globalQueue().async([target] {
        const std::string dialog
            = runCommand("timeout 60 xdotool search --sync --onlyvisible --name '^Save$' | head -1");
        const std::string id = dialog.substr(0, dialog.find('\n'));
        if (id.empty())
            return;
        (void)runCommand("xdotool windowactivate --sync " + id);
        const std::string shot = saveScreenshot("preferences-save-dialog", id);
        if (!shot.empty())
            EXPECT_GT(colourCount(shot), 8) << shot;
        (void)runCommand("xdotool key ctrl+a type --delay 5 '" + target.string() + "'");
        (void)runCommand("xdotool key Return");
    });
    // Then confirms the alert that says what the file is for.
    auto alertShown = std::make_shared<bool>(false);
    whenShown(
        [this, alertShown] {
            Window* alert = keyWindowOfKind("Alert");
            *alertShown = alert && alert->isVisible();
            return alert;
        },
        [this](const std::string& id) {
            (void)runCommand("xdotool windowactivate --sync " + id);
            expectContent("preferences-saved-alert", id);
            (void)runCommand("xdotool key Return");
        });
    preferences_->saveQVTPrefsAs();
    EXPECT_TRUE(*alertShown);
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), target.string());
    EXPECT_EQ(preferences_->windowController().window()->title(), "desktop-exam.qvt  \u2014  Config File");
}

}
}
