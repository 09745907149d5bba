// The preferences window on the desktop (Xvfb, openbox, Qt): each pane shown
// whole on a laptop's screen, and a settings file saved through the file
// dialog, driven from outside with xdotool; screenshots kept as artefacts.

#include "preferences/desktop/PreferencesDesktopFixture.h"

#include "platform/core/PropertyList.h"
#include "preferences/MBPreferencesModule.h"
#include "preferences/PrefsConfigFileViewController.h"

namespace lorvane {
namespace {

using namespace preferences_desktop_testing;

class PreferencesDesktopTest : public PreferencesDesktopFixture {
protected:
    PreferencesDesktopTest()
        : PreferencesDesktopFixture("preferences-desktop")
    {
    }
};

// Every pane shows a settings file opened for editing: a plain one whose
// values differ from the defaults, so that the pictures show them. The
// screen is a laptop's (1280 x 800, set by the test's desktop): each pane's
// window, frame included, lies wholly on it.
TEST_F(PreferencesDesktopTest, EveryPaneShowsAnOpenedSettingsFileOnTheScreen)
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
        EXPECT_EQ(offScreen(id), "");
    }
    EXPECT_TRUE(store().secureBoolForKey(prefixKey("touchOptimized")));
}

TEST_F(PreferencesDesktopTest, SaveAsThroughTheFileDialog)
{
    preferences_->openPreferencesWindow();
    preferences_->windowController().changeToModuleWithIdentifier("ConfigFilePane");
    ASSERT_TRUE(preferences_->configFilePane()->userSetText("settingsPasswordField", "desktop"));
    ASSERT_TRUE(preferences_->configFilePane()->userSetText("confirmSettingsPasswordField", "desktop"));
    ASSERT_FALSE(shownWindow().empty());

    const std::filesystem::path target = root_ / "saved" / "desktop-exam.qvt";
    EXPECT_TRUE(saveAsThroughTheFileDialog(target));
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), target.string());
    EXPECT_EQ(preferences_->windowController().window()->title(), "desktop-exam.qvt  \u2014  Config File");
}

}
}
