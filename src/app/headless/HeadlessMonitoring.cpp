#include "app/headless/HeadlessMonitoring.h"

#include "platform/core/Like.h"
#include "platform/system/Processes.h"
#include "platform/system/System.h"

#include <algorithm>

namespace lorvane {

void HeadlessMonitoring::record(std::string call)
{
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> HeadlessMonitoring::calls() const
{
    std::lock_guard guard(lock_);
    return calls_;
}

void HeadlessMonitoring::setCameraVerdict(int64_t verdict, std::vector<std::string> names)
{
    std::lock_guard guard(lock_);
    cameraVerdict_ = verdict;
    cameraNames_ = std::move(names);
}

void HeadlessMonitoring::setBluetoothResult(int64_t result, std::string status)
{
    std::lock_guard guard(lock_);
    bluetoothResult_ = result;
    bluetoothStatus_ = std::move(status);
}

void HeadlessMonitoring::setBluetoothAdvice(int64_t result, std::optional<std::string> advice)
{
    std::lock_guard guard(lock_);
    bluetoothAdvice_.emplace_back(result, std::move(advice));
}

void HeadlessMonitoring::setLockScreenShortcutBlockable(bool blockable)
{
    std::lock_guard guard(lock_);
    lockScreenShortcutBlockable_ = blockable;
}

void HeadlessMonitoring::setProhibitedBSDProcesses(std::vector<std::string> names)
{
    std::lock_guard guard(lock_);
    prohibitedBSDProcesses_ = std::move(names);
}

void HeadlessMonitoring::setExamPageHasConnected(bool connected)
{
    std::lock_guard guard(lock_);
    examPageHasConnected_ = connected;
}

MonitoringServices::CameraHandler HeadlessMonitoring::cameraHandler() const
{
    std::lock_guard guard(lock_);
    return cameraHandler_;
}

void HeadlessMonitoring::updateMonitoredProcesses()
{
    record("updateMonitoredProcesses");
}

std::vector<std::string> HeadlessMonitoring::prohibitedRunningApplications()
{
    record("prohibitedRunningApplications");
    std::lock_guard guard(lock_);
    return prohibitedRunningApplications_;
}

std::vector<std::string> HeadlessMonitoring::prohibitedBSDProcesses()
{
    record("prohibitedBSDProcesses");
    std::lock_guard guard(lock_);
    return prohibitedBSDProcesses_;
}

std::optional<Value> HeadlessMonitoring::ruleMatching(std::string_view key, const std::string& text) const
{
    std::lock_guard guard(lock_);
    for (const Value& rule : prohibitedProcesses_) {
        const Value* pattern = rule.find(key);
        if (pattern && pattern->isString() && !pattern->asString().empty() && like::matches(text, pattern->asString()))
            return rule;
    }
    return std::nullopt;
}

std::optional<Value> HeadlessMonitoring::prohibitedProcessWithIdentifier(const std::string& identifier)
{
    record("prohibitedProcessWithIdentifier " + identifier);
    return ruleMatching("identifier", identifier);
}

std::optional<Value> HeadlessMonitoring::prohibitedProcessWithExecutable(const std::string& executable)
{
    record("prohibitedProcessWithExecutable " + executable);
    return ruleMatching("executable", executable);
}

void HeadlessMonitoring::removeOverriddenProhibitedBSDProcesses(const Value::Array& processes)
{
    record("removeOverriddenProhibitedBSDProcesses " + std::to_string(processes.size()));
}

std::string HeadlessMonitoring::getExecutablePathForPID(int32_t pid)
{
    record("getExecutablePathForPID " + std::to_string(pid));
    return System::shared().processes().executablePath(pid);
}

void HeadlessMonitoring::setProhibitedRunningApplications(std::vector<std::string> identifiers)
{
    std::lock_guard guard(lock_);
    prohibitedRunningApplications_ = std::move(identifiers);
}

void HeadlessMonitoring::setProhibitedProcesses(Value::Array rules)
{
    std::lock_guard guard(lock_);
    prohibitedProcesses_ = std::move(rules);
}

void HeadlessMonitoring::showProcessListWindow(
    const std::vector<RunningApplication>& applications, const Value::Array& processes, ProcessListWindowDelegate delegate)
{
    record("showProcessListWindow " + std::to_string(applications.size()) + " " + std::to_string(processes.size()));
    std::lock_guard guard(lock_);
    processListWindowOpen_ = true;
    processListApplications_ = applications;
    processListProcesses_ = processes;
    processListDelegate_ = std::move(delegate);
}

void HeadlessMonitoring::closeProcessListWindow()
{
    record("closeProcessListWindow");
    std::lock_guard guard(lock_);
    processListWindowOpen_ = false;
}

void HeadlessMonitoring::processListWindowDidTerminateApplications(const std::vector<RunningApplication>& applications)
{
    record("processListWindowDidTerminateApplications " + std::to_string(applications.size()));
    std::lock_guard guard(lock_);
    if (!processListWindowOpen_)
        return;
    std::erase_if(processListApplications_, [&](const RunningApplication& listed) {
        return std::any_of(applications.begin(), applications.end(),
            [&](const RunningApplication& ended) { return ended.processIdentifier == listed.processIdentifier; });
    });
}

bool HeadlessMonitoring::processListWindowIsOpen() const
{
    std::lock_guard guard(lock_);
    return processListWindowOpen_;
}

std::vector<RunningApplication> HeadlessMonitoring::processListApplications() const
{
    std::lock_guard guard(lock_);
    return processListApplications_;
}

Value::Array HeadlessMonitoring::processListProcesses() const
{
    std::lock_guard guard(lock_);
    return processListProcesses_;
}

void HeadlessMonitoring::refreshProcessListWindow()
{
    ProcessListWindowDelegate delegate;
    Value::Array processes;
    {
        std::lock_guard guard(lock_);
        if (!processListWindowOpen_)
            return;
        delegate = processListDelegate_;
        processes = processListProcesses_;
    }
    // The delegate is called without the lock: it may call back here.
    processes = delegate.checkProcessesRunning(std::move(processes));
    Processes& table = System::shared().processes();
    bool empty = false;
    {
        std::lock_guard guard(lock_);
        processListProcesses_ = processes;
        std::erase_if(processListApplications_,
            [&table](const RunningApplication& application) { return !table.effectiveUserID(application.processIdentifier); });
        empty = processListApplications_.empty() && processListProcesses_.empty();
    }
    if (empty)
        delegate.closeWithCallback();
}

void HeadlessMonitoring::setStartupPhaseActive(bool active)
{
    record(std::string("setStartupPhaseActive ") + (active ? "true" : "false"));
}

void HeadlessMonitoring::recordProcessKilledOnQVTStart(const std::string& displayName)
{
    record("recordProcessKilledOnQVTStart " + displayName);
}

bool HeadlessMonitoring::examPageHasConnected()
{
    record("examPageHasConnected");
    std::lock_guard guard(lock_);
    return examPageHasConnected_;
}

void HeadlessMonitoring::startExamPageService()
{
    record("startExamPageService");
}

void HeadlessMonitoring::stopExamPageService()
{
    record("stopExamPageService");
}

void HeadlessMonitoring::logSessionMetadata()
{
    record("logSessionMetadata");
}

void HeadlessMonitoring::startNetworkTrafficMonitor()
{
    record("startNetworkTrafficMonitor");
}

void HeadlessMonitoring::stopNetworkTrafficMonitor()
{
    record("stopNetworkTrafficMonitor");
}

std::vector<int32_t> HeadlessMonitoring::runningCheckerPIDs()
{
    record("runningCheckerPIDs");
    return {};
}

void HeadlessMonitoring::startCameraWatching(CameraHandler handler)
{
    record("startCameraWatching");
    std::lock_guard guard(lock_);
    cameraHandler_ = std::move(handler);
}

void HeadlessMonitoring::stopCameraWatching()
{
    record("stopCameraWatching");
    std::lock_guard guard(lock_);
    cameraHandler_ = nullptr;
}

int64_t HeadlessMonitoring::evaluateOffendingCameraNames(std::vector<std::string>& names)
{
    record("evaluateOffendingCameraNames");
    std::lock_guard guard(lock_);
    names = cameraVerdict_ == kCameraVerdictAcceptable ? std::vector<std::string>() : cameraNames_;
    return cameraVerdict_;
}

std::optional<std::string> HeadlessMonitoring::candidateMessageForCameraVerdict(
    int64_t verdict, const std::vector<std::string>& names)
{
    record("candidateMessageForCameraVerdict " + std::to_string(verdict));
    if (verdict == kCameraVerdictAcceptable)
        return std::nullopt;
    std::string message = verdict == kCameraVerdictVirtualCamera ? "A virtual camera was found:" : "More than one camera was found:";
    for (const std::string& name : names)
        message += "\n" + name;
    return message;
}

int64_t HeadlessMonitoring::enforceBluetoothDisabledForSession()
{
    record("enforceBluetoothDisabledForSession");
    std::lock_guard guard(lock_);
    return bluetoothResult_;
}

std::string HeadlessMonitoring::bluetoothStatusDescription()
{
    record("bluetoothStatusDescription");
    std::lock_guard guard(lock_);
    return bluetoothStatus_;
}

std::optional<std::string> HeadlessMonitoring::candidateAdviceForBluetoothEnforcement(int64_t result)
{
    record("candidateAdviceForBluetoothEnforcement " + std::to_string(result));
    std::lock_guard guard(lock_);
    for (const auto& [scripted, advice] : bluetoothAdvice_) {
        if (scripted == result)
            return advice;
    }
    return std::nullopt;
}

void HeadlessMonitoring::restoreBluetoothStateAfterSession()
{
    record("restoreBluetoothStateAfterSession");
}

bool HeadlessMonitoring::startBlockingLockScreenShortcut()
{
    record("startBlockingLockScreenShortcut");
    std::lock_guard guard(lock_);
    return lockScreenShortcutBlockable_;
}

void HeadlessMonitoring::stopBlockingLockScreenShortcut()
{
    record("stopBlockingLockScreenShortcut");
}

}
