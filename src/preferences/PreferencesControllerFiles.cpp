// The settings-file actions: open, save, save as, revert, duplicate and
// configure the client.

#include "preferences/PreferencesController.h"

#include "browser/QVTURLFilter.h"
#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/AtomicFileWriter.h"
#include "platform/core/Files.h"
#include "platform/core/PropertyList.h"
#include "platform/core/Unicode.h"
#include "platform/ui/Alert.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/FileDialog.h"
#include "preferences/MBPreferencesController.h"
#include "preferences/PrefsConfigFileViewController.h"
#include "preferences/PrefsExamViewController.h"
#include "settings/ApplicationControllerServices.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTConfigFileManager.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTOSXConfigFileController.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <cerrno>
#include <cctype>

namespace lorvane {

namespace {

constexpr uint32_t kSettingsFileMode = 0644;

QVTEncryptedUserDefaults& store() { return QVTEncryptedUserDefaults::standardUserDefaults(); }
QVTCryptor& cryptor() { return QVTCryptor::sharedQVTCryptor(); }

bool sameHash(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string stringFromValue(const std::optional<Value>& value)
{
    return value && value->isString() ? value->asString() : std::string();
}

}

std::string PreferencesController::clientAdminHash() const
{
    // Read without leaving the store in client mode.
    return stringFromValue(store().persistedSecureObjectForKey(prefixKey("hashedAdminPassword")));
}

std::string PreferencesController::editedAdminHash() const
{
    return store().secureStringForKey(prefixKey("hashedAdminPassword")).value_or("");
}

bool PreferencesController::allowPreferencesWindow() const
{
    return store().secureBoolForKey(prefixKey("allowPreferencesWindow"));
}

void PreferencesController::setAllowPreferencesWindow()
{
    store().setSecureBool(true, prefixKey("allowPreferencesWindow"));
}

bool PreferencesController::saveFirstPrologue()
{
    if (!hasUnsavedChanges())
        return true;
    switch (unsavedSettingsAlert(
        "Current settings have unsaved changes. If you don't save those first, you will loose them.")) {
    case Answer::First:
        return savePrefsAs(false, false);
    case Answer::Second:
        return true;
    case Answer::Other:
        return false;
    }
    return false;
}

void PreferencesController::askForClientAdminPassword(const std::string& title, std::function<void(bool)> completion)
{
    const std::string clientHash = clientAdminHash();
    // A client without administrator password asks for none.
    if (clientHash.empty() || sameHash(clientHash, editedAdminHash())) {
        completion(true);
        return;
    }
    configFileController().promptPasswordForHashedPassword(
        clientHash, "Enter the QVT administrator password used in client settings:", title, std::move(completion));
}

// Opening --------------------------------------------------------------------

void PreferencesController::openQVTPrefs()
{
    if (!passwordsConfirmedAndSaved())
        return;
    if (usingPrivateDefaults() && !saveFirstPrologue())
        return;
    FileDialog dialog;
    dialog.kind = FileDialogKind::Open;
    dialog.title = "Open";
    dialog.allowedSuffixes = { "qvt" };
    dialog.parent = preferencesWindow();
    if (FileDialogResult path = dialogs_.runFileDialog(dialog))
        openFile(*path);
}

void PreferencesController::openQVTPrefsAtURL(const std::string& path)
{
    if (preferencesAreOpen()) {
        if (!passwordsConfirmedAndSaved())
            return;
        if (usingPrivateDefaults() && !saveFirstPrologue())
            return;
    }
    openFile(path);
}

void PreferencesController::openFile(const std::string& path)
{
    Error error;
    std::optional<Data> data = files::readFile(path, kMaximumSettingsFileLength, &error);
    if (!data) {
        if (error.domain == kFileErrorDomain && error.code == EFBIG)
            error = QVTConfigFileManager::tooLargeError();
        presentError(error);
        return;
    }
    if (data->empty()) {
        (void)runAlert("Opening Settings Failed", "Loaded settings are empty and cannot be used.", { "OK" },
            static_cast<int>(AlertStyle::Critical));
        return;
    }
    releasePreferencesWindow();
    currentQVTFileURL_ = path;
    QVTOSXConfigFileController& reader = configFileController();
    if (credentialsFile_ != path) {
        // Another file's secret is never tried on this one.
        forgetCredentials();
    }
    reader.setCurrentConfigPassword(currentConfigPassword_);
    reader.setCurrentConfigPasswordIsHash(currentConfigPasswordIsHash_);
    reader.setCurrentConfigKeyHash(currentConfigFileKeyHash_);
    reader.storeNewQVTSettings(
        *data, /*forEditing=*/true, [this](const Error* error) { openingQVTPrefsSucessfull(error); });
}

void PreferencesController::openingQVTPrefsSucessfull(const Error* error)
{
    if (error) {
        // The previous settings and settings file stay (a failed read stores
        // nothing), shown again as they were.
        presentError(*error);
        initPreferencesWindow();
        reopenPreferencesWindow();
        return;
    }
    credentialsFile_ = currentQVTFileURL_;
    // The reader handed over the password (or hash) that opened the file.
    editedFileProtected_ = !currentConfigPassword_.empty();
    MyGlobals::sharedMyGlobals().setCurrentConfigURL(currentQVTFileURL_);
    (void)cryptor().updateEncryptedUserDefaults(true, false);
    markSaved();
    initPreferencesWindow();
    reopenPreferencesWindow();
}

// Saving ---------------------------------------------------------------------

bool PreferencesController::writeFile(const std::string& path, const Data& data)
{
    Error error;
    if (AtomicFileWriter::writeFile(path, data, kSettingsFileMode, &error))
        return true;
    DDLogError("Saving settings to %s failed: %s", path.c_str(), error.summary().c_str());
    // The system's reason tells the administrator what to mend: no space
    // left, no permission, a read-only file system.
    (void)runAlert("Saving Settings Failed", error.descriptionWithSystemReason(), { "OK" },
        static_cast<int>(AlertStyle::Critical));
    return false;
}

bool PreferencesController::agreesToDropSettingsPassword(int64_t purpose)
{
    // A file for configuring clients without a password configures any
    // client: the administrator who opened it protected is asked first.
    if (purpose != 1 || !editedFileProtected_ || !configFileVC_ || !configFileVC_->hasNoCredentials())
        return true;
    const Answer answer = runAlert("No Settings Password",
        "The settings file you opened is protected by a settings password, but no settings password is entered "
        "now. Saved like this, the file configures any client without asking for a password.",
        { "Cancel", "Save Without Password" }, static_cast<int>(AlertStyle::Warning));
    if (answer == Answer::Second)
        return true;
    windowController_->changeToModuleWithIdentifier("ConfigFilePane");
    return false;
}

bool PreferencesController::savePrefsAs(bool saveAs, bool update)
{
    if (!passwordsConfirmedAndSaved())
        return false;
    const bool exam = usingPrivateDefaults();
    const int64_t purpose = configFileVC_ ? configFileVC_->getSelectedConfigPurpose()
                                          : store().secureIntegerForKey(prefixKey("qvtConfigPurpose"));
    if (!agreesToDropSettingsPassword(purpose))
        return false;
    const QVTEncapsulatedSettings snapshot = QVTEncapsulatedSettings::initWithCurrentSettings();

    // A text a settings file cannot hold would leave a file that no reader
    // opens: nothing is written then.
    if (std::optional<plist::TextXmlCannotHold> text
        = plist::findTextXmlCannotHold(Value(store().dictionaryRepresentationQVT()))) {
        (void)runAlert("Saving Settings Failed",
            "The setting " + text->path + " holds " + text->reason + ", which a settings file cannot hold.", { "OK" },
            static_cast<int>(AlertStyle::Critical));
        return false;
    }

    // The legacy rule lists are written from the rules; a rule that does not
    // compile stops the save, so no file contradicts itself.
    if (std::optional<Error> ruleError = QVTURLFilter::sharedQVTURLFilter().updateFilterRulesQvtRules(true)) {
        snapshot.restoreSettings();
        (void)runAlert("Saving Settings Failed", ruleError->localizedDescription, { "OK" },
            static_cast<int>(AlertStyle::Critical));
        return false;
    }

    std::optional<std::string> target;
    if (exam) {
        // Both keys describe what is written: the configuration key is made
        // again once the new exam-key salt is in the settings.
        store().setSecureObject(std::nullopt, kConfigKeyKey);
        (void)cryptor().updateEncryptedUserDefaults(true, true);
        store().setSecureObject(std::nullopt, kConfigKeyKey);
        cryptor().updateConfigKey();
        target = MyGlobals::sharedMyGlobals().currentConfigURL();
    } else {
        (void)cryptor().updateEncryptedUserDefaults(true, false);
    }

    if (!configFileVC_) {
        snapshot.restoreSettings();
        return false;
    }
    std::optional<Data> data = configFileVC_->encryptQVTSettingsWithSelectedCredentials();
    if (!data) {
        snapshot.restoreSettings();
        return false;
    }
    // No file is written that the reader would refuse.
    static_assert(kMaximumSettingsFileLength == 16 * 1024 * 1024, "the text names the limit");
    if (data->size() > kMaximumSettingsFileLength) {
        snapshot.restoreSettings();
        (void)runAlert("Saving Settings Failed",
            "The settings file would be larger than 16 MiB, the most a settings file may hold.", { "OK" },
            static_cast<int>(AlertStyle::Critical));
        return false;
    }

    // A target without a folder (client settings, a duplicate never written)
    // is asked for: nothing is written silently into an unknown place or over
    // a file of the same name.
    const bool haveFolder = target && target->starts_with('/') && !unsavedDuplicate_;
    if (!saveAs && haveFolder) {
        if (!writeFile(*target, *data)) {
            snapshot.restoreSettings();
            return false;
        }
        if (update)
            setCurrentConfigURL(*target);
    } else {
        // The folder of the file edited, else the Documents folder.
        FileDialog dialog;
        dialog.kind = FileDialogKind::Save;
        dialog.title = "Save";
        dialog.startFolder = target && target->starts_with('/') ? files::folderOf(*target) : FileDialog::documentsFolder();
        dialog.name = target ? files::fileNameOf(*target) : std::string(kClientSettingsFileName);
        dialog.allowedSuffixes = { "qvt" };
        dialog.parent = preferencesWindow();
        FileDialogResult chosen = dialogs_.runFileDialog(dialog);
        if (!chosen || !writeFile(*chosen, *data)) {
            snapshot.restoreSettings();
            return false;
        }
        target = chosen;
        if (exam && update)
            setCurrentConfigURL(*chosen);
        if (update) {
            if (purpose == 0)
                (void)runAlert("Settings for Starting Exam",
                    "Settings have been saved, use this file to start an exam with QVT.", { "OK" },
                    static_cast<int>(AlertStyle::Warning));
            else
                (void)runAlert("Settings for Configuring Client",
                    "Settings have been saved, use this file to configure a QVT client permanently.", { "OK" },
                    static_cast<int>(AlertStyle::Warning));
        }
    }
    if (exam) {
        markSaved();
        editedFileProtected_ = !configFileVC_->hasNoCredentials();
    }
    if (examVC_)
        examVC_->displayUpdatedKeys();

    if (!exam && saveAs) {
        if (runAlert("Edit Saved Settings?", "Do you want to continue editing the saved settings file?",
                { "Edit File", "Cancel" }, static_cast<int>(AlertStyle::Warning))
            == Answer::First) {
            releasePreferencesWindow();
            Value::Dictionary settings = store().dictionaryRepresentationQVT();
            store().setUserDefaultsPrivate(true);
            configFileController().storeIntoUserDefaults(settings);
            // The keys are those of the file just written.
            (void)cryptor().updateEncryptedUserDefaults(true, false);
            setCurrentConfigURL(*target);
            markSaved();
            initPreferencesWindow();
            reopenPreferencesWindow();
        }
    }
    return true;
}

// Reverting ------------------------------------------------------------------

void PreferencesController::revertToDefaultSettings()
{
    if (!passwordsConfirmedAndSaved() || !saveFirstPrologue())
        return;
    const bool exam = usingPrivateDefaults();
    if (!exam)
        MyGlobals::sharedMyGlobals().setCurrentConfigURL(std::nullopt);
    forgetCredentials();
    if (configFileVC_) {
        configFileVC_->resetSettingsPasswordFields();
        configFileVC_->resetSettingsIdentity();
    }
    releasePreferencesWindow();
    configFileController().storeIntoUserDefaults({});
    if (exam)
        store().setSecureInteger(0, prefixKey("qvtConfigPurpose"));
    (void)cryptor().updateEncryptedUserDefaults(true, true);
    markSaved();
    // Client settings are rebuilt too: no pane shows a password that is gone.
    initPreferencesWindow();
    reopenPreferencesWindow();
}

void PreferencesController::revertToLocalClientSettings()
{
    if (!passwordsConfirmedAndSaved() || !saveFirstPrologue())
        return;
    askForClientAdminPassword("Revert to Client Settings", [this](bool confirmed) {
        if (!confirmed)
            return;
        releasePreferencesWindow();
        store().setUserDefaultsPrivate(false);
        Value::Dictionary settings = store().dictionaryRepresentationQVT();
        forgetCredentials();
        configFileController().storeIntoUserDefaults(settings);
        (void)cryptor().updateEncryptedUserDefaults(true, false);
        MyGlobals::sharedMyGlobals().setCurrentConfigURL(std::nullopt);
        markSaved();
        initPreferencesWindow();
        reopenPreferencesWindow();
    });
}

void PreferencesController::revertToLastSaved()
{
    if (!passwordsConfirmedAndSaved() || !saveFirstPrologue())
        return;
    if (!usingPrivateDefaults()) {
        if (!revertToLastSavedAvailable()) {
            DDLogInfo("Nothing to revert to: the settings before editing were not client settings");
            return;
        }
        releasePreferencesWindow();
        settingsBeforeEditing_->restoreSettings();
        markSaved();
        initPreferencesWindow();
        reopenPreferencesWindow();
        return;
    }
    const std::optional<std::string> url = MyGlobals::sharedMyGlobals().currentConfigURL();
    if (!url || !revertToLastSavedAvailable()) {
        DDLogInfo("Nothing to revert to: the settings were never saved");
        return;
    }
    openFile(*url);
}

// Duplicate and configure ----------------------------------------------------

std::string PreferencesController::duplicateName(const std::string& name)
{
    if (name.empty())
        return "untitled";
    static constexpr std::string_view kCopy = " copy";
    const size_t found = name.rfind(kCopy);
    if (found == std::string::npos)
        return name + std::string(kCopy);
    const size_t after = found + kCopy.size();
    if (after == name.size())
        return name + " 1";
    // The number after " copy" and its separator.
    const std::string rest = name.substr(after + 1);
    int64_t number = 0;
    size_t i = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])) && number < 1'000'000'000)
        number = number * 10 + (rest[i++] - '0');
    if (number == 0)
        return name + std::string(kCopy);
    return name.substr(0, after + 1) + std::to_string(number + 1);
}

void PreferencesController::editDuplicate()
{
    if (!passwordsConfirmedAndSaved())
        return;
    if (usingPrivateDefaults()) {
        if (!saveFirstPrologue())
            return;
        releasePreferencesWindow();
        const std::string url = MyGlobals::sharedMyGlobals().currentConfigURL().value_or("");
        std::string fileName = url.empty() ? std::string() : files::fileNameOf(url);
        std::string extension = "qvt";
        std::string name = fileName;
        if (const size_t dot = fileName.rfind('.'); dot != std::string::npos && dot > 0) {
            name = fileName.substr(0, dot);
            extension = fileName.substr(dot + 1);
        }
        const std::string folder = url.starts_with('/') ? files::folderOf(url) : std::string();
        const std::string copy = duplicateName(name) + "." + extension;
        MyGlobals::sharedMyGlobals().setCurrentConfigURL(folder.empty() ? copy : folder + "/" + copy);
    } else {
        releasePreferencesWindow();
        MyGlobals::sharedMyGlobals().setCurrentConfigURL(std::string(kClientSettingsFileName));
        Value::Dictionary settings = store().dictionaryRepresentationQVT();
        store().setUserDefaultsPrivate(true);
        configFileController().storeIntoUserDefaults(settings);
    }
    // Nothing is written: the copy is unsaved until its first save asks where.
    savedSettings_.reset();
    unsavedDuplicate_ = true;
    initPreferencesWindow();
    reopenPreferencesWindow();
}

void PreferencesController::configureClient()
{
    if (!usingPrivateDefaults()) {
        DDLogInfo("The client settings are edited already: nothing to configure");
        return;
    }
    if (!passwordsConfirmedAndSaved())
        return;
    if (!allowPreferencesWindow()) {
        store().setUserDefaultsPrivate(false);
        const Answer answer = alertForDisabledPreferences();
        store().setUserDefaultsPrivate(true);
        if (answer == Answer::Other)
            return;
        if (answer == Answer::First)
            setAllowPreferencesWindow();
    }
    askForClientAdminPassword("Configure Client", [this](bool confirmed) {
        if (!confirmed)
            return;
        Value::Dictionary settings = store().dictionaryRepresentationQVT();
        releasePreferencesWindow();
        store().setUserDefaultsPrivate(false);
        configFileController().storeIntoUserDefaults(settings);
        (void)cryptor().updateEncryptedUserDefaults(true, false);
        MyGlobals::sharedMyGlobals().setCurrentConfigURL(std::nullopt);
        markSaved();
        initPreferencesWindow();
        reopenPreferencesWindow();
    });
}

}
