// The window watcher, the display checks and the covering windows.

#include "app/QVTController.h"

#include "logging/core/Log.h"

namespace lorvane {

void QVTController::reassertLockdownAfterInterruption(const Notification& notification)
{
    DDLogDebug("Reasserting the lockdown is not built yet (%s)", notification.name.c_str());
}

void QVTController::adjustScreenLocking(const Notification& notification)
{
    DDLogDebug("Adjusting the screen locking is not built yet (%s)", notification.name.c_str());
}

void QVTController::changeMainScreen(const Notification& notification)
{
    DDLogDebug("Moving the dock is not built yet (%s)", notification.name.c_str());
}

void QVTController::terminateQVTDueToScreenMirroringDetected(const Notification& notification)
{
    DDLogWarn("Ending the program for a mirrored display is not built yet (%s)", notification.name.c_str());
}

void QVTController::coverScreens()
{
    DDLogDebug("Covering windows are not built yet: no screen covered");
}

void QVTController::coverInactiveScreens(const std::vector<Screen>& screens)
{
    DDLogDebug("Covering windows are not built yet: %zu inactive screens not covered", screens.size());
}

void QVTController::conditionallyTerminateDisplayMirroring()
{
    DDLogDebug("The display mirroring check is not built yet: mirroring not refused");
}

void QVTController::windowWatcher()
{
    DDLogDebug("The window watcher is not built yet: no window checked");
}

void QVTController::startWindowWatcher()
{
    DDLogDebug("The window watcher is not built yet: not started");
}

void QVTController::closeCapWindows()
{
    DDLogDebug("Covering windows are not built yet: none to close");
}

void QVTController::stopWindowWatcher()
{
    DDLogDebug("The window watcher is not built yet: nothing to stop");
}

void QVTController::stopProcessWatcher()
{
    DDLogDebug("The process watcher is not built yet: nothing to stop");
}

void QVTController::startProcessWatcher()
{
    DDLogDebug("The process watcher is not built yet: not started");
}

}
