// Quit, restart and restore.

#include "app/QVTController.h"

#include "global/QVTSessionState.h"
#include "logging/core/Log.h"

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

void QVTController::requestedRestart(const Notification& notification)
{
    DDLogWarn("Restarting the session is not built yet (%s)", notification.name.c_str());
}

}
