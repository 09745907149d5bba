#pragma once

#include "app/MonitoringServices.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace lorvane {

// Monitoring as a test scripts it: the camera verdict and names, the
// Bluetooth enforcement result, status and advice, whether the lock-screen
// shortcut can be blocked and the prohibited lists are set by the test;
// every call is recorded by name in calls(), in order. The camera handler
// is kept for cameraHandler() to call.
//
// The prohibited-process rules (setProhibitedProcesses: settings entries
// with "identifier" or "executable" and "strongKill") are looked up with
// LIKE as the process model does; executable paths come from the system's
// process table. The prohibited-processes window is a record of what it
// shows: refreshProcessListWindow() does what the real window does when the
// candidate quit something (refresh, close when nothing is left).
//
// Threads: any thread (the Bluetooth operations come from a global queue).
class HeadlessMonitoring final : public MonitoringServices {
public:
    void setCameraVerdict(int64_t verdict, std::vector<std::string> names);
    void setBluetoothResult(int64_t result, std::string status);
    void setBluetoothAdvice(int64_t result, std::optional<std::string> advice);
    void setLockScreenShortcutBlockable(bool blockable);
    void setProhibitedBSDProcesses(std::vector<std::string> names);
    void setProhibitedRunningApplications(std::vector<std::string> identifiers);
    void setProhibitedProcesses(Value::Array rules);
    // The prohibited-processes window: whether it is open, what it lists.
    bool processListWindowIsOpen() const;
    std::vector<RunningApplication> processListApplications() const;
    Value::Array processListProcesses() const;
    // Refreshes the window's lists (ended applications and processes leave
    // them) and closes it, resuming the controller, when nothing is left.
    void refreshProcessListWindow();
    void setExamPageHasConnected(bool connected);

    std::vector<std::string> calls() const;
    CameraHandler cameraHandler() const;

    void updateMonitoredProcesses() override;
    std::vector<std::string> prohibitedRunningApplications() override;
    std::vector<std::string> prohibitedBSDProcesses() override;
    std::optional<Value> prohibitedProcessWithIdentifier(const std::string& identifier) override;
    std::optional<Value> prohibitedProcessWithExecutable(const std::string& executable) override;
    void removeOverriddenProhibitedBSDProcesses(const Value::Array& processes) override;
    void showProcessListWindow(const std::vector<RunningApplication>& applications, const Value::Array& processes,
        ProcessListWindowDelegate delegate) override;
    void closeProcessListWindow() override;
    void processListWindowDidTerminateApplications(const std::vector<RunningApplication>& applications) override;
    std::string getExecutablePathForPID(int32_t pid) override;
    void setStartupPhaseActive(bool active) override;
    void recordProcessKilledOnQVTStart(const std::string& displayName) override;
    bool examPageHasConnected() override;
    void startExamPageService() override;
    void stopExamPageService() override;
    void logSessionMetadata() override;
    void startNetworkTrafficMonitor() override;
    void stopNetworkTrafficMonitor() override;
    std::vector<int32_t> runningCheckerPIDs() override;
    void startCameraWatching(CameraHandler handler) override;
    void stopCameraWatching() override;
    int64_t evaluateOffendingCameraNames(std::vector<std::string>& names) override;
    std::optional<std::string> candidateMessageForCameraVerdict(
        int64_t verdict, const std::vector<std::string>& names) override;
    int64_t enforceBluetoothDisabledForSession() override;
    std::string bluetoothStatusDescription() override;
    std::optional<std::string> candidateAdviceForBluetoothEnforcement(int64_t result) override;
    void restoreBluetoothStateAfterSession() override;
    bool startBlockingLockScreenShortcut() override;
    void stopBlockingLockScreenShortcut() override;

private:
    void record(std::string call);
    std::optional<Value> ruleMatching(std::string_view key, const std::string& text) const;

    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    int64_t cameraVerdict_ = kCameraVerdictAcceptable;
    std::vector<std::string> cameraNames_;
    CameraHandler cameraHandler_;
    int64_t bluetoothResult_ = kBluetoothNotRequired;
    std::string bluetoothStatus_ = "Unavailable";
    std::vector<std::pair<int64_t, std::optional<std::string>>> bluetoothAdvice_;
    bool lockScreenShortcutBlockable_ = true;
    std::vector<std::string> prohibitedBSDProcesses_;
    std::vector<std::string> prohibitedRunningApplications_;
    Value::Array prohibitedProcesses_;
    bool processListWindowOpen_ = false;
    std::vector<RunningApplication> processListApplications_;
    Value::Array processListProcesses_;
    ProcessListWindowDelegate processListDelegate_;
    bool examPageHasConnected_ = false;
};

}
