// The preferences window's life cycle, the password gate and the alerts.

#include "preferences/PreferencesController.h"

#include "browser/QVTBrowserController.h"
#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/Files.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/Window.h"
#include "preferences/MBPreferencesController.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/WindowSystem.h"
#include "preferences/PrefsAppearanceViewController.h"
#include "preferences/PrefsApplicationsViewController.h"
#include "preferences/PrefsBrowserViewController.h"
#include "preferences/PrefsConfigFileViewController.h"
#include "preferences/PrefsDownUploadsViewController.h"
#include "preferences/PrefsExamViewController.h"
#include "preferences/PrefsGeneralViewController.h"
#include "preferences/PrefsNetworkViewController.h"
#include "preferences/PrefsSecurityViewController.h"
#include "settings/ApplicationControllerServices.h"
#include "settings/PreferencesWindowServices.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTOSXConfigFileController.h"
#include "settings/QVTSettingsKeys.h"

#include <initializer_list>

namespace lorvane {

PreferencesController::PreferencesController(Neighbours neighbours)
    : qvtController_(neighbours.qvtController)
    , windowSystem_(neighbours.windowSystem)
    , application_(neighbours.application)
    , dialogs_(neighbours.dialogs)
    , center_(neighbours.notificationCenter)
    , pasteboard_(neighbours.pasteboard)
    , windowController_(std::make_unique<MBPreferencesController>(neighbours.windowSystem, neighbours.userDefaults))
{
    showObservation_ = center_.addObserver(std::string(kShowPreferencesWindowNotification), this,
        [this](const NotificationCenter::Notification&) { showPreferencesWindow(); });
    switchObservation_ = center_.addObserver(std::string(kSwitchToConfigFilePaneNotification), nullptr,
        [this](const NotificationCenter::Notification&) { windowController_->changeToModuleWithIdentifier("ConfigFilePane"); });
    Menu& menu = windowController_->settingsMenu();
    menu.addItem({ "Open Settings...", [this] { openQVTPrefs(); } });
    menu.addItem({ "Save Settings", [this] { saveQVTPrefs(); } });
    menu.addItem({ "Save Settings As...", [this] { saveQVTPrefsAs(); } });
    menu.addItem({ "Revert to Last Saved", [this] { revertToLastSaved(); } });
    menu.addItem({ "Revert to Client Settings", [this] { revertToLocalClientSettings(); } });
    menu.addItem({ "Revert to Default Settings", [this] { revertToDefaultSettings(); } });
    menu.addItem({ "Edit Duplicate", [this] { editDuplicate(); } });
    menu.addItem({ "Configure Client", [this] { configureClient(); } });
    windowController_->setCloseButtonHandler([this] { windowShouldClose(); });
    // A settings file dropped on the window: the application opens it, on a
    // later turn, as any file the system hands over (while the window is
    // open, through openQVTPrefsAtURL, after the password gate and the
    // save-first question).
    windowController_->setOpenFileHandler([this](const std::string& path) {
        application_.openFile(path);
        return true;
    });
}

PreferencesController::~PreferencesController()
{
    windowController_->unloadNibs();
    releasePanes();
}

void PreferencesController::releasePanes()
{
    windowController_->setModules({});
    generalVC_.reset();
    configFileVC_.reset();
    examVC_.reset();
    appearanceVC_.reset();
    browserVC_.reset();
    downUploadsVC_.reset();
    applicationsVC_.reset();
    securityVC_.reset();
    networkVC_.reset();
}

QVTOSXConfigFileController& PreferencesController::configFileController()
{
    if (!configFileController_)
        configFileController_ = std::make_unique<QVTOSXConfigFileController>(qvtController_, center_);
    return *configFileController_;
}

void PreferencesController::invalidateCachedKeys()
{
    if (browserController_) {
        browserController_->setBrowserExamKey(std::nullopt);
        browserController_->setConfigKey(std::nullopt);
    }
}

bool PreferencesController::preferencesAreOpen() const
{
    const Window* window = windowController_->window();
    return window && window->isVisible();
}

WindowHandle PreferencesController::preferencesWindow() const
{
    const Window* window = windowController_->window();
    return window ? window->handle() : WindowHandle();
}

void PreferencesController::setCurrentConfigPassword(const SecureString& password)
{
    // The old secret goes from memory at once.
    currentConfigPassword_ = password;
}

bool PreferencesController::usingPrivateDefaults() const
{
    return QVTEncryptedUserDefaults::standardUserDefaults().userDefaultsPrivate();
}

bool PreferencesController::editingSettingsFile() const
{
    const std::optional<std::string> url = MyGlobals::sharedMyGlobals().currentConfigURL();
    return url && url->starts_with('/');
}

bool PreferencesController::revertToLastSavedAvailable() const
{
    if (usingPrivateDefaults())
        return editingSettingsFile() && !unsavedDuplicate_;
    // Client settings go back to the snapshot only when it is of client settings.
    return settingsBeforeEditing_ && !settingsBeforeEditing_->userDefaultsPrivate();
}

void PreferencesController::initPreferencesWindow()
{
    // Panes built before (the settings-file reader asks for a build too)
    // go first, with everything they observe.
    releasePanes();

    refreshingPreferences_ = false;
    windowController_->setSettingsFileURL(MyGlobals::sharedMyGlobals().currentConfigURL());
    windowController_->openWindow();
    generalVC_ = std::make_unique<PrefsGeneralViewController>(*this);
    configFileVC_ = std::make_unique<PrefsConfigFileViewController>(*this);
    configFileVC_->setCurrentConfigFileKeyHash(currentConfigFileKeyHash_);
    configFileVC_->setSettingsPassword(currentConfigPassword_, currentConfigPasswordIsHash_);
    invalidateCachedKeys();
    examVC_ = std::make_unique<PrefsExamViewController>(*this);
    appearanceVC_ = std::make_unique<PrefsAppearanceViewController>(*this);
    browserVC_ = std::make_unique<PrefsBrowserViewController>();
    downUploadsVC_ = std::make_unique<PrefsDownUploadsViewController>(*this);
    applicationsVC_ = std::make_unique<PrefsApplicationsViewController>(*this);
    networkVC_ = std::make_unique<PrefsNetworkViewController>(*this);
    if (keychainManagerFactory_)
        networkVC_->setKeychainManagerFactory(keychainManagerFactory_);
    securityVC_ = std::make_unique<PrefsSecurityViewController>(*this);
    for (PreferencesViewController* pane : std::initializer_list<PreferencesViewController*> { generalVC_.get(),
             configFileVC_.get(), examVC_.get(), appearanceVC_.get(), browserVC_.get(), downUploadsVC_.get(),
             applicationsVC_.get(), networkVC_.get(), securityVC_.get() }) {
        pane->setTextRefusedHandler([this](const std::string& message) {
            runPaneAlert("Text Not Taken", message, { "OK" }, AlertStyle::Warning, nullptr);
        });
    }
    windowController_->setModules({ generalVC_.get(), configFileVC_.get(), appearanceVC_.get(), browserVC_.get(),
        downUploadsVC_.get(), examVC_.get(), applicationsVC_.get(), networkVC_.get(), securityVC_.get() });
    closeButtonStateChanged();
}

void PreferencesController::openPreferencesWindow()
{
    if (windowController_->modules().empty())
        initPreferencesWindow();
    settingsBeforeEditing_ = QVTEncapsulatedSettings::initWithCurrentSettings();
    if (!savedSettings_ || !usingPrivateDefaults())
        markSaved();
    windowController_->setSettingsFileURL(MyGlobals::sharedMyGlobals().currentConfigURL());
    if (configFileVC_)
        configFileVC_->revertLastSavedButtonSetEnabled();
    windowController_->showWindow();
}

void PreferencesController::showPreferencesWindow()
{
    if (windowController_->modules().empty())
        initPreferencesWindow();
    windowController_->setSettingsFileURL(MyGlobals::sharedMyGlobals().currentConfigURL());
    windowController_->setPreferencesWindowTitle();
    if (configFileVC_)
        configFileVC_->revertLastSavedButtonSetEnabled();
    windowController_->showWindow();
}

void PreferencesController::reopenPreferencesWindow()
{
    center_.post(kShowPreferencesWindowNotification, {}, this);
}

void PreferencesController::releasePreferencesWindow()
{
    refreshingPreferences_ = true;
    closePreferencesWindow();
}

void PreferencesController::closePreferencesWindow()
{
    windowController_->unloadNibs();
    releasePanes();
}

void PreferencesController::closeButtonStateChanged()
{
    windowController_->setCloseButtonEnabled(!generalVC_ || generalVC_->closeButtonEnabled());
}

void PreferencesController::endEditing()
{
    if (Window* window = windowController_->window())
        window->endEditing();
}

bool PreferencesController::passwordsConfirmed(SettingsPassword settingsPassword)
{
    bool unconfirmed = false;
    if (generalVC_ && generalVC_->compareAdminPasswords()) {
        alertForUnconfirmedPassword("administrator");
        unconfirmed = true;
    }
    if (generalVC_ && generalVC_->compareQuitPasswords()) {
        alertForUnconfirmedPassword("quit");
        unconfirmed = true;
    }
    if (settingsPassword == SettingsPassword::Checked && configFileVC_ && configFileVC_->compareSettingsPasswords()) {
        alertForUnconfirmedPassword("settings");
        unconfirmed = true;
    }
    return !unconfirmed;
}

bool PreferencesController::passwordsConfirmedAndSaved()
{
    // What is being typed counts as typed.
    endEditing();
    if (!passwordsConfirmed(SettingsPassword::Checked))
        return false;
    if (generalVC_)
        generalVC_->windowWillClose();
    return true;
}

bool PreferencesController::settingsChanged() const
{
    if (!settingsBeforeEditing_)
        return false;
    return settingsBeforeEditing_->browserExamKey()
        != QVTEncryptedUserDefaults::standardUserDefaults().secureDataForKey(kBrowserExamKeyKey);
}

namespace {

Value::Dictionary comparableSettings()
{
    Value::Dictionary settings = QVTEncryptedUserDefaults::standardUserDefaults().dictionaryRepresentationQVT();
    settings.erase("originatorVersion");
    return settings;
}

}

bool PreferencesController::hasUnsavedChanges() const { return !savedSettings_ || *savedSettings_ != comparableSettings(); }

void PreferencesController::markSaved()
{
    savedSettings_ = comparableSettings();
    unsavedDuplicate_ = false;
}

void PreferencesController::setCurrentConfigURL(std::optional<std::string> path)
{
    MyGlobals::sharedMyGlobals().setCurrentConfigURL(path);
    windowController_->setSettingsFileURL(std::move(path));
    windowController_->setPreferencesWindowTitle();
    if (configFileVC_)
        configFileVC_->revertLastSavedButtonSetEnabled();
}

void PreferencesController::forgetCredentials()
{
    currentConfigPassword_ = SecureString();
    currentConfigPasswordIsHash_ = false;
    currentConfigFileKeyHash_.clear();
    credentialsFile_.reset();
    editedFileProtected_ = false;
}

// Alerts ---------------------------------------------------------------------

void PreferencesController::runPaneAlert(const std::string& message, const std::string& informative,
    std::vector<std::string> buttons, AlertStyle style, std::function<void(ModalResponse)> completion)
{
    Alert alert = qvtController_.newAlert();
    alert.messageText = message;
    alert.informativeText = informative;
    alert.buttons = std::move(buttons);
    alert.alertStyle = style;
    qvtController_.runModalAlert(alert, preferencesWindow(),
        [this, window = alert.window, completion = std::move(completion)](ModalResponse response) {
            qvtController_.removeAlertWindow(window);
            keepWindowInFront();
            if (completion)
                completion(response);
        });
}

void PreferencesController::keepWindowInFront()
{
    // The window of the sheet that ended stays in front of the exam, with
    // the keyboard.
    Window* window = windowController_->window();
    if (window && window->isVisible())
        window->makeKeyAndOrderFront();
}

PreferencesController::Answer PreferencesController::runAlert(const std::string& message,
    const std::string& informative, std::initializer_list<std::string> buttons, int style)
{
    Alert alert = qvtController_.newAlert();
    alert.messageText = message;
    alert.informativeText = informative;
    for (const std::string& button : buttons)
        alert.addButtonWithTitle(button);
    alert.alertStyle = static_cast<AlertStyle>(style);
    ModalResponse answer = kModalResponseAbort;
    // A sheet on the preferences window (application-modal while the window
    // is not shown): the handler runs before this returns.
    qvtController_.runModalAlert(alert, preferencesWindow(), [this, &answer, window = alert.window](ModalResponse response) {
        answer = response;
        qvtController_.removeAlertWindow(window);
        keepWindowInFront();
    });
    if (answer == kAlertFirstButtonReturn)
        return Answer::First;
    if (answer == kAlertSecondButtonReturn)
        return Answer::Second;
    return Answer::Other;
}

void PreferencesController::alertForUnconfirmedPassword(const std::string& word)
{
    (void)runAlert("Unconfirmed Password", "Please confirm the " + word + " password first.", { "OK" },
        static_cast<int>(AlertStyle::Informational));
}

PreferencesController::Answer PreferencesController::unsavedSettingsAlert(const std::string& text)
{
    return runAlert("Unsaved Changes", text, { "Save Changes", "Don't Save", "Cancel" },
        static_cast<int>(AlertStyle::Warning));
}

PreferencesController::Answer PreferencesController::alertForDisabledPreferences()
{
    const bool exam = usingPrivateDefaults();
    const std::string text = exam
        ? "These settings have the option 'Allow to open preferences window on client' disabled. Are you sure you want "
          "to apply this? Otherwise you can override this option for the current session."
        : "Local client settings have the option 'Allow to open preferences window on client' disabled, which will "
          "prevent opening the preferences window even when you restart QVT. Are you sure you want to apply this? "
          "Otherwise you can reset this option.";
    return runAlert("Opening Preferences Disabled", text, { exam ? "Override" : "Reset", "Apply Anyways", "Cancel" },
        static_cast<int>(AlertStyle::Critical));
}

PreferencesController::Answer PreferencesController::askToApplySettingsAlert()
{
    const std::string text = usingPrivateDefaults()
        ? "You edited settings. Do you want to apply them or continue using previous settings?"
        : "You edited settings. Do you want to apply them or continue using previous settings (current settings will "
          "be discarded)?";
    Answer answer = runAlert("Apply Edited Settings?", text, { "Don't Apply", "Apply", "Cancel" },
        static_cast<int>(AlertStyle::Warning));
    if (answer == Answer::First) {
        // The edits are discarded: the settings from before editing come back.
        releasePreferencesWindow();
        if (settingsBeforeEditing_)
            settingsBeforeEditing_->restoreSettings();
        initPreferencesWindow();
    }
    return answer;
}

void PreferencesController::presentError(const Error& error)
{
    Alert alert = qvtController_.newAlert();
    DialogService::describeError(alert, error);
    alert.alertStyle = AlertStyle::Critical;
    qvtController_.runModalAlert(alert, preferencesWindow(), [this, window = alert.window](ModalResponse) {
        qvtController_.removeAlertWindow(window);
        keepWindowInFront();
    });
}

void PreferencesController::beginPaneAlert(const std::string& message, const std::string& informative)
{
    Alert alert = qvtController_.newAlert();
    alert.messageText = message;
    alert.informativeText = informative;
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Critical;
    qvtController_.runModalAlert(alert, preferencesWindow(), [this, window = alert.window](ModalResponse) {
        qvtController_.removeAlertWindow(window);
        keepWindowInFront();
    });
}

std::optional<std::string> PreferencesController::chooseFolder()
{
    FileDialog dialog;
    dialog.kind = FileDialogKind::ChooseFolder;
    dialog.title = "Select";
    dialog.parent = preferencesWindow();
    return windowSystem_.runFileDialog(dialog, windowController_->window());
}

bool PreferencesController::preferencesWindowIsVisible() const
{
    const Window* window = windowController_->window();
    return window && window->isVisible();
}

}
