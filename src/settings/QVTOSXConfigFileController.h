#pragma once

#include "platform/core/Data.h"
#include "platform/core/NotificationCenter.h"
#include "settings/ApplicationControllerServices.h"
#include "settings/QVTConfigFileManager.h"
#include "settings/QVTConfigUIDelegate.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// Posted (this controller as sender) after the client settings file was
// read, whatever the outcome: the application controller restarts.
inline constexpr std::string_view kRequestRestartNotification = "requestRestartNotification";

// The desktop settings-file reader and writer: a QVTConfigFileManager that is
// its own delegate and asks through the application controller's password
// dialog and alert registry (ApplicationControllerServices), tells the
// preferences window about settings it stored and their credentials, and
// finds the client settings file.
//
// The client settings file "QVTClientSettings.qvt" presets a client: the
// machine's one in the local config folder (Paths::localConfigFolder(),
// /etc/lorvane) wins over the user's one in the user config folder. It is
// read once at start-up (reconfigureClientWithQvtClientSettings) and stored as
// client settings. The user's file is removed once its settings were stored;
// one that could not be stored stays, to be tried again at the next start.
//
// Threads: main thread only. Created by the application controller, the
// preferences window and the browser, each with the application controller,
// which must outlive it, as must the notification centre. A sheet still open
// when the controller goes (the "QVT Re-Configured" alert, the sheet of
// saveSettingsUnencrypted) is answered into nothing.
class QVTOSXConfigFileController final : public QVTConfigFileManager, public QVTConfigUIDelegate {
public:
    static constexpr std::string_view kClientSettingsFileName = "QVTClientSettings.qvt";
    // The name the preferences window proposes for saved client settings,
    // also looked for (after the exact name).
    static constexpr std::string_view kClientSettingsFileNameAsSaved = "QvtClientSettings.qvt";

    explicit QVTOSXConfigFileController(
        ApplicationControllerServices& qvtController, NotificationCenter& center = NotificationCenter::defaultCenter());
    ~QVTOSXConfigFileController() override;

    ApplicationControllerServices& qvtController() const { return qvtController_; }

    // Prompts: the application controller's password dialog, without a
    // parent window; the two-argument form with the title "Loading Settings".
    void promptPasswordWithMessageText(const std::string& messageText, PasswordCallback callback) override;
    void promptPasswordWithMessageText(
        const std::string& messageText, const std::string& title, PasswordCallback callback) override;
    void promptPasswordForHashedPassword(const std::string& hashedPassword, const std::string& messageText,
        const std::string& title, int64_t attempts, HashedPasswordCallback callback,
        CompletionHandler completionHandler) override;
    // The reader's own form (five attempts, then the handler) stays callable.
    using QVTConfigFileManager::promptPasswordForHashedPassword;
    std::optional<SecureString> promptPasswordWithMessageTextModal(
        const std::string& messageText, const std::string& title) override;

    // Alerts on the main browser window: one "OK" button, critical style.
    void showAlertWithTitle(const std::string& title, const std::string& text) override;
    void showAlertWrongPassword() override;
    void showAlertCorruptedSettings() override;
    void showAlertWithError(const Error& error) override;
    void presentErrorAlert(const Error& error) override;

    // Asks whether settings may be written without protection: true only
    // when the user chose "Save unencrypted". "OK" posts
    // kSwitchToConfigFilePaneNotification. While assessment mode is or was
    // active the question is a sheet on the preferences window without that
    // choice, and the answer is no.
    [[nodiscard]] bool saveSettingsUnencrypted() override;

    void willReconfigureTemporary() override;
    void didReconfigureTemporaryForEditing(
        bool forEditing, const QVTConfigFileCredentials& qvtFileCredentials) override;
    void willReconfigurePermanently() override;
    void didReconfigurePermanentlyForceConfiguringClient(bool forceConfiguringClient,
        const QVTConfigFileCredentials& qvtFileCredentials, bool showReconfiguredAlert,
        StoreCallback callback) override;

    // The bytes of the client settings file: the one in /etc/lorvane, else
    // the user's. Nullopt when neither is there, or, with `error` set (the
    // system's reason in it), when the first one there cannot be read: an
    // unreadable file of the administrator's never lets the user's through.
    std::optional<Data> getQVTClientSettings(Error* error) override;
    void reconfigureClientWithQvtClientSettingsCallback(const Error* error) override;

private:
    void didReconfigurePermanentlyWithQVTFileCredentials(
        const QVTConfigFileCredentials& qvtFileCredentials, StoreCallback callback);
    // Hands the credentials to the preferences window when the file was opened
    // for editing or the new settings allow the preferences window.
    void handOverCredentials(bool forEditing, const QVTConfigFileCredentials& qvtFileCredentials);
    std::optional<SecureString> runPasswordDialog(const std::string& messageText, const std::string& title);
    std::optional<Data> getQVTClientSettingsFromFolder(const std::string& folder, std::string* path, Error* error);

    ApplicationControllerServices& qvtController_;
    NotificationCenter& notificationCenter_;
    // The user's client settings file that was read, removed once stored.
    std::optional<std::string> userClientSettingsFile_;
    // Sheet completions hold it weakly, to learn that the controller is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
