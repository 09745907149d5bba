#pragma once

#include "platform/core/Value.h"
#include "platform/ui/Workspace.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class ApplicationControllerServices;
class WindowSystem;

// What the application core needs of monitoring and the exam services: the
// process model, the exam page service, the network traffic monitor, the
// ready check, and the camera, Bluetooth and lock-screen-shortcut guards.
// QVTMonitoringServices of src/monitoring implements it on the real guards;
// HeadlessMonitoring of src/app/headless stands in for tests. The process
// entry installs one (QVTControllerNeighbours).
//
// Threads: main thread, except the Bluetooth operations, which may block up
// to a few seconds and are called on a global queue. The camera handler is
// called on the main queue.
class MonitoringServices {
public:
    // Camera verdicts: acceptable, more than one camera, a virtual camera.
    static constexpr int64_t kCameraVerdictAcceptable = 0;
    static constexpr int64_t kCameraVerdictMoreThanOneCamera = 1;
    static constexpr int64_t kCameraVerdictVirtualCamera = 2;
    // Bluetooth enforcement results: not required, no hardware, already off,
    // switched off by the program, left on for input devices, refused.
    static constexpr int64_t kBluetoothNotRequired = 0;
    static constexpr int64_t kBluetoothNoHardware = 1;
    static constexpr int64_t kBluetoothAlreadyOff = 2;
    static constexpr int64_t kBluetoothTurnedOff = 3;
    static constexpr int64_t kBluetoothInputDevicesVeto = 4;
    static constexpr int64_t kBluetoothRefused = 5;

    using CameraHandler = std::function<void(int64_t verdict, const std::vector<std::string>& names)>;

    virtual ~MonitoringServices() = default;

    // Process model -----------------------------------------------------------
    // Rebuilds the prohibited and permitted lists from the settings.
    virtual void updateMonitoredProcesses() = 0;
    // Bundle-identifier patterns of prohibited applications (LIKE).
    virtual std::vector<std::string> prohibitedRunningApplications() = 0;
    // Executable-name patterns of the active prohibited processes (LIKE).
    virtual std::vector<std::string> prohibitedBSDProcesses() = 0;
    // The first prohibited-process settings entry matching, or nullopt.
    virtual std::optional<Value> prohibitedProcessWithIdentifier(const std::string& identifier) = 0;
    virtual std::optional<Value> prohibitedProcessWithExecutable(const std::string& executable) = 0;
    // No longer watches the names of these process records ({"name", ...}).
    virtual void removeOverriddenProhibitedBSDProcesses(const Value::Array& processes) = 0;
    // The process's executable path; empty when it cannot be read.
    virtual std::string getExecutablePathForPID(int32_t pid) = 0;

    // Exam page service ---------------------------------------------------------
    virtual void setStartupPhaseActive(bool active) = 0;
    virtual void recordProcessKilledOnQVTStart(const std::string& displayName) = 0;
    virtual bool examPageHasConnected() = 0;
    virtual void startExamPageService() = 0;
    virtual void stopExamPageService() = 0;
    // Logs the final exam page report.
    virtual void logSessionMetadata() = 0;

    // Prohibited-processes window -------------------------------------------------------
    // What the window asks of the application controller while it is open.
    struct ProcessListWindowDelegate {
        // Drops the processes ({"PID", "name"}) that have ended
        // (the controller's checkProcessesRunning).
        std::function<Value::Array(Value::Array processes)> checkProcessesRunning;
        // The window closed because nothing is left (or the candidate closed
        // it): the controller's closeProcessListWindowWithCallback with the
        // continuation of the start that waits.
        std::function<void()> closeWithCallback;
        // Closes the window without continuing the start (the controller's
        // closeProcessListWindow).
        std::function<void()> closeProcessListWindow;
        // The quit button: ends the session or the program.
        std::function<void()> quitQVTOrSession;
        // Whether quitting ends only the session ("Quit Session").
        std::function<bool()> quitSession;
        // The controller's alert registry and the window system the window
        // is made in; both outlive the window.
        ApplicationControllerServices* alerts = nullptr;
        WindowSystem* windowSystem = nullptr;
    };
    // Shows the window "Prohibited Processes Are Running" (level 29) listing
    // the running applications and processes the candidate must quit; it
    // refreshes its lists through the delegate and closes when they are empty.
    virtual void showProcessListWindow(const std::vector<RunningApplication>& applications,
        const Value::Array& processes, ProcessListWindowDelegate delegate)
        = 0;
    // Closes the window without asking the delegate.
    virtual void closeProcessListWindow() = 0;
    // Applications that ended while the window is open leave its list (and
    // the window closes when nothing is left); nothing while it is closed.
    virtual void processListWindowDidTerminateApplications(const std::vector<RunningApplication>& applications) = 0;

    // Network traffic monitor -----------------------------------------------------
    virtual void startNetworkTrafficMonitor() = 0;
    virtual void stopNetworkTrafficMonitor() = 0;

    // Ready check: the running processes of the checker, never ended.
    virtual std::vector<int32_t> runningCheckerPIDs() = 0;

    // Camera guard -------------------------------------------------------------------
    // Calls `handler` on the main queue with every new non-zero verdict.
    virtual void startCameraWatching(CameraHandler handler) = 0;
    virtual void stopCameraWatching() = 0;
    // The verdict now, with the names of the offending cameras.
    virtual int64_t evaluateOffendingCameraNames(std::vector<std::string>& names) = 0;
    // The candidate's text for a verdict; nullopt for an acceptable one.
    virtual std::optional<std::string> candidateMessageForCameraVerdict(
        int64_t verdict, const std::vector<std::string>& names)
        = 0;

    // Bluetooth guard -------------------------------------------------------------------
    virtual int64_t enforceBluetoothDisabledForSession() = 0;
    virtual std::string bluetoothStatusDescription() = 0;
    // The advice for the candidate for an enforcement result, or nullopt.
    virtual std::optional<std::string> candidateAdviceForBluetoothEnforcement(int64_t result) = 0;
    virtual void restoreBluetoothStateAfterSession() = 0;

    // Lock-screen shortcut guard: false when the system does not let the
    // program watch the keyboard.
    virtual bool startBlockingLockScreenShortcut() = 0;
    virtual void stopBlockingLockScreenShortcut() = 0;
};

}
