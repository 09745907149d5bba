// The preferences hand-off, the about window and the help page.

#include "app/QVTController.h"

#include "app/AboutWindowController.h"
#include "app/BrowserControllerServices.h"
#include "app/MonitoringServices.h"
#include "logging/core/Log.h"
#include "platform/core/BuildInfo.h"
#include "platform/ui/WindowSystem.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <string>

namespace lorvane {
namespace {

constexpr std::string_view kElevateWindowLevelsKey = "org_tarnwick_elevateWindowLevels";
// The kiosk mode is applied again this long after the window closed.
constexpr Duration kReinforceAfterPreferencesDelay = std::chrono::seconds(1);

QVTEncryptedUserDefaults& settings()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

}

void QVTController::openPreferences()
{
    if ((lockdownWindows_ && !lockdownWindows_->empty())
        || !settings().secureBoolForKey(prefixKey("allowPreferencesWindow")))
        return;
    platform_.application.activateIgnoringOtherApps();
    PreferencesControllerServices& preferences = preferencesController();
    if (preferences.preferencesAreOpen()) {
        DDLogInfo("openPreferences: Preferences already open, just show Window");
        preferences.releasePreferencesWindow();
        preferences.initPreferencesWindow();
        preferences.reopenPreferencesWindow();
        preferences.showPreferencesWindow();
        return;
    }
    const std::string hash = settings().secureStringForKey(prefixKey("hashedAdminPassword")).value_or("");
    if (!hash.empty()) {
        const WindowHandle parent = browserController().mainBrowserWindow();
        if (showEnterPasswordDialog("Enter administrator password:", parent, std::string()) != 1)
            return;
        const bool match = enteredPasswordMatchesHash(hash);
        enterPassword_.clear();
        if (!match) {
            Alert alert = newAlert();
            alert.messageText = "Wrong Admin Password";
            alert.informativeText
                = "If you don't enter the correct QVT administrator password, then you cannot open preferences.";
            alert.addButtonWithTitle("OK");
            alert.alertStyle = AlertStyle::Warning;
            runModalAlert(alert, parent, [](ModalResponse) { });
            return;
        }
    }
    if (!isAACEnabled_) {
        settings().setSecureBool(false, kElevateWindowLevelsKey);
        switchKioskModeAppsAllowed(true, true);
        closeCapWindows();
        configMenuHidden_ = false;
    }
    monitoring().closeProcessListWindow();
    preferences.openPreferencesWindow();
}

void QVTController::preferencesClosed(const Notification&)
{
    DDLogInfo("Preferences window closed, no reconfiguration necessary");
    updateAACAvailablility();
    if (startingUp_) {
        preferencesOpenedWhileStartingUpNowClosing();
        return;
    }
    performAfterPreferencesClosedActions();
    browserController().updateFilterRules();
    browserController().updateIgnoreRuleList();
    scheduleReinforceAfterPreferences();
}

void QVTController::preferencesClosedRestartQVT(const Notification&)
{
    updateAACAvailablility();
    if (startingUp_) {
        preferencesOpenedWhileStartingUpNowClosing();
        return;
    }
    DDLogInfo("Preferences window closed, reconfiguring to new settings");
    performAfterPreferencesClosedActions();
    center_.post("requestRestartNotification", Value(), this);
    scheduleReinforceAfterPreferences();
}

void QVTController::scheduleReinforceAfterPreferences()
{
    reinforceAfterPreferencesTimer_ = platform_.runtime.scheduleMainTimer(kReinforceAfterPreferencesDelay,
        Duration::zero(), RunLoopMode::Default, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                center_.post("requestReinforceKioskMode", Value(), this);
        });
}

void QVTController::preferencesOpenedWhileStartingUpNowClosing()
{
    if (quittingMyself_) {
        DDLogInfo("Preferences window was opened while starting up QVT, and quit was selected while the Preferences "
                  "window was still open.");
        return;
    }
    DDLogInfo("Preferences window was opened while starting up QVT, continue now to start up.");
    openingSettings_ = false;
    // The settings may have changed in the window: the logger follows them.
    initializeLogger();
    didFinishLaunchingWithSettings();
}

void QVTController::performAfterPreferencesClosedActions()
{
    configMenuHidden_ = true;
    settings().setSecureBool(false, kElevateWindowLevelsKey);
    if (!isAACEnabled_) {
        DDLogInfo("Preferences window closed, reopening cap windows.");
        coverScreens();
    }
    browserController().browserWindowsChangeLevelAllowApps(true);
    if (!isAACEnabled_) {
        setElevateWindowLevels();
        switchKioskModeAppsAllowed(!settings().secureBoolForKey(kElevateWindowLevelsKey), false);
    }
}

void QVTController::requestedShowAbout(const Notification&)
{
    showAbout();
}

void QVTController::showAbout()
{
    if (alternateKeyPressed_)
        return;
    Window& window = aboutWindow();
    window.center();
    (void)platform_.windowSystem.runModal(window);
}

void QVTController::requestedShowHelp(const Notification&)
{
    showHelp();
}

void QVTController::showHelp()
{
    const std::string help = buildinfo::kHelpURL;
    if (help.empty()) {
        DDLogWarn("This build names no help page");
        return;
    }
    browserController().openAndShowWebView(help);
}

void QVTController::switchPluginsOn(const Notification&)
{
    // There are no plug-ins to switch on.
    DDLogDebug("switchPluginsOn: no plug-ins");
}

}
