// Ending prohibited applications and processes, and keeping the program in
// front.

#include "app/QVTController.h"

#include "app/BrowserControllerServices.h"
#include "app/MonitoringServices.h"
#include "app/PreferencesControllerServices.h"
#include "app/QVTProcessWatcher.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "platform/core/Unicode.h"
#include "platform/system/ProcessKillGuard.h"
#include "platform/system/SessionService.h"
#include "platform/system/System.h"
#include "platform/ui/Application.h"
#include "platform/ui/WindowSystem.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <cerrno>
#include <filesystem>

namespace lorvane {

namespace {

constexpr std::string_view kElevateWindowLevelsKey = "org_tarnwick_elevateWindowLevels";

std::string stringOf(const Value& record, std::string_view key)
{
    const Value* value = record.find(key);
    return value && value->isString() ? value->asString() : std::string();
}

int32_t pidOf(const Value& record)
{
    const Value* value = record.find("PID");
    return value && value->isInteger() ? static_cast<int32_t>(value->integerValue()) : 0;
}

bool sameRecord(const Value& a, const Value& b)
{
    return pidOf(a) == pidOf(b) && stringOf(a, "name") == stringOf(b, "name") && stringOf(a, "URL") == stringOf(b, "URL")
        && stringOf(a, "bundleID") == stringOf(b, "bundleID");
}

std::string applicationURL(const RunningApplication& application)
{
    return application.bundlePath.empty() ? application.executablePath : application.bundlePath;
}

}

QVTProcessWatcher& QVTController::processWatcher()
{
    if (!processWatcher_)
        processWatcher_ = std::make_unique<QVTProcessWatcher>(
            *this, platform_.runtime, System::shared().processes(), System::shared().processStops());
    return *processWatcher_;
}

// Lists ---------------------------------------------------------------------------------------------------

Value::Array QVTController::runningProhibitedProcessesCopy() const
{
    std::lock_guard lock(killMutex_);
    return runningProhibitedProcesses_;
}

Value::Array QVTController::overriddenProhibitedProcesses() const
{
    std::lock_guard lock(killMutex_);
    return overriddenProhibitedProcesses_;
}

std::vector<std::string> QVTController::terminatedProcessesExecutableURLs() const
{
    std::lock_guard lock(killMutex_);
    return terminatedProcessesExecutableURLs_;
}

void QVTController::addTerminatedProcessExecutableURL(const std::string& url)
{
    std::lock_guard lock(killMutex_);
    terminatedProcessesExecutableURLs_.push_back(url);
}

Value::Array QVTController::addOverriddenProhibitedProcesses(const Value::Array& records)
{
    std::lock_guard lock(killMutex_);
    overriddenProhibitedProcesses_.insert(overriddenProhibitedProcesses_.end(), records.begin(), records.end());
    return overriddenProhibitedProcesses_;
}

// Killing ---------------------------------------------------------------------------------------------------

bool QVTController::processIsOwnedByCurrentUser(int32_t pid)
{
    Processes& processes = System::shared().processes();
    std::optional<uint32_t> owner = processes.effectiveUserID(pid);
    return owner && *owner == processes.currentUserID();
}

bool QVTController::failedKillLeftProcessRunning(int32_t pid, int errorNumber)
{
    if (errorNumber == EPERM || errorNumber == ESRCH)
        return false;
    return processIsOwnedByCurrentUser(pid);
}

bool QVTController::isOverriddenProhibitedProcess(const Value& record) const
{
    Value::Array candidates = overriddenProhibitedProcesses();
    auto keep = [&candidates](std::string_view key, const std::string& wanted) {
        std::erase_if(candidates, [&](const Value& entry) {
            return !unicode::equalsIgnoringCaseAndDiacritics(stringOf(entry, key), wanted);
        });
    };
    if (record.find("bundleID"))
        keep("bundleID", stringOf(record, "bundleID"));
    if (candidates.empty())
        return false;
    if (record.find("URL"))
        keep("URL", stringOf(record, "URL"));
    if (candidates.empty())
        return false;
    keep("name", stringOf(record, "name"));
    return !candidates.empty();
}

std::string QVTController::displayNameForTerminatedProcess(
    const Value& record, const RunningApplication* application, const std::string& appURL)
{
    std::string name = stringOf(record, "name");
    if (!name.empty())
        return name;
    if (application && !application->localizedName.empty())
        return application->localizedName;
    if (appURL.empty())
        return {};
    std::filesystem::path path(appURL);
    return path.extension() == ".app" ? path.stem().string() : path.filename().string();
}

int64_t QVTController::killProcessWithPID(int32_t pid, const std::string& name, const std::string& executablePath)
{
    Value::Dictionary record;
    record["name"] = Value(name);
    record["PID"] = Value(static_cast<int64_t>(pid));
    return killProcess(Value(std::move(record)), executablePath);
}

int64_t QVTController::killProcess(Value record, const std::string& executablePath)
{
    Processes& processes = System::shared().processes();
    const int32_t pid = pidOf(record);
    const std::string name = stringOf(record, "name");
    if (pid < 1) {
        DDLogWarn("Not terminating %s: PID %d is no process of its own.", name.c_str(), pid);
        return 0;
    }
    // The workspace belongs to the main thread: off it, a process is taken
    // as a plain process.
    std::optional<RunningApplication> application;
    if (platform_.runtime.isMainThread())
        application = platform_.workspace.runningApplication(pid);
    if (!record.find("URL")) {
        std::string url;
        if (application) {
            url = applicationURL(*application);
            record.asDictionary()["bundleID"] = Value(application->bundleIdentifier);
        } else {
            url = executablePath.empty() ? processes.executablePath(pid) : executablePath;
        }
        record.asDictionary()["URL"] = Value(url);
    }
    const std::string url = stringOf(record, "URL");
    if (processkill::isThisProgramOrItsDescendant(processes, pid) || sessionservice::isSessionService(processes, pid)) {
        DDLogWarn("Not terminating %s (PID %d): it is this program, one it started, or a service of the desktop "
                  "session.",
            name.c_str(), pid);
        return 0;
    }
    if (!processIsOwnedByCurrentUser(pid) && processes.effectiveUserID(pid)) {
        DDLogWarn("Not terminating %s (PID %d): it belongs to another user, so QVT cannot signal it.", name.c_str(), pid);
        return 0;
    }
    if (processCheckAllOverride_ || isOverriddenProhibitedProcess(record)) {
        DDLogWarn("Didn't terminate app with localized name '%s' or process with bundle or executable URL '%s', because "
                  "a user did override it with the quit/unlock password.",
            name.c_str(), url.c_str());
        return 0;
    }
    const SignalResult result = processkill::killProcessOfCurrentUser(processes, pid, executablePath);
    if (result.sent()) {
        DDLogDebug("Successfully terminated application/process: %s (PID %d)", name.c_str(), pid);
        if (!url.empty())
            addTerminatedProcessExecutableURL(url);
        monitoring().recordProcessKilledOnQVTStart(
            displayNameForTerminatedProcess(record, application ? &*application : nullptr, url));
        return 0;
    }
    DDLogError("Couldn't terminate application/process: %s (PID %d), error code: %d (%s)", name.c_str(), pid,
        result.errorNumber, result.errorText().c_str());
    if (!failedKillLeftProcessRunning(pid, result.errorNumber)) {
        DDLogWarn("%s (PID %d) is no longer running as the candidate, so the exam is not locked over it.", name.c_str(), pid);
        return -1;
    }
    {
        std::lock_guard lock(killMutex_);
        for (const Value& known : runningProhibitedProcesses_) {
            if (sameRecord(known, record))
                return -1;
        }
        runningProhibitedProcesses_.push_back(record);
    }
    center_.post("detectedProhibitedProcess", {}, this);
    return -1;
}

int64_t QVTController::killApplication(const RunningApplication& application)
{
    const std::string url = applicationURL(application);
    Value::Dictionary fields;
    fields["name"] = Value(application.localizedName);
    fields["PID"] = Value(static_cast<int64_t>(application.processIdentifier));
    fields["URL"] = Value(url);
    fields["bundleID"] = Value(application.bundleIdentifier);
    const Value record(std::move(fields));
    if (processCheckAllOverride_ || isOverriddenProhibitedProcess(record)) {
        DDLogWarn("Didn't terminate app with localized name: %s, bundle or executable URL: %s, because a user did "
                  "override it with the quit/unlock password.",
            application.localizedName.c_str(), url.c_str());
        return 0;
    }
    Processes& processes = System::shared().processes();
    int errorNumber = 0;
    int64_t result = 0;
    if (application.processIdentifier < 1 || !processes.effectiveUserID(application.processIdentifier)) {
        // Already ended: never a lock, whatever was left in errno.
        result = -99;
        errorNumber = ESRCH;
    } else {
        const SignalResult signal
            = processkill::killProcessOfCurrentUser(processes, application.processIdentifier, application.executablePath);
        errorNumber = signal.errorNumber;
        result = signal.sent() ? 0 : -1;
    }
    if (result == 0) {
        DDLogDebug("Successfully terminated app with localized name: %s, bundle or executable URL: %s",
            application.localizedName.c_str(), url.c_str());
        if (!url.empty())
            addTerminatedProcessExecutableURL(url);
        monitoring().recordProcessKilledOnQVTStart(displayNameForTerminatedProcess(record, &application, url));
        return 0;
    }
    DDLogError("Couldn't terminate app with localized name: %s, bundle or executable URL: %s",
        application.localizedName.c_str(), url.c_str());
    if (!failedKillLeftProcessRunning(application.processIdentifier, errorNumber)) {
        DDLogWarn("%s had already quit or is not the candidate's, so the exam is not locked over it.",
            application.localizedName.c_str());
        return result;
    }
    {
        std::lock_guard lock(killMutex_);
        for (const Value& known : runningProhibitedProcesses_) {
            if (sameRecord(known, record))
                return result;
        }
        runningProhibitedProcesses_.push_back(record);
    }
    center_.post("detectedProhibitedProcess", {}, this);
    return result;
}

// Foreground enforcement --------------------------------------------------------------------------------

void QVTController::appLaunch(const Notification& notification)
{
    QVTSessionState::eventDrivenWatcherDidFire(std::string(kNewProcessStartUpWatchDog));
    if (notification.name != kWorkspaceDidLaunchApplicationNotification)
        return;
    const Value* application = notification.userInfo.find(kWorkspaceApplicationKey);
    if (!application)
        return;
    const Value* pid = application->find("processIdentifier");
    if (pid && pid->isInteger())
        launchedApplication_ = platform_.workspace.runningApplication(static_cast<int32_t>(pid->integerValue()));
    DDLogInfo("launched app localizedName: %s, bundleID: %s executableURL: %s", stringOf(*application, "localizedName").c_str(),
        stringOf(*application, "bundleIdentifier").c_str(), stringOf(*application, "executablePath").c_str());
}

void QVTController::spaceSwitch(const Notification& notification)
{
    std::optional<RunningApplication> frontmost;
    for (const RunningApplication& application : platform_.workspace.runningApplications()) {
        if (application.active)
            frontmost = application;
    }
    DDLogInfo("App which switched Space localized name: %s, executable URL: %s (%s)",
        frontmost ? frontmost->localizedName.c_str() : "", frontmost ? frontmost->executablePath.c_str() : "",
        notification.name.c_str());
    if (isAACEnabled_ || wasAACEnabled_ || !launchedApplication_)
        return;
    const RunningApplication own = platform_.workspace.currentApplication();
    if (launchedApplication_->processIdentifier == own.processIdentifier)
        return;
    DDLogError("An app was started and switched the Space. QVT will force terminate it! (app localized name: %s, "
               "executable URL: %s)",
        launchedApplication_->localizedName.c_str(), launchedApplication_->executablePath.c_str());
    DDLogError("Reinforcing the kiosk mode was requested");
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    store.setSecureBool(false, kElevateWindowLevelsKey);
    switchKioskModeAppsAllowed(true, false);
    closeCapWindows();
    (void)killApplication(*launchedApplication_);
    launchedApplication_.reset();
    DDLogInfo("requestedReinforceKioskMode: Reopening cap windows.");
    platform_.application.activateIgnoringOtherApps();
    store.setSecureBool(false, kElevateWindowLevelsKey);
    coverScreens();
    setElevateWindowLevels();
    switchKioskModeAppsAllowed(store.secureBoolForKey(prefixKey("allowSwitchToApplications")), false);
    bringMainBrowserWindowToFront();
}

void QVTController::regainActiveStatus(const Notification& notification)
{
    const bool elevate = QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(kElevateWindowLevelsKey);
    if (!elevate || preferencesController().preferencesAreOpen() || processWatcher().fontRegistryUIAgentRunning())
        return;
    DDLogDebug("Regain active status after %s", notification.name.c_str());
    platform_.application.activateIgnoringOtherApps();
    if (!isAACEnabled_ && !wasAACEnabled_)
        platform_.workspace.hideOtherApplications();
}

}
