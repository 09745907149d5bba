// Settings arriving from files and launch links: whether a file opens now,
// later or not at all, the hand-over to the settings-file reader, and what
// follows its answer; the assessment URL of a launch link.

#include "app/QVTController.h"

#include "app/AboutWindowController.h"
#include "app/BrowserControllerServices.h"
#include "app/PreferencesControllerServices.h"
#include "app/QVTSessionLogging.h"
#include "global/MyGlobals.h"
#include "logging/QVTLogUploader.h"
#include "logging/core/Log.h"
#include "platform/core/Files.h"
#include "platform/core/URL.h"
#include "platform/runtime/ForeignInputLog.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTConfigFileManager.h"
#include "settings/QVTFileDecryptor.h"
#include "settings/QVTOSXConfigFileController.h"

#include <algorithm>
#include <cctype>

namespace lorvane {

namespace {

// The path of a file the system names: a "file:" URL decoded, anything else
// (a path with blanks, "%", "#" or any letters) as it is.
std::string pathOfFileName(const std::string& fileName)
{
    if (fileName.rfind("file:", 0) == 0) {
        if (std::optional<URL> url = URL::parse(fileName); url && !url->path().empty())
            return url->path();
    }
    return fileName;
}

}

bool QVTController::applicationOpenFile(const std::string& fileName)
{
    std::string path = pathOfFileName(fileName);
    DDLogInfo("%s file URL: %s", __func__, ForeignInputLog::excerpt(path).c_str());
    if (openingSettings_)
        return true;
    openingSettings_ = true;
    if (startingUp_ && !alternateKeyPressed_ && !preferencesController().preferencesAreOpen()) {
        DDLogInfo("%s Delay opening file %s while starting up.", __func__, ForeignInputLog::excerpt(path).c_str());
        openingSettingsFileURL_ = path;
        return true;
    }
    openFile(path);
    return true;
}

void QVTController::openFile(const std::string& path)
{
    DDLogDebug("%s Open file: %s", __func__, ForeignInputLog::excerpt(path).c_str());
    DDLogInfo("Open file event: Loading .qvt settings file with URL %s", ForeignInputLog::excerpt(path).c_str());
    platform_.application.activateIgnoringOtherApps();
    alternateKeyPressed_ = alternateKeyCheck();

    if (preferencesController().preferencesAreOpen()) {
        preferencesController().openQVTPrefsAtURL(path);
        openingSettings_ = false;
        return;
    }
    if (!modalAlertWindows_.empty()) {
        DDLogError("%zu Modal window(s) displayed, aborting before opening new settings.", modalAlertWindows_.size());
        openingSettings_ = false;
        return;
    }
    if (QVTEncryptedUserDefaults::standardUserDefaults().userDefaultsPrivate()) {
        DDLogWarn("An exam is running: settings file %s refused", ForeignInputLog::excerpt(path).c_str());
        Alert alert = newAlert();
        alert.messageText = "Loading New QVT Settings Not Allowed!";
        alert.informativeText = "QVT is already running in exam mode and it is not allowed to interrupt this by "
                                "starting another exam. Finish the exam and quit QVT before starting another exam.";
        alert.addButtonWithTitle("OK");
        alert.alertStyle = AlertStyle::Critical;
        runModalAlert(alert, browserController().mainBrowserWindow(),
            [this, alive = std::weak_ptr<bool>(alive_)](ModalResponse) {
                if (alive.lock())
                    openingSettings_ = false;
            });
        return;
    }
    if (alternateKeyPressed_) {
        DDLogInfo("Option/alt key being held while QVT is started, will open Preferences window.");
        if (aboutWindowController().isDisplayed()) {
            DDLogInfo("%s About QVT window is visible, attempting to close it.", __func__);
            closeAboutWindow();
        }
        preferencesController().openQVTPrefsAtURL(path);
        return;
    }
    Error readError;
    std::optional<Data> data = files::readFile(path, kMaximumSettingsFileLength, &readError);
    if (!data) {
        // The reader would only see no data and report a misleading failure:
        // the error names the file and the system's reason why it could not
        // be read ("No such file or directory", "Permission denied"), and
        // ends this road as a failed reading does.
        DDLogError("Settings file %s could not be read: %s", ForeignInputLog::excerpt(path).c_str(),
            ForeignInputLog::excerpt(readError.summary()).c_str());
        const std::string reason = readError.systemReason();
        Error error = Error::make(readError.domain, readError.code, "Settings File Could Not Be Read",
            "The settings file " + path + " could not be read: "
                + (reason.empty() ? readError.localizedDescription : reason + "."));
        error.withUnderlying(readError);
        storeNewQVTSettingsSuccessful(&error);
        return;
    }
    MyGlobals::sharedMyGlobals().setCurrentConfigURL(path);
    configFileController().storeNewQVTSettings(*data, /*forEditing=*/false,
        [this, alive = std::weak_ptr<bool>(alive_)](const Error* error) {
            if (alive.lock())
                storeNewQVTSettingsSuccessful(error);
        });
}

void QVTController::storeNewQVTSettingsSuccessful(const Error* error)
{
    DDLogDebug("%s, error: %s", __func__, error ? error->summary().c_str() : "(null)");
    if (!error) {
        continueWithStoredSettings();
        return;
    }
    // The reader shows no alert of its own: its error is told here, and a
    // start that cannot open its file ends once it was read: its alert is
    // the quit road's, which a termination signal closes.
    std::optional<QuitRoadModalRun> quitRoad;
    if (startingUp_)
        quitRoad.emplace(quitRoadModalRuns_);
    presentError(*error, browserController().mainBrowserWindow(),
        [this, alive = std::weak_ptr<bool>(alive_), startFailed = startingUp_](ModalResponse) {
            if (!alive.lock())
                return;
            openingSettings_ = false;
            if (!startFailed)
                return;
            DDLogError("QVT was started with a QVT Config File as argument, but decrypting this configuration "
                       "failed: Terminating.");
            setClosingReason("Config file could not be decrypted");
            startFailed_ = true;
            quittingMyself_ = true;
            terminate();
        });
}

void QVTController::didOpenSettings()
{
    DDLogDebug("%s", __func__);
    continueWithStoredSettings();
}

void QVTController::continueWithStoredSettings()
{
    openingSettings_ = false;
    updateAACAvailablility();
    if (startingUp_) {
        // The session logger follows the settings now stored (their log
        // folder and password), as at a restart: an exam's log is keyed
        // with its own password from here on, the start's lines included.
        initializeLogger();
        // The browser was made for the settings found at launch: its session
        // (keys, pinning and embedded certificates of the interception layer,
        // cookies) follows the new ones, as at a restart.
        browserController().resetBrowser();
        // The start goes on with the new settings from the update check: its
        // conditional start runs for them, also when it had begun before.
        conditionalInitAfterProcessesChecked_ = false;
        didFinishLaunchingWithSettings();
        return;
    }
    requestedRestart(Notification { "requestRestartNotification", Value(), this });
}

void QVTController::applicationOpenURLs(const std::vector<std::string>& urls)
{
    DDLogDebug("%s", __func__);
    if (!modalAlertWindows_.empty()) {
        DDLogError("%zu Modal window(s) displayed, aborting before opening new settings.", modalAlertWindows_.size());
        return;
    }
    if (urls.empty())
        return;
    // Settings links go to the browser, which fetches their settings.
    const std::string& first = urls.front();
    const size_t colon = first.find(':');
    if (colon != std::string::npos) {
        std::string scheme = first.substr(0, colon);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (scheme == "qvt" || scheme == "qvts") {
            DDLogInfo("Settings link: %s", ForeignInputLog::excerpt(first).c_str());
            browserController().openConfigFromQVTURL(first);
            return;
        }
    }
    // A launch link. One that cannot be decoded changes nothing: the page to
    // open and the session's identifiers (where its log goes) stay those of
    // the settings or of an earlier link. A decoded one replaces them.
    std::optional<URL> link = URL::parse(urls.front());
    if (!link) {
        DDLogError("The launch link is no URL, it changes nothing");
        return;
    }
    std::optional<std::string> startURL = QVTFileDecryptor().getTestUrl(*link);
    if (!startURL) {
        DDLogError("The launch link cannot be decoded, it changes nothing");
        return;
    }
    assessmentURL_ = std::move(startURL);
    assessmentURLFromLaunchLink_ = true;
    if (std::optional<std::string> newest = sessionLogging().newestLogFilePath())
        QVTLogUploader::writeSessionMetaForLogFile(*newest);
    else
        DDLogWarn("No log file yet: no session meta file written for the launch link");
}

}
