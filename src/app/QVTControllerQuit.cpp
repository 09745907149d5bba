// Quit, restart and restore.

#include "app/QVTController.h"

#include "app/BrowserControllerServices.h"
#include "app/MonitoringServices.h"
#include "app/QVTSystemManager.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

namespace lorvane {

void QVTController::terminate()
{
    platform_.application.terminate();
}

TerminateReply QVTController::applicationShouldTerminate()
{
    // The program ends only when it decided so itself.
    if (!quittingMyself_) {
        DDLogWarn("Refusing a termination the program did not decide");
        return TerminateReply::Cancel;
    }
    return TerminateReply::Now;
}

void QVTController::applicationWillTerminate()
{
    isTerminating_ = true;
    DDLogInfo("Terminating: restoring the system is not built yet");
}

void QVTController::setClosingReason(const std::string& reason)
{
    QVTSessionState::setClosingReason(reason);
}

void QVTController::requestedQuit(const Notification& notification)
{
    DDLogWarn("Quitting is not built yet (%s)", notification.name.c_str());
}

void QVTController::exitQVT(const Notification& notification)
{
    DDLogWarn("The quit control is not built yet (%s)", notification.name.c_str());
}

void QVTController::requestedQuitWPwd(const Notification& notification)
{
    DDLogWarn("Quitting after confirmation is not built yet (%s)", notification.name.c_str());
}

void QVTController::requestedRestart(const Notification&)
{
    DDLogError("---------- RESTARTING QVT SESSION -------------");
    restarting_ = true;
    conditionalInitAfterProcessesChecked_ = false;
    monitoring().closeProcessListWindow();
    browserController().closeAllBrowserWindows();
    browserController().resetBrowser();
    browserController().setPrivatePasteboardItems({});
    initializeLogger();
    conditionallyInitQVTWithCallback([this] { requestedRestartProcessesChecked(); });
}

void QVTController::requestedRestartProcessesChecked()
{
    if (platform_.input.modifierFlags().command()) {
        if (QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(prefixKey("enableAppSwitcherCheck"))) {
            DDLogError("Command key is pressed while restarting QVT, show dialog asking to release it.");
            Alert alert = newAlert();
            alert.messageText = "Holding Command Key Not Allowed!";
            alert.informativeText = "Holding the Command key down while restarting QVT is not allowed, release it to continue.";
            alert.addButtonWithTitle("OK");
            alert.alertStyle = AlertStyle::Critical;
            runModalAlert(alert, browserController().mainBrowserWindow(),
                [this, alive = std::weak_ptr<bool>(alive_)](ModalResponse) {
                    if (alive.lock())
                        requestedRestartProcessesChecked();
                });
            return;
        }
        DDLogWarn("Command key is pressed, but not forbidden in current settings");
    }
    systemManager().adjustScreenCapture();
    setElevateWindowLevels();
    // The restarted session opens its own settings' start page; only a
    // launch link's page outlives the settings it came with.
    if (!assessmentURLFromLaunchLink_)
        assessmentURL_ = QVTEncryptedUserDefaults::standardUserDefaults().secureStringForKey(prefixKey("startURL"));
    browserController().openMainBrowserWindow(assessmentURL_);
    adjustScreenLocking(Notification { "", Value(), nullptr });
    restarting_ = false;
}

}
