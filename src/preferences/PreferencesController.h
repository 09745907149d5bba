#pragma once

#include "app/PreferencesControllerServices.h"
#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Value.h"
#include "platform/ui/Alert.h"
#include "settings/PreferencesWindowServices.h"
#include "settings/QVTEncapsulatedSettings.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class Application;
class ApplicationControllerServices;
class DialogService;
class MBPreferencesController;
class Pasteboard;
class PrefsAppearanceViewController;
class PrefsApplicationsViewController;
class PrefsBrowserViewController;
class PrefsConfigFileViewController;
class PrefsDownUploadsViewController;
class PrefsExamViewController;
class PrefsGeneralViewController;
class PrefsSecurityViewController;
class PrefsNetworkViewController;
class QVTKeychainManager;
class QVTBrowserController;
class QVTOSXConfigFileController;
class UserDefaults;
class WindowSystem;

// The logic of the preferences window, in which administrators edit settings
// and write settings files: building and releasing the panes of the window
// (MBPreferencesController), the settings-file actions (open, save, save as,
// revert to defaults, to the client settings or to the last saved file, edit
// a duplicate, configure the client), and closing, applying with a restart
// and quitting.
//
// The window edits exam settings (the store's private mode: a settings file
// in memory, named by MyGlobals' currentConfigURL) or the client settings
// (persistent mode, changed directly).
//
// - Every action starts with the password gate (every typed password
//   confirmed, then the General pane's passwords stored) and stops silently
//   when it fails or when the user cancels; every cancel puts the settings
//   back as they were before the action (a snapshot).
// - Unsaved changes are told against the settings as they were last opened,
//   saved or reverted (a duplicate is unsaved until it is saved).
// - A close decision posts exactly one "preferencesClosed" or
//   "preferencesClosedRestartQVT" (a quit posts "preferencesClosed" and then
//   "requestQuitNotification"); rebuilding the window posts nothing.
// - A file that fails to open leaves the previous settings and settings file
//   in place; a save that fails leaves the file on disk and the settings as
//   they were.
//
// Threads: main thread only. Lifetime: borrows the application controller's
// services, the window system, the application, the file panels, the user
// defaults (for the selected pane) and the notification centre, which must
// outlive it.
class PreferencesController final : public PreferencesControllerServices {
public:
    static constexpr std::string_view kPreferencesClosedNotification = "preferencesClosed";
    static constexpr std::string_view kPreferencesClosedRestartNotification = "preferencesClosedRestartQVT";
    static constexpr std::string_view kRequestQuitNotification = "requestQuitNotification";
    static constexpr std::string_view kShowPreferencesWindowNotification = "showPreferencesWindow";
    // The name a save panel proposes for client settings.
    static constexpr std::string_view kClientSettingsFileName = "QvtClientSettings.qvt";

    struct Neighbours {
        ApplicationControllerServices& qvtController;
        WindowSystem& windowSystem;
        Application& application;
        // Its file dialogs.
        DialogService& dialogs;
        // Keeps the last pane shown (null: not kept).
        UserDefaults* userDefaults;
        NotificationCenter& notificationCenter;
        // Where the Exam pane copies the browser exam key to.
        Pasteboard& pasteboard;
    };

    explicit PreferencesController(Neighbours neighbours);
    ~PreferencesController() override;
    PreferencesController(const PreferencesController&) = delete;
    PreferencesController& operator=(const PreferencesController&) = delete;

    // The browser's key cache, dropped whenever the keys may have changed
    // (null: none).
    void setBrowserController(QVTBrowserController* browserController) { browserController_ = browserController; }
    void invalidateCachedKeys();

    // PreferencesWindowServices
    bool preferencesAreOpen() const override;
    void releasePreferencesWindow() override;
    void initPreferencesWindow() override;
    void setCurrentConfigPassword(const SecureString& password) override;
    void setCurrentConfigPasswordIsHash(bool passwordIsHash) override { currentConfigPasswordIsHash_ = passwordIsHash; }
    void setCurrentConfigFileKeyHash(const Data& publicKeyHash) override { currentConfigFileKeyHash_ = publicKeyHash; }
    WindowHandle preferencesWindow() const override;

    // PreferencesControllerServices
    void openPreferencesWindow() override;
    void reopenPreferencesWindow() override;
    void showPreferencesWindow() override;
    // A file opened from outside the window (dropped on it, opened from the
    // desktop): the password gate and the save-first question come first.
    void openQVTPrefsAtURL(const std::string& path) override;
    void quitQVT() override;

    // Settings-file actions.
    void openQVTPrefs();
    void saveQVTPrefs() { (void)savePrefsAs(false, true); }
    void saveQVTPrefsAs() { (void)savePrefsAs(true, true); }
    [[nodiscard]] bool savePrefsAs(bool saveAs, bool update);
    void revertToDefaultSettings();
    void revertToLocalClientSettings();
    void revertToLastSaved();
    void editDuplicate();
    void configureClient();
    // Closing.
    void applyAndRestartQVT();
    void restartQVT();
    // The window's close button.
    void windowShouldClose();
    [[nodiscard]] bool conditionallyClosePreferencesWindowAskToApply(bool ask);
    void closePreferencesWindow();

    [[nodiscard]] bool passwordsConfirmedAndSaved();
    bool settingsChanged() const;
    bool hasUnsavedChanges() const;
    bool usingPrivateDefaults() const;
    bool editingSettingsFile() const;
    bool revertToLastSavedAvailable() const;
    bool refreshingPreferences() const { return refreshingPreferences_; }
    // The name a duplicate of a file named `name` (without extension) gets.
    static std::string duplicateName(const std::string& name);

    QVTOSXConfigFileController& configFileController();
    NotificationCenter& notificationCenter() { return center_; }
    Pasteboard& pasteboard() { return pasteboard_; }
    MBPreferencesController& windowController() { return *windowController_; }
    PrefsGeneralViewController* generalPane() const { return generalVC_.get(); }
    PrefsConfigFileViewController* configFilePane() const { return configFileVC_.get(); }
    PrefsExamViewController* examPane() const { return examVC_.get(); }
    PrefsAppearanceViewController* appearancePane() const { return appearanceVC_.get(); }
    PrefsBrowserViewController* browserPane() const { return browserVC_.get(); }
    PrefsDownUploadsViewController* downUploadsPane() const { return downUploadsVC_.get(); }
    PrefsApplicationsViewController* applicationsPane() const { return applicationsVC_.get(); }
    PrefsSecurityViewController* securityPane() const { return securityVC_.get(); }
    PrefsNetworkViewController* networkPane() const { return networkVC_.get(); }
    // Runs a pane's alert for the preferences window through the application
    // controller's alert registry; `completion` gets the answer.
    void runPaneAlert(const std::string& message, const std::string& informative, std::vector<std::string> buttons,
        AlertStyle style, std::function<void(ModalResponse)> completion);
    // The warning about embedded certificates is shown once per program run.
    bool certOSWarningDisplayed() const { return certOSWarningDisplayed_; }
    void setCertOSWarningDisplayed(bool displayed) { certOSWarningDisplayed_ = displayed; }
    // How the Network pane reaches the key store (default: the user's).
    void setKeychainManagerFactory(std::function<std::unique_ptr<QVTKeychainManager>()> factory)
    {
        keychainManagerFactory_ = std::move(factory);
    }
    // The General pane's confirmations changed: the close button follows.
    void closeButtonStateChanged();

    // For the panes: an alert with one button "OK" on the preferences window
    // that needs no answer, a folder chosen in a dialog on the window (its
    // title "Select"; nullopt when cancelled), and whether the window shows.
    void beginPaneAlert(const std::string& message, const std::string& informative);
    std::optional<std::string> chooseFolder();
    bool preferencesWindowIsVisible() const;

private:
    enum class Answer { First = 0, Second = 1, Other = 2 };

    // Brings the preferences window, when shown, in front with the keyboard.
    void keepWindowInFront();

    // The flows' shared steps.
    // Ends the edits of the window's fields: the panes then hold what was typed.
    void endEditing();
    enum class SettingsPassword { Checked, Ignored };
    // Alerts for each password typed but not confirmed; false when any is.
    [[nodiscard]] bool passwordsConfirmed(SettingsPassword settingsPassword);
    [[nodiscard]] bool saveFirstPrologue();
    void openFile(const std::string& path);
    void openingQVTPrefsSucessfull(const Error* error);
    [[nodiscard]] bool writeFile(const std::string& path, const Data& data);
    // Saving a file for configuring clients without the settings password
    // that protected the file opened: asks first; false when not agreed.
    [[nodiscard]] bool agreesToDropSettingsPassword(int64_t purpose);
    void forgetCredentials();
    void setCurrentConfigURL(std::optional<std::string> path);
    void markSaved();
    void finishClose();
    // Drops every pane (the window's modules first).
    void releasePanes();
    bool allowPreferencesWindow() const;
    void setAllowPreferencesWindow();
    std::string clientAdminHash() const;
    std::string editedAdminHash() const;
    void askForClientAdminPassword(const std::string& title, std::function<void(bool)> completion);

    // Alerts.
    Answer runAlert(const std::string& message, const std::string& informative,
        std::initializer_list<std::string> buttons, int style);
    void alertForUnconfirmedPassword(const std::string& word);
    Answer unsavedSettingsAlert(const std::string& text);
    Answer alertForDisabledPreferences();
    Answer askToApplySettingsAlert();
    void presentError(const Error& error);

    ApplicationControllerServices& qvtController_;
    WindowSystem& windowSystem_;
    Application& application_;
    DialogService& dialogs_;
    NotificationCenter& center_;
    Pasteboard& pasteboard_;
    std::unique_ptr<MBPreferencesController> windowController_;
    std::unique_ptr<QVTOSXConfigFileController> configFileController_;
    QVTBrowserController* browserController_ = nullptr;

    std::unique_ptr<PrefsGeneralViewController> generalVC_;
    std::unique_ptr<PrefsConfigFileViewController> configFileVC_;
    std::unique_ptr<PrefsExamViewController> examVC_;
    std::unique_ptr<PrefsAppearanceViewController> appearanceVC_;
    std::unique_ptr<PrefsBrowserViewController> browserVC_;
    std::unique_ptr<PrefsDownUploadsViewController> downUploadsVC_;
    std::unique_ptr<PrefsApplicationsViewController> applicationsVC_;
    std::unique_ptr<PrefsSecurityViewController> securityVC_;
    std::unique_ptr<PrefsNetworkViewController> networkVC_;

    std::optional<QVTEncapsulatedSettings> settingsBeforeEditing_;
    // The settings as last opened, saved or reverted; none: never saved.
    std::optional<Value::Dictionary> savedSettings_;
    bool restartQVT_ = false;
    bool certOSWarningDisplayed_ = false;
    std::function<std::unique_ptr<QVTKeychainManager>()> keychainManagerFactory_;
    bool refreshingPreferences_ = false;
    // A duplicate (or client settings taken for editing) not yet written:
    // its first save asks where.
    bool unsavedDuplicate_ = false;
    std::optional<std::string> currentQVTFileURL_;
    // The file whose credentials are remembered.
    std::optional<std::string> credentialsFile_;
    // The file last opened was protected by a settings password.
    bool editedFileProtected_ = false;
    SecureString currentConfigPassword_;
    bool currentConfigPasswordIsHash_ = false;
    Data currentConfigFileKeyHash_;
    NotificationCenter::Observation showObservation_;
    NotificationCenter::Observation switchObservation_;
};

// Hands the preferences-window calls of a controller made before the
// preferences controller (the application controller needs them at birth,
// the preferences controller needs the application controller) to it, once
// it is made and named as `target`.
class PreferencesWindowForwarder final : public PreferencesWindowServices {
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

}
