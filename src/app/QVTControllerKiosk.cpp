// Kiosk mode, window levels and the dock.

#include "app/QVTController.h"

#include "app/AboutWindowController.h"
#include "app/QVTDockController.h"
#include "app/QVTDockItem.h"
#include "app/QVTDockItemButton.h"
#include "app/QVTWindow.h"
#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/ui/Resources.h"
#include "platform/ui/WindowSystem.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <limits>
#include <utility>

namespace lorvane {
namespace {

constexpr std::string_view kElevateWindowLevelsKey = "org_tarnwick_elevateWindowLevels";
// The about window's levels: above ordinary windows while other programs
// may be used, else with the raised levels.
constexpr int kAboutWindowLevelAppsAllowed = 7;
constexpr int kAboutWindowLevelRaised = QVTWindow::kRaisedNormalLevel;
// Covering windows while other programs may be used: stationary, auxiliary in
// full-screen spaces, no full-screen tiling.
constexpr uint64_t kCoveringCollectionBehavior = kWindowCollectionBehaviorStationary
    | kWindowCollectionBehaviorFullScreenAuxiliary | kWindowCollectionBehaviorFullScreenDisallowsTiling;
// The size a missing image stands in with.
constexpr double kMissingImageSide = 32;
constexpr const char* kBackToStartNote = "(This function doesn't log you out if you are logged in on a website)";

QVTEncryptedUserDefaults& settings()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

bool settingIsOn(std::string_view name)
{
    return settings().secureBoolForKey(prefixKey(name));
}

}

void QVTController::QVTgotActive(const Notification&)
{
    DDLogDebug("QVT got active");
}

// Presentation options and levels ----------------------------------------------------------------------

void QVTController::startKioskMode()
{
    const bool elevate = settings().secureBoolForKey(kElevateWindowLevelsKey);
    DDLogDebug("startKioskMode switchToApplications %d", elevate ? 0 : 1);
    startKioskModeThirdPartyAppsAllowed(!elevate, false);
}

uint64_t QVTController::kioskPresentationOptions(bool allowApps, bool showMenuBar)
{
    uint64_t options = kPresentationHideDock | kPresentationDisableAppleMenu | kPresentationDisableForceQuit
        | kPresentationDisableSessionTermination;
    if (!showMenuBar)
        options |= kPresentationHideMenuBar;
    if (!allowApps)
        options |= kPresentationDisableProcessSwitching | kPresentationDisableHideApplication;
    return options;
}

void QVTController::startKioskModeThirdPartyAppsAllowed(bool allowApps, bool overrideShowMenuBar)
{
    const bool showMenuBar = overrideShowMenuBar || settingIsOn("showMenuBar");
    settings().setSecureBool(!allowApps, kElevateWindowLevelsKey);
    const uint64_t options = kioskPresentationOptions(allowApps, showMenuBar);
    MyGlobals& globals = MyGlobals::sharedMyGlobals();
    // The observer of the options in force skips the change this causes:
    // only when there is one, so that the next change by someone else is
    // never mistaken for ours.
    if (options != platform_.application.currentSystemPresentationOptions())
        globals.setStartKioskChangedPresentationOptions(true);
    DDLogDebug("NSApp setPresentationOptions: %llo", static_cast<unsigned long long>(options));
    platform_.application.setPresentationOptions(options);
    globals.setPresentationOptions(options);
    holdKeyboard(!allowApps);
    adjustModalAlertWindowLevels(allowApps);
    adjustAboutWindowLevel(allowApps);
}

void QVTController::holdKeyboard(bool hold)
{
    // Nothing takes the keyboard once the restore gave the machine back.
    keyboardWanted_ = hold && !restoreDone_;
    keepOwnWindows();
    if (!keyboardWanted_) {
        releaseKeyboard();
        return;
    }
    if (keyboardGrab_)
        return;
    Error error;
    keyboardGrab_ = platform_.input.grabKeyboard(&error);
    if (keyboardGrab_) {
        DDLogInfo("Keyboard grabbed: process switching is off");
    } else if (!std::exchange(keyboardGrabRefusalLogged_, true)) {
        DDLogWarn("Keyboard not grabbed, shortcuts that switch programs stay active: %s",
            error.localizedDescription.c_str());
    }
}

void QVTController::checkKeyboardHeld()
{
    if (!keyboardWanted_ || restoreDone_)
        return;
    if (!keyboardGrab_)
        holdKeyboard(true);
    else if (!platform_.input.reassertKeyboardGrab())
        keyboardGrab_.reset();
    if (keyboardGrab_ || !examRunning() || isAACEnabled_)
        return;
    center_.post("detectedKeyboardTaken", {}, this);
}

void QVTController::keepOwnWindows()
{
    std::optional<int> kept;
    if (keyboardWanted_)
        kept = std::numeric_limits<int>::min();
    else if (lockdownWindows_ && !lockdownWindows_->empty() && !restoreDone_)
        kept = lockdownWindows_->front()->level();
    platform_.windowSystem.setKeptWindowLevels(kept);
    if (!kept)
        sentInputRefusal_.reset();
    else if (!sentInputRefusal_)
        sentInputRefusal_ = platform_.input.refuseSentInput();
}

void QVTController::releaseKeyboard()
{
    keyboardWanted_ = false;
    keepOwnWindows();
    if (!keyboardGrab_)
        return;
    keyboardGrab_.reset();
    DDLogInfo("Keyboard grab released");
}

void QVTController::adjustAboutWindowLevel(bool allowApps)
{
    if (!aboutWindowController_ || !aboutWindowController_->isDisplayed())
        return;
    DDLogWarn("About window displayed");
    QVTWindow::newSetLevel(
        aboutWindow(), allowApps || isAACEnabled_ ? kAboutWindowLevelAppsAllowed : kAboutWindowLevelRaised);
}

void QVTController::switchKioskModeAppsAllowed(bool allowApps, bool overrideShowMenuBar)
{
    DDLogDebug("%s allowApps: %d overrideShowMenuBar: %d", __func__, allowApps ? 1 : 0, overrideShowMenuBar ? 1 : 0);
    startKioskModeThirdPartyAppsAllowed(allowApps, overrideShowMenuBar);
    changeWindowLevels(allowApps);
}

void QVTController::changeWindowLevels(bool allowApps)
{
    const bool allowSwitch = settingIsOn("allowSwitchToApplications");
    // Other programs' windows may show now: the shown-window guard leaves
    // them to the watcher's next look.
    if (allowApps || allowSwitch || isAACEnabled_)
        windowGuardArmed_->store(false);
    for (const auto& window : capWindows_) {
        const bool low = allowApps || isAACEnabled_;
        QVTWindow::newSetLevel(*window, low ? kNormalWindowLevel : QVTWindow::kCoveringWindowLevel);
        const bool special = allowSwitch && (allowApps || isAACEnabled_);
        window->setCollectionBehavior(special ? kCoveringCollectionBehavior : 0);
    }
    browserController().browserWindowsChangeLevelAllowApps(allowApps);
    adjustModalAlertWindowLevels(allowSwitch);
    adjustAboutWindowLevel(allowApps);
}

void QVTController::adjustModalAlertWindowLevels(bool allowSwitchToThirdPartyApps)
{
    if (modalAlertWindows_.empty())
        return;
    DDLogWarn("Modal window(s) displayed");
    const int level = allowSwitchToThirdPartyApps || isAACEnabled_ ? kModalPanelWindowLevel : QVTWindow::kRaisedModalPanelLevel;
    for (WindowHandle handle : modalAlertWindows_) {
        if (Window* window = platform_.windowSystem.window(handle))
            QVTWindow::newSetLevel(*window, level);
    }
    for (WindowHandle handle : modalAlertWindows_)
        raiseAboveTheProgramsWindows(handle);
}

void QVTController::setElevateWindowLevels()
{
    allowSwitchToApplications_ = settingIsOn("allowSwitchToApplications");
    const bool elevate = !(allowSwitchToApplications_ || isAACEnabled_ || wasAACEnabled_);
    settings().setSecureBool(elevate, kElevateWindowLevelsKey);
    DDLogDebug("%s: %s", __func__, elevate ? "true" : "false");
}

void QVTController::requestedReinforceKioskMode(const Notification&)
{
    reinforceKioskMode();
}

void QVTController::reinforceKioskMode()
{
    if (preferencesController().preferencesAreOpen())
        return;
    DDLogDebug("Reinforcing the kiosk mode was requested");
    if (isAACEnabled_ || wasAACEnabled_)
        return;
    settings().setSecureBool(false, kElevateWindowLevelsKey);
    switchKioskModeAppsAllowed(true, false);
    closeCapWindows();
    DDLogDebug("requestedReinforceKioskMode: Reopening cap windows.");
    bringMainBrowserWindowToFront();
    settings().setSecureBool(false, kElevateWindowLevelsKey);
    coverScreens();
    setElevateWindowLevels();
    switchKioskModeAppsAllowed(settingIsOn("allowSwitchToApplications"), false);
    bringMainBrowserWindowToFront();
}

void QVTController::bringMainBrowserWindowToFront()
{
    platform_.application.activateIgnoringOtherApps();
    Window* main = platform_.windowSystem.window(browserController().mainBrowserWindow());
    // An alert or sheet open meanwhile (a page's log-in asked for as the exam
    // starts) keeps the keyboard: the main window comes to the front under it
    // without ever being made key, since on a desktop the window manager would
    // hand it the focus for a moment and keys typed into the sheet then would
    // reach the page.
    Window* alert = nullptr;
    for (auto open = modalAlertWindows_.rbegin(); open != modalAlertWindows_.rend() && !alert; ++open) {
        Window* candidate = platform_.windowSystem.window(*open);
        if (candidate && candidate->isVisible())
            alert = candidate;
    }
    if (main && main->isVisible()) {
        if (alert)
            main->orderFront();
        else
            main->makeKeyAndOrderFront();
    }
    if (alert)
        alert->makeKeyAndOrderFront();
}

// Dock ----------------------------------------------------------------------------------------------------------------

void QVTController::openQVTDock()
{
    if (dockController_) {
        dockController_->hideDock();
        dockController_.reset();
    }
    qvtDockItemTime_ = nullptr;
    qvtDockItemBattery_ = nullptr;
    dockButtonReload_ = nullptr;
    if (!settingIsOn("showTaskBar")) {
        DDLogDebug("QVTController openQVTDock: dock disabled");
        return;
    }
    DDLogDebug("QVTController openQVTDock: dock enabled");
    const double height = static_cast<double>(settings().secureIntegerForKey(prefixKey("taskBarHeight")));
    dockController_ = std::make_unique<QVTDockController>(platform_.runtime, platform_.windowSystem, platform_.input,
        height, settingIsOn("blockWindowCaptureEnforced"));
    auto image = [this](std::string_view name) { return resourceImage(name); };
    const bool browser = settingIsOn("enableQvtBrowser");
    if (browser) {
        std::vector<std::unique_ptr<QVTDockItem>> left;
        Image icon = platform_.resources.applicationIcon();
        left.push_back(std::make_unique<QVTDockItem>("Lorvane", icon, icon, std::string(),
            browserController().openBrowserWindowsWebViewsMenu(), [this] { buttonPressed(); }));
        (void)dockController_->setLeftItems(std::move(left));
    }

    std::vector<std::unique_ptr<QVTDockItem>> right;
    if (settingIsOn("allowQuit") && settingIsOn("showQuitButton"))
        right.push_back(std::make_unique<QVTDockItem>(std::string(), image("QVTShutDownIcon"),
            image("QVTShutDownIconHighlighted"), "Quit QVT", nullptr, [this] { quitButtonPressed(); }));
    std::unique_ptr<QVTDockItemBattery> battery
        = std::make_unique<QVTDockItemBattery>(platform_.runtime, platform_.system.powerSources());
    if ((isAACEnabled_ || !settingIsOn("showMenuBar")) && battery->batteryLevel() != -1) {
        qvtDockItemBattery_ = battery.get();
        right.push_back(std::move(battery));
    }
    const std::string restartExamURL = settings().secureStringForKey(prefixKey("restartExamURL")).value_or("");
    if (browser && settingIsOn("showBackToStartButton") && (settingIsOn("restartExamUseStartURL") || !restartExamURL.empty()))
        right.push_back(std::make_unique<QVTDockItem>(std::string(), image("QVTSkipBackIcon"),
            image("QVTSkipBackIconHighlighted"), backToStartTitle(), nullptr, [this] { restartButtonPressed(); }));
    const bool reload = browser && settingIsOn("showReloadButton");
    if (reload)
        right.push_back(std::make_unique<QVTDockItem>(std::string(), image("QVTReloadIcon"),
            image("QVTReloadIconHighlighted"), "Reload Current Page", nullptr, [this] { reloadButtonPressed(); }));
    if (settingIsOn("showTime")) {
        auto clock = std::make_unique<QVTDockItemTime>(platform_.runtime, std::string());
        qvtDockItemTime_ = clock.get();
        right.push_back(std::move(clock));
    }
    std::vector<QVTDockItemButton*> buttons = dockController_->setRightItems(std::move(right));
    if (reload && !buttons.empty())
        dockButtonReload_ = buttons.back();
    if (qvtDockItemTime_)
        qvtDockItemTime_->startDisplayingTime(dockController_->height());
    if (qvtDockItemBattery_)
        qvtDockItemBattery_->startDisplayingBattery(dockController_->height());
    std::optional<Screen> screen = mainScreen_;
    if (!screen) {
        std::vector<Screen> screens = platform_.displays.screens();
        if (!screens.empty())
            screen = screens.front();
    }
    dockController_->showDockOnScreen(screen);
}

Image QVTController::resourceImage(std::string_view name) const
{
    if (std::optional<Image> image = platform_.resources.image(name))
        return *image;
    // A broken installation: the button still works, under the image's name.
    DDLogError("The image %s is missing from the program's resources", std::string(name).c_str());
    return Image { std::string(name), Size { kMissingImageSide, kMissingImageSide } };
}

std::string QVTController::backToStartTitle() const
{
    std::string title = settings().secureStringForKey(prefixKey("restartExamText")).value_or("");
    return title.empty() ? "Back to Start" : title;
}

void QVTController::buttonPressed()
{
    bringMainBrowserWindowToFront();
}

void QVTController::quitButtonPressed()
{
    center_.post("requestExitNotification", Value(), this);
}

void QVTController::reloadButtonPressed()
{
    browserController().reloadCommand();
}

void QVTController::batteryButtonPressed()
{
}

void QVTController::reloadButtonEnabled(bool enabled)
{
    if (dockButtonReload_)
        dockButtonReload_->setEnabled(enabled);
}

void QVTController::restartButtonPressed()
{
    const std::string title = backToStartTitle();
    const std::string hash = settings().secureStringForKey(prefixKey("hashedQuitPassword")).value_or("");
    const WindowHandle parent = browserController().mainBrowserWindow();
    if (!settingIsOn("restartExamPasswordProtected") || hash.empty()) {
        Alert alert = newAlert();
        alert.messageText = title;
        alert.informativeText = std::string("Are you sure?") + "\n\n" + kBackToStartNote;
        alert.addButtonWithTitle("Cancel");
        alert.addButtonWithTitle("OK");
        alert.alertStyle = AlertStyle::Warning;
        runModalAlert(alert, parent, [this, alive = std::weak_ptr<bool>(alive_)](ModalResponse response) {
            // Only the alert's own OK goes back to the start.
            if (alive.lock() && response == kAlertSecondButtonReturn)
                browserController().backToStartCommand();
        });
        return;
    }
    AttributedString text;
    text.append(TextRun { "Enter quit/unlock password:\n", Font::system(), std::nullopt, 5 });
    text.append(kBackToStartNote, Font::smallSystem());
    if (showEnterPasswordDialogAttributedText(text, parent, title) != 1)
        return;
    const bool match = enteredPasswordMatchesHash(hash);
    enterPassword_.clear();
    if (match) {
        browserController().backToStartCommand();
        return;
    }
    Alert alert = newAlert();
    alert.messageText = title;
    alert.informativeText = "Wrong quit/unlock password.";
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Critical;
    runModalAlert(alert, parent, [](ModalResponse) { });
}

}
