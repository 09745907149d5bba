// The alert registry (every alert of the program goes through it) and the
// device-policy reactions of the lockdown: the Bluetooth advice, the camera
// check and the settings-reset alert.

#include "app/QVTController.h"

#include "app/AboutWindowController.h"
#include "app/BrowserControllerServices.h"
#include "app/MonitoringServices.h"
#include "app/QVTWindow.h"
#include "logging/core/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowSystem.h"

#include <algorithm>

namespace lorvane {

namespace {

std::string joined(const std::vector<std::string>& names, std::string_view separator)
{
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty())
            text += separator;
        text += name;
    }
    return text;
}

std::string describe(const std::vector<WindowHandle>& windows)
{
    std::string text = "(";
    for (WindowHandle window : windows)
        text += (text.size() > 1 ? ", " : "") + std::to_string(window.id());
    return text + ")";
}

}

// Registry ---------------------------------------------------------------------------------------

Alert QVTController::newAlert()
{
    Alert alert = platform_.dialogs.newAlert();
    modalAlertWindows_.push_back(alert.window);
    DDLogDebug("Adding modal alert window %llu", static_cast<unsigned long long>(alert.window.id()));
    // Every caller runs its alert in the turn of the main loop that made it;
    // one that is dropped instead must not stay listed (an open alert
    // refuses settings files and silences display checks).
    alertsAwaitingRun_.insert(alert.window.id());
    platform_.runtime.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_), window = alert.window] {
        if (alive.lock())
            dropUnrunAlert(window);
    });
    if (aboutWindowController_ && aboutWindowController_->isDisplayed()) {
        DDLogDebug("%s About QVT window is visible, attempting to close it.", __func__);
        closeAboutWindow();
    }
    return alert;
}

void QVTController::dropUnrunAlert(WindowHandle window)
{
    if (alertsAwaitingRun_.erase(window.id()) == 0)
        return;
    DDLogWarn("Alert window %llu was made but never shown: no longer listed as open",
        static_cast<unsigned long long>(window.id()));
    removeAlertWindow(window);
}

void QVTController::runModalAlert(const Alert& alert, WindowHandle window, AlertCompletion completionHandler)
{
    alertsAwaitingRun_.erase(alert.window.id());
    // Listed again when it was dropped meanwhile: it is open from now on.
    if (std::find(modalAlertWindows_.begin(), modalAlertWindows_.end(), alert.window) == modalAlertWindows_.end())
        modalAlertWindows_.push_back(alert.window);
    auto finish = [this, alive = std::weak_ptr<bool>(alive_), alertWindow = alert.window,
                      completionHandler = std::move(completionHandler)](ModalResponse response) {
        if (!alive.lock()) {
            DDLogWarn("Alert answered (%lld) after the application controller was gone",
                static_cast<long long>(response));
            return;
        }
        removeAlertWindow(alertWindow);
        if (completionHandler)
            completionHandler(response);
    };
    raiseAboveTheProgramsWindows(alert.window);
    // In assessment mode alerts are sheets on their window; without a window
    // a sheet runs application-modal.
    if (isAACEnabled_ || wasAACEnabled_) {
        platform_.dialogs.beginSheet(alert, window, std::move(finish));
        return;
    }
    // An alert about another window than the exam's (the preferences window,
    // the running-processes window, a page's window) is a sheet on it, so
    // that the window stays with it in front of the exam.
    if (window && window != browserController().mainBrowserWindow()) {
        finish(platform_.dialogs.runModalSheet(alert, window));
        return;
    }
    finish(platform_.dialogs.runModal(alert));
}

void QVTController::raiseAboveTheProgramsWindows(WindowHandle dialog)
{
    Window* window = platform_.windowSystem.window(dialog);
    if (!window)
        return;
    int top = window->level();
    for (const Window* shown : platform_.windowSystem.orderedWindows()) {
        if (shown != window)
            top = std::max(top, shown->level());
    }
    if (top == window->level())
        return;
    DDLogDebug("Dialog window %llu raised from level %d to the program's top level %d",
        static_cast<unsigned long long>(dialog.id()), window->level(), top);
    QVTWindow::newSetLevel(*window, top);
}

void QVTController::removeAlertWindow(WindowHandle window)
{
    if (!window)
        return;
    auto found = std::find(modalAlertWindows_.begin(), modalAlertWindows_.end(), window);
    if (found == modalAlertWindows_.end())
        return;
    DDLogDebug("All modal alert windows %s", describe(modalAlertWindows_).c_str());
    DDLogDebug("Removing modal alert window %llu", static_cast<unsigned long long>(window.id()));
    modalAlertWindows_.erase(found);
    alertsAwaitingRun_.erase(window.id());
    DDLogDebug("All modal alert windows after removing: %s", describe(modalAlertWindows_).c_str());
}

void QVTController::addModalAlertWindow(WindowHandle window)
{
    if (!window || std::find(modalAlertWindows_.begin(), modalAlertWindows_.end(), window) != modalAlertWindows_.end())
        return;
    DDLogDebug("Adding modal alert window %llu", static_cast<unsigned long long>(window.id()));
    modalAlertWindows_.push_back(window);
}

void QVTController::presentError(const Error& error, WindowHandle window)
{
    presentError(error, window, nullptr);
}

void QVTController::presentError(const Error& error, WindowHandle window, AlertCompletion completionHandler)
{
    Alert alert = newAlert();
    DialogService::describeError(alert, error);
    alert.alertStyle = AlertStyle::Critical;
    runModalAlert(alert, window, std::move(completionHandler));
}

// Settings reset -------------------------------------------------------------------------------------

void QVTController::presentPreferencesCorruptedError()
{
    DDLogError("Local QVT Settings Have Been Reset");
    platform_.application.activateIgnoringOtherApps();
    Alert alert = newAlert();
    alert.messageText = "Local QVT Settings Have Been Reset";
    alert.informativeText = "Local preferences were created by an incompatible QVT version, damaged or manipulated. "
                            "They have been reset to the default settings. Ask your exam supporter to re-configure "
                            "QVT correctly.";
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Critical;
    runModalAlert(alert, browserController().mainBrowserWindow(), [this, window = alert.window](ModalResponse) {
        removeAlertWindow(window);
        DDLogInfo("Dismissed alert for local QVT settings have been reset");
    });
}

// Bluetooth ---------------------------------------------------------------------------------------------

void QVTController::enforceBluetoothPolicy()
{
    if (!observingBluetooth_) {
        observingBluetooth_ = true;
        observe("QVTBluetoothCouldNotBeDisabledNotification", nullptr, &QVTController::bluetoothCouldNotBeDisabled,
            "bluetoothCouldNotBeDisabled");
    }
    // Switching Bluetooth off waits for the radio: never on the main thread.
    MonitoringServices* monitoring = neighbours_.monitoring;
    DispatchQueue& mainQueue = platform_.runtime.mainQueue();
    platform_.runtime.globalQueue().async([this, monitoring, &mainQueue, alive = std::weak_ptr<bool>(alive_)] {
        const int64_t result = monitoring->enforceBluetoothDisabledForSession();
        DDLogInfo("Bluetooth after enforcement: %s", monitoring->bluetoothStatusDescription().c_str());
        std::optional<std::string> advice = monitoring->candidateAdviceForBluetoothEnforcement(result);
        if (!advice)
            return;
        mainQueue.async([this, alive, advice = std::move(*advice)] {
            if (alive.lock())
                showBluetoothAdvice(advice);
        });
    });
}

void QVTController::bluetoothCouldNotBeDisabled(const Notification&)
{
    if (std::optional<std::string> advice
        = monitoring().candidateAdviceForBluetoothEnforcement(MonitoringServices::kBluetoothRefused))
        showBluetoothAdvice(*advice);
}

void QVTController::showBluetoothAdvice(const std::string& advice)
{
    if (isTerminating_)
        return;
    DDLogWarn("Asking the candidate to switch Bluetooth off: %s", advice.c_str());
    Alert alert = newAlert();
    alert.messageText = "Please Switch Bluetooth Off";
    alert.informativeText = advice;
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Critical;
    runModalAlert(alert, browserController().mainBrowserWindow(),
        [this, window = alert.window](ModalResponse) { removeAlertWindow(window); });
}

// Camera ----------------------------------------------------------------------------------------------------

bool QVTController::cameraSetupIsAcceptable()
{
    std::vector<std::string> names;
    const int64_t verdict = monitoring().evaluateOffendingCameraNames(names);
    if (verdict == MonitoringServices::kCameraVerdictAcceptable)
        return true;
    const std::string reason = verdict == MonitoringServices::kCameraVerdictVirtualCamera ? "Virtual camera connected"
                                                                                         : "External camera connected";
    DDLogError("%s: %s. QVT will quit.", reason.c_str(), joined(names, ", ").c_str());
    setClosingReason(reason);

    platform_.application.activateIgnoringOtherApps();
    Alert alert = newAlert();
    alert.messageText = "Camera Check Failed";
    alert.informativeText = monitoring().candidateMessageForCameraVerdict(verdict, names).value_or(std::string());
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Critical;
    runModalAlert(alert, browserController().mainBrowserWindow(), [this, window = alert.window](ModalResponse) {
        removeAlertWindow(window);
        setQuittingMyself(true);
        terminate();
    });
    return false;
}

}
