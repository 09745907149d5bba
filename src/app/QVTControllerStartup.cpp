// The start-up chain: launch finished, update check, conditional start
// (checks, prohibited applications and processes), assessment-mode hand-off,
// lockdown, first page, system monitoring and after-start actions. Each
// stage hands the next its continuation, so that stages that wait (the
// update manifest, the prohibited-processes window, the assessment session)
// resume the chain later.

#include "app/QVTController.h"

#include "app/AboutWindowController.h"
#include "app/AssessmentModeManager.h"
#include "app/BrowserControllerServices.h"
#include "app/MonitoringServices.h"
#include "app/QVTEnvironmentChecks.h"
#include "app/QVTRemoteAccessProcessNames.h"
#include "app/QVTSystemManager.h"
#include "app/QVTUpdateDownload.h"
#include "app/QVTUpdateManifest.h"
#include "global/MyGlobals.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "platform/core/BuildInfo.h"
#include "platform/core/Like.h"
#include "platform/core/Paths.h"
#include "platform/core/SystemLog.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/MediaAccess.h"
#include "platform/system/ProcessKillGuard.h"
#include "platform/system/Processes.h"
#include "platform/system/System.h"
#include "platform/system/SystemFacts.h"
#include "platform/ui/Workspace.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace lorvane {

namespace {

using namespace std::chrono_literals;

constexpr Duration kConditionalStartWait = 1s;
constexpr Duration kAfterStartActionsDelay = 2s;
constexpr Duration kPendingFileDelay = 2500ms;
constexpr Duration kReconfiguredQuitDelay = 3s;
constexpr Duration kDisplayCheckInterval = 1s;
constexpr int64_t kAboutWindowSeconds = 2;

QVTEncryptedUserDefaults& settings()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

bool settingIsOn(std::string_view name)
{
    return settings().secureBoolForKey(prefixKey(name));
}

// A value of another program's preferences, false when it has none.
bool defaultsValueIsOn(const std::string& domain, const std::string& key)
{
    std::optional<Value> value = settings().valueForDefaultsDomain(domain, key);
    return value && value->boolValue();
}

bool matchesAny(const std::string& text, const std::vector<std::string>& patterns)
{
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) { return like::matches(text, pattern); });
}

bool isStrongKill(const std::optional<Value>& rule)
{
    if (!rule)
        return false;
    const Value* strongKill = rule->find("strongKill");
    return strongKill && strongKill->boolValue();
}

std::string processName(const Value& process)
{
    const Value* name = process.find("name");
    return name && name->isString() ? name->asString() : std::string();
}

int64_t processID(const Value& process)
{
    const Value* pid = process.find("PID");
    return pid ? pid->integerValue() : 0;
}

}

// Launch finished -----------------------------------------------------------------------------------

void QVTController::applicationDidFinishLaunching()
{
    std::optional<Value> fontDownloadAttempted = settings().persistedSecureObjectForKey(kFontDownloadAttemptedKey);
    bool noticePending = false;
    if (fontDownloadAttempted && fontDownloadAttempted->boolValue()) {
        auto proceed = [this] {
            settings().setPersistedSecureObject(Value(false), kFontDownloadAttemptedKey);
            settings().setPersistedSecureObject(Value(std::string()), kFontDownloadAttemptedOnPageTitleKey);
            settings().setPersistedSecureObject(Value(std::string()), kFontDownloadAttemptedOnPageURLOrPlaceholderKey);
            applicationDidFinishLaunchingProceed();
        };
        if (platform_.input.isAccessibilityTrusted(AccessibilityPrompt::Yes)) {
            proceed();
        } else {
            noticePending = true;
            auto text = [](std::string_view key) {
                std::optional<Value> value = settings().persistedSecureObjectForKey(key);
                return value && value->isString() ? value->asString() : std::string();
            };
            Alert alert = newAlert();
            alert.messageText = "Accessibility Permissions Needed";
            alert.informativeText = "QVT needs Accessibility permissions to close the font download dialog displayed "
                                    "when a webpage tries to use a font not installed on this computer. Grant Lorvane "
                                    "these permissions in the system's settings.\n\n"
                                    "If you don't grant access to QVT, you cannot use such webpages. Last time QVT was "
                                    "running, the webpage with the title '"
                + text(kFontDownloadAttemptedOnPageTitleKey) + "' (" + text(kFontDownloadAttemptedOnPageURLOrPlaceholderKey)
                + ") tried to download a font.";
            alert.addButtonWithTitle("OK");
            alert.alertStyle = AlertStyle::Critical;
            runModalAlert(alert, browserController().mainBrowserWindow(), [proceed](ModalResponse) { proceed(); });
        }
    }
    alternateKeyPressed_ = alternateKeyCheck();
    if (!alternateKeyPressed_)
        aboutWindowController().showAboutWindowForSeconds(kAboutWindowSeconds);
    // While the notice waits for its answer, only its answer goes on.
    if (!noticePending)
        applicationDidFinishLaunchingProceed();
}

void QVTController::applicationDidFinishLaunchingProceed()
{
    // Reached from the font notice's answer and from the launch itself: the
    // start runs once.
    if (launchProceeded_)
        return;
    launchProceeded_ = true;
    if (openingSettings_ && openingSettingsFileURL_) {
        std::string path = *openingSettingsFileURL_;
        openingSettingsFileURL_.reset();
        DDLogInfo("%s Open file: %s", __func__, path.c_str());
        openFile(path);
        return;
    }
    didFinishLaunchingWithSettings();
}

// Update check ----------------------------------------------------------------------------------------

void QVTController::didFinishLaunchingWithSettings()
{
    updateAvailable_ = false;
    if (updateURL_.empty()) {
        DDLogInfo("This build names no update manifest, skipping the update check");
        didFinishLaunchingWithSettingsUpdateChecked();
        return;
    }
    // The manifest comes asynchronously, bounded by its time-out; the chain
    // goes on when it is there (or is not), in the same order as before.
    updateManifestFetch_ = QVTUpdateManifestFetch::start(platform_.runtime, updateURL_, updateManifestTimeout_,
        [this, alive = std::weak_ptr<bool>(alive_)](std::optional<std::string> manifest) {
            if (!alive.lock())
                return;
            updateManifestFetch_.reset();
            QVTUpdateManifestVerdict verdict
                = evaluateUpdateManifest(manifest, buildinfo::kShortVersion);
            if (verdict.outcome == QVTUpdateManifestVerdict::Outcome::Newer)
                startUpdateDownload(verdict.downloadURL);
            didFinishLaunchingWithSettingsUpdateChecked();
        });
}

void QVTController::startUpdateDownload(const std::string& url)
{
    QVTUpdateDownload::Callbacks callbacks;
    callbacks.progress = [this](uint64_t received, std::optional<int64_t> percentage) {
        if (!percentage) {
            systemlog::send(systemlog::Priority::Notice, "Bytes received - " + std::to_string(received));
            return;
        }
        downloadPercentage_ = std::to_string(*percentage);
        DDLogDebug("Percentage complete %lld", static_cast<long long>(*percentage));
    };
    callbacks.finished = [this](const std::string& path) { updateDownloadFinished(path); };
    callbacks.failed = [this, url](const Error& error) {
        systemlog::send(systemlog::Priority::Error,
            "Download failed! Error - " + error.localizedDescription + " " + url);
        updateDownload_.reset();
        // The exam goes on as without an update: a main window waiting on the
        // download's progress opens the exam page.
        updateAvailable_ = false;
        downloadPercentage_.clear();
        browserController().updateDownloadFailed();
    };
    DDLogInfo("Starting download");
    downloadPercentage_.clear();
    updateDownload_
        = QVTUpdateDownload::start(platform_.runtime, url, Paths::downloadsFolder(), updateCAFile_, std::move(callbacks));
    updateAvailable_ = true;
}

void QVTController::updateDownloadFinished(const std::string& path)
{
    DDLogInfo("The new version was downloaded to %s", path.c_str());
    updateDownload_.reset();
    updateAvailable_ = false;
    downloadPercentage_.clear();
    setClosingReason("New QVT version available");
    showModalQuitAlert("A New Version of Lorvane Is Available",
        "The new version of Lorvane was saved to your Downloads folder. Lorvane quits now: install the new version "
        "and start Lorvane again.");
}

void QVTController::stopForOpeningSettings(const char* stage)
{
    DDLogInfo("OpeningSettings = true, abort %s", stage);
    // A file that came while the chain was on its way (waiting for the
    // manifest or the conditional start's second) would wait for a first
    // page that this stopped chain never opens: it opens now, and its
    // settings continue the start.
    if (!startingUp_ || !openingSettingsFileURL_)
        return;
    std::string path = *openingSettingsFileURL_;
    openingSettingsFileURL_.reset();
    DDLogInfo("%s Open file: %s", stage, path.c_str());
    openFile(path);
}

void QVTController::setUpdateURLForTesting(std::string url, Duration timeout, std::optional<std::string> caFile)
{
    updateURL_ = std::move(url);
    updateManifestTimeout_ = timeout;
    updateCAFile_ = std::move(caFile);
}

void QVTController::didFinishLaunchingWithSettingsUpdateChecked()
{
    updateAACAvailablility();
    DDLogInfo("isAACEnabled = %d", isAACEnabled_ ? 1 : 0);
    {
        std::lock_guard lock(killMutex_);
        runningProhibitedProcesses_.clear();
        terminatedProcessesExecutableURLs_.clear();
    }
    if (!openingSettings_) {
        conditionallyInitQVTWithCallback([this] { didFinishLaunchingWithSettingsProcessesChecked(); });
        return;
    }
    if (!isAACEnabled_)
        coverScreens();
}

// Conditional start ---------------------------------------------------------------------------------------

Value::Array QVTController::getProcessArray() const
{
    Value::Array processes;
    for (const ProcessEntry& entry : System::shared().processes().runningProcesses()) {
        Value::Dictionary process;
        process["PID"] = Value(static_cast<int64_t>(entry.pid));
        process["name"] = Value(entry.name);
        processes.push_back(Value(std::move(process)));
    }
    return processes;
}

void QVTController::conditionallyInitQVTWithCallback(Continuation callback)
{
    if (openingSettings_) {
        stopForOpeningSettings(__func__);
        return;
    }
    checkMinMacOSVersion();
    if (!installedInApplicationsFolder() && forceAppFolder_)
        return;
    if (!runsOnWhatItChecked())
        return;

    monitoring().updateMonitoredProcesses();
    runningProcesses_ = getProcessArray();
    std::vector<std::string> prohibitedApplications = monitoring().prohibitedRunningApplications();
    std::vector<std::string> prohibitedProcesses = monitoring().prohibitedBSDProcesses();
    bool autoQuitApplications = settingIsOn("autoQuitApplications");

    Processes& processes = System::shared().processes();
    std::vector<RunningApplication> applicationsToShow;
    Value::Array processesToShow;
    for (const Value& process : runningProcesses_) {
        int32_t pid = static_cast<int32_t>(processID(process));
        // Nothing of the program itself is ever listed or ended.
        if (pid < 1 || processkill::isThisProgramOrItsDescendant(processes, pid))
            continue;
        std::optional<RunningApplication> application = platform_.workspace.runningApplication(pid);
        if (application && !application->bundleIdentifier.empty()) {
            if (!matchesAny(application->bundleIdentifier, prohibitedApplications))
                continue;
            std::string url = application->bundlePath.empty() ? application->executablePath : application->bundlePath;
            if (!url.empty())
                addTerminatedProcessExecutableURL(url);
            if (isStrongKill(monitoring().prohibitedProcessWithIdentifier(application->bundleIdentifier))) {
                if (killApplication(*application) != 0)
                    applicationsToShow.push_back(*application);
            } else {
                applicationsToShow.push_back(*application);
                if (autoQuitApplications)
                    (void)platform_.workspace.terminate(pid);
            }
            continue;
        }
        std::string name = processName(process);
        if (!matchesAny(name, prohibitedProcesses))
            continue;
        std::string path = monitoring().getExecutablePathForPID(pid);
        if (isStrongKill(monitoring().prohibitedProcessWithExecutable(name))) {
            SignalResult result = processkill::killProcessOfCurrentUser(processes, pid, path);
            if (result.errorNumber == 0) {
                DDLogInfo("Terminated prohibited process %s (%d)", name.c_str(), pid);
                if (!path.empty())
                    addTerminatedProcessExecutableURL(path);
            } else {
                processesToShow.push_back(process);
            }
        } else {
            processesToShow.push_back(process);
        }
    }

    conditionalStartTimer_ = platform_.runtime.scheduleMainTimer(kConditionalStartWait, Duration::zero(),
        RunLoopMode::Common,
        [this, alive = std::weak_ptr<bool>(alive_), applicationsToShow = std::move(applicationsToShow),
            processesToShow = std::move(processesToShow), callback = std::move(callback)] {
            if (!alive.lock())
                return;
            if (applicationsToShow.empty() && processesToShow.empty()) {
                conditionallyInitQVTProcessesCheckedWithCallback(callback);
                return;
            }
            platform_.application.activateIgnoringOtherApps();
            DDLogWarn("Prohibited Processes Are Running: %zu applications, %zu processes", applicationsToShow.size(),
                processesToShow.size());
            MonitoringServices::ProcessListWindowDelegate delegate;
            delegate.checkProcessesRunning = [this](Value::Array processes) { return checkProcessesRunning(std::move(processes)); };
            delegate.closeWithCallback = [this, callback] { closeProcessListWindowWithCallback(callback); };
            delegate.closeProcessListWindow = [this] { closeProcessListWindow(); };
            delegate.quitQVTOrSession = [this] { quitQVTOrSession(); };
            delegate.quitSession = [this] { return quitSession(); };
            delegate.alerts = this;
            delegate.windowSystem = &platform_.windowSystem;
            monitoring().showProcessListWindow(applicationsToShow, processesToShow, std::move(delegate));
        });
}

Value::Array QVTController::checkProcessesRunning(Value::Array processes)
{
    runningProcesses_ = getProcessArray();
    std::erase_if(processes, [this](const Value& process) {
        bool running = std::any_of(runningProcesses_.begin(), runningProcesses_.end(), [&](const Value& entry) {
            return processID(entry) == processID(process) && processName(entry) == processName(process);
        });
        if (!running)
            DDLogInfo("Running process %s did terminate", processName(process).c_str());
        return !running;
    });
    return processes;
}

void QVTController::closeProcessListWindowWithCallback(Continuation callback)
{
    monitoring().closeProcessListWindow();
    if (callback)
        conditionallyInitQVTProcessesCheckedWithCallback(std::move(callback));
}

// Assessment-mode hand-off ------------------------------------------------------------------------------

void QVTController::conditionallyInitQVTProcessesCheckedWithCallback(Continuation callback)
{
    if (openingSettings_) {
        stopForOpeningSettings(__func__);
        return;
    }
    if (conditionalInitAfterProcessesChecked_)
        return;
    conditionalInitAfterProcessesChecked_ = true;
    if (assessmentModeAvailable()) {
        updateAACAvailablility();
        closeCapWindows();
        DDLogInfo("isAACEnabled = %d", isAACEnabled_ ? 1 : 0);
        if (!isAACEnabled_ && wasAACEnabled_) {
            if (assessmentModeManager_)
                (void)assessmentModeManager_->endAssessmentModeWithCallback(std::move(callback));
            else
                assessmentSessionDidEndWithCallback(callback);
            return;
        }
        if (isAACEnabled_ && !wasAACEnabled_) {
            clearPasteboardSavingCurrentString();
            platform_.application.setPresentationOptions(
                platform_.application.presentationOptions() | kPresentationHideDock | kPresentationDisableForceQuit);
            assessmentModeManager_ = std::make_unique<AssessmentModeManager>(assessmentMode(), callback);
            assessmentModeManager_->setDelegate(this);
            if (!assessmentModeManager_->beginAssessmentMode()) {
                // Not begun: the kiosk mode takes over, never a lockdown
                // that is neither.
                assessmentSessionFailedToBeginWithError(
                    Error::make("lorvane.assessment", 3, "The assessment session could not begin."), callback);
            }
            return;
        }
    } else {
        isAACEnabled_ = false;
    }
    initQVTProcessesCheckedWithCallback(std::move(callback));
}

// Lockdown -----------------------------------------------------------------------------------------------------

void QVTController::initQVTProcessesCheckedWithCallback(Continuation callback)
{
    if (openingSettings_) {
        stopForOpeningSettings(__func__);
        return;
    }
    if (!isAACEnabled_) {
        DDLogInfo("%s: isAACEnabled = false, using QVT kiosk mode", __func__);
        platform_.workspace.hideOtherApplications();
    }
    conditionallyTerminateDisplayMirroring();
    if (!isAACEnabled_) {
        systemManager().conditionallyDisableSpeechInput();
        touchBarDetected_ = systemManager().disableTouchBarFeatures() || touchBarDetected_;
        setElevateWindowLevels();
        startKioskMode();
        clearPasteboardSavingCurrentString();
        forceQuitWindowCheck();
        if (quittingMyself_)
            return;
        platform_.runtime.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                windowWatcher();
        });
    }
    browserController().updateFilterRules();
    browserController().updateIgnoreRuleList();
    openQVTDock();

    if (!settingIsOn("allowVirtualMachine")) {
        VirtualMachineCheck check = System::shared().facts().virtualMachine();
        if (check.verdict == VirtualMachineCheck::Verdict::Virtual) {
            DDLogError("SERIOUS SECURITY ISSUE DETECTED: QVT was started up in a virtual machine! %s", check.evidence.c_str());
            Alert alert = newAlert();
            alert.messageText = "Virtual Machine Detected!";
            alert.informativeText = "You are not allowed to run QVT inside a virtual machine!";
            alert.addButtonWithTitle("Quit");
            alert.alertStyle = AlertStyle::Critical;
            runModalAlert(alert, browserController().mainBrowserWindow(), [this](ModalResponse) {
                setClosingReason("Virtual machine detected");
                quittingMyself_ = true;
                terminate();
            });
            return;
        }
        if (check.verdict == VirtualMachineCheck::Verdict::Native)
            DDLogInfo("QVT is running on a native system (no VM) %s", check.evidence.c_str());
        else
            DDLogWarn("Whether QVT runs in a virtual machine could not be checked: %s", check.evidence.c_str());
    }
    callback();
}

// First page ---------------------------------------------------------------------------------------------------

void QVTController::didFinishLaunchingWithSettingsProcessesChecked()
{
    if (!isAACEnabled_) {
        appSwitcherCheck();
        if (quittingMyself_)
            return;
        coverScreens();
        systemManager().preventScreenCapture();
    }
    enforceBluetoothPolicy();
    if (!cameraSetupIsAcceptable())
        return;
    if (!monitoring().startBlockingLockScreenShortcut())
        DDLogWarn("The lock screen shortcut cannot be blocked on this system");
    startSystemMonitoring();
    browserController().setReinforceKioskModeRequested(true);
    DDLogInfo("%s openMainBrowserWindow", __func__);
    if (assessmentURL_)
        checkForMediaPermission();
    else
        assessmentURL_ = settings().secureStringForKey(prefixKey("startURL"));
    if (quittingMyself_)
        return;
    if (updateAvailable_) {
        Alert alert = newAlert();
        alert.messageText = "Lorvane Update Available!";
        alert.informativeText = "Please wait while we download the updated version for Lorvane to your Downloads folder!";
        alert.addButtonWithTitle("Ok");
        alert.alertStyle = AlertStyle::Critical;
        runModalAlert(alert, WindowHandle(), [](ModalResponse) { });
    }
    browserController().openMainBrowserWindow(assessmentURL_);
    // The exam now runs: with a quit password it stays on the list of
    // interrupted exams until it ends regularly.
    recordRunningExam();
    afterStartActionsTimer_ = platform_.runtime.scheduleMainTimer(kAfterStartActionsDelay, Duration::zero(),
        RunLoopMode::Default, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                performAfterStartActions();
        });
    if (openingSettings_ && openingSettingsFileURL_) {
        std::string path = *openingSettingsFileURL_;
        openingSettingsFileURL_.reset();
        DDLogInfo("%s Open file: %s", __func__, path.c_str());
        pendingFileTimer_ = platform_.runtime.scheduleMainTimer(kPendingFileDelay, Duration::zero(), RunLoopMode::Default,
            [this, alive = std::weak_ptr<bool>(alive_), path] {
                if (alive.lock())
                    openFile(path);
            });
    }
    startingUp_ = false;
    monitoring().setStartupPhaseActive(false);
    QVTSessionState::beginExamSession(platform_.displays);
    monitoring().startCameraWatching([this, alive = std::weak_ptr<bool>(alive_)](int64_t verdict, const std::vector<std::string>& names) {
        if (alive.lock())
            lockQVTForCameraVerdict(verdict, names);
    });
    DDLogInfo("Exam session started: startup finished, display and camera watchers running");
}

// System monitoring --------------------------------------------------------------------------------------------

void QVTController::startSystemMonitoring()
{
    std::vector<std::string> names;
    for (const Value& process : getProcessArray())
        names.push_back(processName(process));
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    DDLogInfo("There are %zu running BSD processes: \n%s", names.size(), list.c_str());
    auto running = [&names](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };

    if (!isAACEnabled_) {
        allowScreenSharing_ = !settingIsOn("blockScreenSharingEnforced");
        allowSiri_ = settingIsOn("allowSiri");
        allowDictation_ = settingIsOn("allowDictation");
        if (!allowScreenSharing_) {
            for (const std::string& remote : QVTRemoteAccessProcessNames()) {
                if (!running(remote))
                    continue;
                DDLogError("Remote access process '%s' detected, QVT will quit", remote.c_str());
                showModalQuitAlert("Screen Sharing Detected!",
                    "You are not allowed to have screen sharing or remote access active while running QVT. Restart QVT "
                    "after switching screen sharing off.\n\nTo avoid that QVT locks itself during an exam when it "
                    "detects that screen sharing started, it's best to switch off screen sharing and remote "
                    "desktop in the system's sharing settings, and quit any remote access software such as "
                    "TeamViewer, AnyDesk, a VNC server or Chrome Remote Desktop. You can also ask your network administrators to "
                    "block ports used for the VNC protocol.");
                return;
            }
        }
        if (!allowSiri_ && environment::systemHasAgent(SystemAgent::VoiceAssistant) && running("SiriNCService")
            && defaultsValueIsOn("com.apple.assistant.support", "Assistant Enabled")) {
            DDLogError("Siri Detected, QVT will quit");
            showModalQuitAlert("Siri Detected!",
                "You are not allowed to have Siri enabled while running QVT. Restart QVT after switching Siri "
                "off.");
            return;
        }
        if (!allowDictation_ && environment::systemHasAgent(SystemAgent::Dictation) && running("DictationIM")
            && (defaultsValueIsOn("com.apple.speech.recognition.AppleSpeechRecognition.prefs",
                    "DictationIMMasterDictationEnabled")
                || defaultsValueIsOn("com.apple.assistant.support", "Dictation Enabled"))) {
            DDLogError("Dictation Detected, QVT will quit");
            showModalQuitAlert("Dictation Detected!",
                "You are not allowed to have dictation enabled while running QVT. Restart QVT after switching "
                "dictation off.");
            return;
        }
    }
    startProcessWatcher();
    terminateAllInstalledBrowser();
    startWindowWatcher();
    startNetworkTrafficMonitor();
    uploadLogsFromPreviousSessions();
    monitoring().startExamPageService();
}

void QVTController::startNetworkTrafficMonitor()
{
    monitoring().startNetworkTrafficMonitor();
}

void QVTController::terminateAllInstalledBrowser()
{
    std::string ownIdentifier = platform_.workspace.currentApplication().bundleIdentifier;
    Processes& processes = System::shared().processes();
    for (const std::string& identifier : platform_.workspace.applicationsForURLScheme("https")) {
        // The program may itself be a handler of https links: never itself.
        if (identifier == ownIdentifier)
            continue;
        if (std::find(visibleApps_.begin(), visibleApps_.end(), identifier) == visibleApps_.end())
            continue;
        std::vector<RunningApplication> running = platform_.workspace.runningApplications();
        auto found = std::find_if(running.begin(), running.end(),
            [&](const RunningApplication& application) { return application.bundleIdentifier == identifier; });
        if (found == running.end())
            continue;
        if (processkill::isThisProgramOrItsDescendant(processes, found->processIdentifier)
            || !platform_.workspace.forceTerminate(found->processIdentifier)) {
            DDLogWarn("%s Failed to terminate browser application: ", identifier.c_str());
            continue;
        }
        std::string url = found->bundlePath.empty() ? found->executablePath : found->bundlePath;
        if (url.empty()) {
            DDLogWarn("Terminated browser %s has no bundle URL, so it will not be restarted", identifier.c_str());
            continue;
        }
        addTerminatedProcessExecutableURL(url);
        DDLogInfo("%s Successfully terminated browser application: ", identifier.c_str());
    }
}

// After-start actions -------------------------------------------------------------------------------------------

void QVTController::performAfterStartActions()
{
    DDLogInfo("Performing after start actions");
    if (!isAACEnabled_) {
        appSwitcherCheck();
        if (quittingMyself_)
            return;
        requestedReinforceKioskMode(Notification { "requestReinforceKioskMode", Value(), this });
    }
    MyGlobals& globals = MyGlobals::sharedMyGlobals();
    if (globals.preferencesReset()) {
        DDLogError("Presenting alert for 'Local QVT settings have been reset' (which was triggered before)");
        presentPreferencesCorruptedError();
    }
    if (!isAACEnabled_)
        forceQuitWindowCheck();
    if (globals.reconfiguredWhileStarting()) {
        Alert alert = newAlert();
        alert.messageText = "QVT Re-Configured";
        alert.informativeText = "New settings have been saved, they will be used when you start QVT next time again. "
                                "Do you want to continue working with QVT or quit for now?";
        alert.addButtonWithTitle("Continue");
        alert.addButtonWithTitle("Quit");
        runModalAlert(alert, browserController().mainBrowserWindow(), [this, alive = std::weak_ptr<bool>(alive_)](ModalResponse answer) {
            if (answer != kAlertSecondButtonReturn || !alive.lock())
                return;
            reconfiguredQuitTimer_ = platform_.runtime.scheduleMainTimer(kReconfiguredQuitDelay, Duration::zero(),
                RunLoopMode::Default, [this, alive] {
                    if (alive.lock())
                        requestedQuit(Notification { "requestQuitNotification", Value(), this });
                });
        });
    }
    globals.setFinishedInitializing(true);
}

// Media permissions for launch links ------------------------------------------------------------------------------

void QVTController::checkForMediaPermission()
{
    MediaAccess& media = System::shared().mediaAccess();
    for (MediaKind kind : { MediaKind::Audio, MediaKind::Video }) {
        const char* what = kind == MediaKind::Audio ? "Audio" : "Video";
        MediaAuthorization authorization = media.authorization(kind);
        if (authorization == MediaAuthorization::Authorized) {
            DDLogInfo("%s capture permission is granted", what);
            continue;
        }
        if (authorization == MediaAuthorization::Restricted) {
            closeDueToCaptureMediaPermission();
            return;
        }
        DDLogWarn("%s Permission denied", what);
        // Video asks twice, as the system asks again after a first refusal.
        int attempts = kind == MediaKind::Audio ? 1 : 2;
        requestCaptureAuthorisation(kind, attempts);
    }
    if (media.screenCaptureAllowed())
        DDLogInfo("Screen capture permission is granted");
    else
        DDLogWarn("Screen capture permission not granted. Please grant permission in System Preferences > Security & "
                  "Privacy > Privacy > Screen Recording");
}

void QVTController::requestCaptureAuthorisation(MediaKind kind, int attemptsLeft)
{
    DispatchQueue& main = platform_.runtime.mainQueue();
    System::shared().mediaAccess().requestAccess(kind,
        [this, alive = std::weak_ptr<bool>(alive_), &main, kind, attemptsLeft](bool granted) {
            main.async([this, alive, kind, attemptsLeft, granted] {
                if (!alive.lock() || granted)
                    return;
                if (attemptsLeft > 1)
                    requestCaptureAuthorisation(kind, attemptsLeft - 1);
                else
                    closeDueToCaptureMediaPermission();
            });
        });
}

void QVTController::closeDueToCaptureMediaPermission()
{
    if (aboutWindowController().isDisplayed()) {
        closeAboutWindow();
        closeDueToCaptureMediaPermission();
        return;
    }
    if (!modalAlertWindows_.empty()) {
        DDLogInfo("Media capture quit modal already open");
        return;
    }
    DDLogInfo("Show modal quit");
    setClosingReason("Camera or microphone permission not granted");
    showModalQuitAlert("Media Permission Required",
        "QVT will exit because the camera or the microphone permissions were not granted. To grant Media Access "
        "permission please go to Settings > Security & Privacy > Microphone/Camera and select Lorvane and retry the "
        "exam again.");
}

// Quit alert and session end ---------------------------------------------------------------------------------------

void QVTController::showModalQuitAlert(const std::string& title, const std::string& text)
{
    Alert alert = newAlert();
    alert.messageText = title;
    alert.informativeText = text;
    alert.addButtonWithTitle("Quit");
    alert.alertStyle = AlertStyle::Critical;
    runModalAlert(alert, browserController().mainBrowserWindow(), [this, alive = std::weak_ptr<bool>(alive_)](ModalResponse) {
        if (!alive.lock())
            return;
        quittingMyself_ = true;
        terminate();
    });
}

bool QVTController::quitSession() const
{
    return !startingUp_ && settings().userDefaultsPrivate();
}

void QVTController::quitQVTOrSession()
{
    if (quitSession()) {
        settings().setUserDefaultsPrivate(false);
        updateAACAvailablility();
        requestedRestart(Notification { "requestRestartNotification", Value(), this });
        return;
    }
    quittingMyself_ = true;
    terminate();
}

void QVTController::additionalScreenConnected()
{
    DDLogInfo("Registering check for additional screens connectedd");
    // One display check, however often the main window opens.
    if (detectScreenMirroringTimer_ && detectScreenMirroringTimer_->isValid())
        return;
    detectScreenMirroringTimer_ = platform_.runtime.scheduleMainTimer(kDisplayCheckInterval, kDisplayCheckInterval,
        RunLoopMode::Default, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                conditionallyTerminateDisplayMirroring();
        });
}

}
