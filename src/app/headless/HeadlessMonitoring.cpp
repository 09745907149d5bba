#include "app/headless/HeadlessMonitoring.h"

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
    return {};
}

std::vector<std::string> HeadlessMonitoring::prohibitedBSDProcesses()
{
    record("prohibitedBSDProcesses");
    std::lock_guard guard(lock_);
    return prohibitedBSDProcesses_;
}

std::optional<Value> HeadlessMonitoring::prohibitedProcessWithIdentifier(const std::string& identifier)
{
    record("prohibitedProcessWithIdentifier " + identifier);
    return std::nullopt;
}

std::optional<Value> HeadlessMonitoring::prohibitedProcessWithExecutable(const std::string& executable)
{
    record("prohibitedProcessWithExecutable " + executable);
    return std::nullopt;
}

void HeadlessMonitoring::removeOverriddenProhibitedBSDProcesses(const Value::Array& processes)
{
    record("removeOverriddenProhibitedBSDProcesses " + std::to_string(processes.size()));
}

std::string HeadlessMonitoring::getExecutablePathForPID(int32_t pid)
{
    record("getExecutablePathForPID " + std::to_string(pid));
    return {};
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
