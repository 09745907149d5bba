#include "settings/QVTOSXConfigFileController.h"

#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/Files.h"
#include "platform/core/Paths.h"
#include "platform/ui/PasswordDialog.h"
#include "settings/PreferencesWindowServices.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTEncryptedUserDefaults.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace lorvane {

namespace {

constexpr std::string_view kAllowPreferencesWindowKey = "org_tarnwick_QVT_allowPreferencesWindow";

bool allowsPreferencesWindow()
{
    return QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(kAllowPreferencesWindowKey);
}

}

QVTOSXConfigFileController::QVTOSXConfigFileController(
    ApplicationControllerServices& qvtController, NotificationCenter& center)
    : qvtController_(qvtController)
    , notificationCenter_(center)
{
    setDelegate(this);
}

QVTOSXConfigFileController::~QVTOSXConfigFileController() = default;

// Prompts ----------------------------------------------------------------------------------------

std::optional<SecureString> QVTOSXConfigFileController::runPasswordDialog(
    const std::string& messageText, const std::string& title)
{
    const int64_t returnCode = qvtController_.showEnterPasswordDialog(messageText, WindowHandle(), title);
    if (returnCode != kPasswordDialogOK)
        return std::nullopt;
    return qvtController_.enterPassword();
}

void QVTOSXConfigFileController::promptPasswordWithMessageText(
    const std::string& messageText, PasswordCallback callback)
{
    promptPasswordWithMessageText(messageText, "Loading Settings", std::move(callback));
}

void QVTOSXConfigFileController::promptPasswordWithMessageText(
    const std::string& messageText, const std::string& title, PasswordCallback callback)
{
    std::optional<SecureString> password = runPasswordDialog(messageText, title);
    callback(std::move(password));
}

void QVTOSXConfigFileController::promptPasswordForHashedPassword(const std::string& hashedPassword,
    const std::string& messageText, const std::string& title, int64_t attempts, HashedPasswordCallback callback,
    CompletionHandler completionHandler)
{
    std::optional<SecureString> password = runPasswordDialog(messageText, title);
    callback(std::move(password), hashedPassword, messageText, title, attempts, std::move(completionHandler));
}

std::optional<SecureString> QVTOSXConfigFileController::promptPasswordWithMessageTextModal(
    const std::string& messageText, const std::string& title)
{
    return runPasswordDialog(messageText, title);
}

// Alerts -----------------------------------------------------------------------------------------------

void QVTOSXConfigFileController::showAlertWithTitle(const std::string& title, const std::string& text)
{
    Alert alert = qvtController_.newAlert();
    alert.messageText = title;
    alert.informativeText = text;
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Critical;
    // The registry must learn that the alert is gone, or the program would
    // go on believing that an alert is open.
    ApplicationControllerServices& controller = qvtController_;
    const WindowHandle alertWindow = alert.window;
    controller.runModalAlert(alert, controller.browserController().mainBrowserWindow(),
        [&controller, alertWindow](ModalResponse) { controller.removeAlertWindow(alertWindow); });
}

void QVTOSXConfigFileController::showAlertWrongPassword()
{
    showAlertWithTitle("Cannot Decrypt Settings",
        "You either entered the wrong password or these settings were saved with an incompatible QVT version.");
}

void QVTOSXConfigFileController::showAlertCorruptedSettings()
{
    showAlertWithTitle("Opening New Settings Failed!",
        "These settings cannot be used. They may have been created by an incompatible version of QVT or are "
        "corrupted.");
}

void QVTOSXConfigFileController::showAlertWithError(const Error& error) { presentErrorAlert(error); }

void QVTOSXConfigFileController::presentErrorAlert(const Error& error)
{
    qvtController_.presentError(error, qvtController_.browserController().mainBrowserWindow());
}

bool QVTOSXConfigFileController::saveSettingsUnencrypted()
{
    Alert alert = qvtController_.newAlert();
    alert.messageText = "No Encryption Credentials Chosen";
    alert.informativeText = "You should either enter a password or choose a cryptographic identity to encrypt the "
                            "QVT settings file.\n\nYou can save an unencrypted settings file, but this is not "
                            "recommended for use in exams.";
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Warning;
    const bool assessmentMode = qvtController_.isAACEnabled() || qvtController_.wasAACEnabled();
    if (!assessmentMode)
        alert.addButtonWithTitle("Save unencrypted");

    // In assessment mode the alert is a sheet whose answer comes later; the
    // settings are then not saved unprotected.
    std::optional<bool> saveUnencrypted;
    ApplicationControllerServices& controller = qvtController_;
    NotificationCenter& center = notificationCenter_;
    const WindowHandle alertWindow = alert.window;
    const void* sender = this;
    controller.runModalAlert(alert, controller.preferencesController().preferencesWindow(),
        [&controller, &center, alertWindow, sender, alive = std::weak_ptr<bool>(alive_), &saveUnencrypted,
            assessmentMode](ModalResponse response) {
            controller.removeAlertWindow(alertWindow);
            if (alive.expired())
                return;
            if (response == kAlertFirstButtonReturn)
                center.post(kSwitchToConfigFilePaneNotification, {}, sender);
            // A sheet answers after this function returned: the flag is gone.
            if (!assessmentMode)
                saveUnencrypted = response == kAlertSecondButtonReturn;
        });
    if (assessmentMode) {
        DDLogWarn("Settings are not saved unprotected while assessment mode is or was active");
        return false;
    }
    return saveUnencrypted.value_or(false);
}

// Storing ------------------------------------------------------------------------------------------------

void QVTOSXConfigFileController::willReconfigureTemporary()
{
    qvtController_.preferencesController().releasePreferencesWindow();
}

void QVTOSXConfigFileController::willReconfigurePermanently() { }

void QVTOSXConfigFileController::handOverCredentials(
    bool forEditing, const QVTConfigFileCredentials& qvtFileCredentials)
{
    if (!forEditing && !allowsPreferencesWindow())
        return;
    PreferencesWindowServices& preferences = qvtController_.preferencesController();
    preferences.setCurrentConfigPassword(qvtFileCredentials.password);
    preferences.setCurrentConfigPasswordIsHash(qvtFileCredentials.passwordIsHash);
    preferences.setCurrentConfigFileKeyHash(qvtFileCredentials.publicKeyHash);
}

void QVTOSXConfigFileController::didReconfigureTemporaryForEditing(
    bool forEditing, const QVTConfigFileCredentials& qvtFileCredentials)
{
    handOverCredentials(forEditing, qvtFileCredentials);
    (void)QVTCryptor::sharedQVTCryptor().updateEncryptedUserDefaults(/*updateUserDefaults=*/true, /*updateSalt=*/false);
    PreferencesWindowServices& preferences = qvtController_.preferencesController();
    if (!preferences.preferencesAreOpen() && !qvtController_.alternateKeyPressed())
        preferences.initPreferencesWindow();
}

void QVTOSXConfigFileController::didReconfigurePermanentlyForceConfiguringClient(bool forceConfiguringClient,
    const QVTConfigFileCredentials& qvtFileCredentials, bool showReconfiguredAlert, StoreCallback callback)
{
    if (forceConfiguringClient || !showReconfiguredAlert) {
        didReconfigurePermanentlyWithQVTFileCredentials(qvtFileCredentials, std::move(callback));
        return;
    }
    if (!MyGlobals::sharedMyGlobals().finishedInitializing()) {
        MyGlobals::sharedMyGlobals().setReconfiguredWhileStarting(true);
        didReconfigurePermanentlyWithQVTFileCredentials(qvtFileCredentials, std::move(callback));
        return;
    }
    Alert alert = qvtController_.newAlert();
    alert.messageText = "QVT Re-Configured";
    alert.informativeText = "New settings have been saved, they will also be used when you start QVT next time "
                            "again. Do you want to start working with QVT or quit for now?";
    alert.addButtonWithTitle("Continue");
    alert.addButtonWithTitle("Quit");
    const WindowHandle alertWindow = alert.window;
    ApplicationControllerServices& controller = qvtController_;
    controller.runModalAlert(alert, controller.browserController().mainBrowserWindow(),
        [this, &controller, alive = std::weak_ptr<bool>(alive_), alertWindow, credentials = qvtFileCredentials,
            callback = std::move(callback)](ModalResponse response) mutable {
            controller.removeAlertWindow(alertWindow);
            if (response == kAlertSecondButtonReturn) {
                // The program ends; the read is never called back.
                DDLogInfo("Quitting after the client was re-configured");
                controller.setQuittingMyself(true);
                controller.terminate();
                return;
            }
            if (!alive.expired())
                didReconfigurePermanentlyWithQVTFileCredentials(credentials, std::move(callback));
        });
}

void QVTOSXConfigFileController::didReconfigurePermanentlyWithQVTFileCredentials(
    const QVTConfigFileCredentials& qvtFileCredentials, StoreCallback callback)
{
    handOverCredentials(/*forEditing=*/false, qvtFileCredentials);
    (void)QVTCryptor::sharedQVTCryptor().updateEncryptedUserDefaults(/*updateUserDefaults=*/true, /*updateSalt=*/false);
    qvtController_.preferencesController().initPreferencesWindow();
    callback(nullptr);
}

// Client settings file -----------------------------------------------------------------------------------------

std::optional<Data> QVTOSXConfigFileController::getQVTClientSettingsFromFolder(
    const std::string& folder, std::string* path, Error* error)
{
    // The exact name first, then the name saved client settings get.
    for (std::string_view name : { kClientSettingsFileName, kClientSettingsFileNameAsSaved }) {
        *path = folder + "/" + std::string(name);
        Error readError;
        // A file larger than a settings file may be is no settings file.
        std::optional<Data> contents = files::readFile(*path, kMaximumSettingsFileLength, &readError);
        if (contents) {
            DDLogInfo("Read the client settings file %s", path->c_str());
            return contents;
        }
        if (readError.code == ENOENT)
            continue;
        DDLogError("Could not read the client settings file: %s", readError.summary().c_str());
        const std::string reason = readError.systemReason();
        Error unreadable = Error::make(readError.domain, readError.code, "Client Settings Could Not Be Read",
            "The client settings file " + *path + " could not be read: "
                + (reason.empty() ? readError.localizedDescription : reason + "."),
            "Make the file readable for the users of this computer, or remove it.");
        unreadable.withUnderlying(readError);
        setError(error, std::move(unreadable));
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Data> QVTOSXConfigFileController::getQVTClientSettings(Error* error)
{
    userClientSettingsFile_.reset();
    std::string path;
    Error localError;
    if (std::optional<Data> local = getQVTClientSettingsFromFolder(Paths::localConfigFolder(), &path, &localError))
        return local;
    if (!localError.domain.empty()) {
        setError(error, std::move(localError));
        return std::nullopt;
    }
    std::optional<Data> user = getQVTClientSettingsFromFolder(Paths::userConfigFolder(), &path, error);
    if (user)
        userClientSettingsFile_ = path;
    return user;
}

void QVTOSXConfigFileController::reconfigureClientWithQvtClientSettingsCallback(const Error* error)
{
    std::optional<std::string> userFile = std::exchange(userClientSettingsFile_, std::nullopt);
    if (error) {
        DDLogError("Reconfiguring with client settings failed: %s", error->summary().c_str());
        // The reader tells nobody: whoever set up this computer learns why its
        // client settings file was not taken.
        showAlertWithError(*error);
    } else {
        DDLogInfo("Reconfiguring with client settings was successful");
        // The user's file has done its work once its settings are stored.
        if (userFile) {
            const bool removed = std::remove(userFile->c_str()) == 0;
            const int removeError = errno;
            DDLogInfo("Attempted to remove file %s, result: %s", userFile->c_str(), removed ? "YES" : "NO");
            if (!removed)
                DDLogError("%s",
                    files::makeFileError("Could not remove the client settings file", removeError, *userFile)
                        .summary()
                        .c_str());
        }
    }
    notificationCenter_.post(kRequestRestartNotification, {}, this);
}

}
