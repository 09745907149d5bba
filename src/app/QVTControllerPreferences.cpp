// The preferences hand-off, the about window and the help page.

#include "app/QVTController.h"

#include "logging/core/Log.h"

namespace lorvane {

void QVTController::openPreferences()
{
    DDLogInfo("Opening the preferences window is not built yet");
}

void QVTController::requestedShowAbout(const Notification& notification)
{
    DDLogDebug("The about command is not built yet (%s)", notification.name.c_str());
}

void QVTController::requestedShowHelp(const Notification& notification)
{
    DDLogDebug("The help page is not built yet (%s)", notification.name.c_str());
}

void QVTController::switchPluginsOn(const Notification&)
{
    // There are no plug-ins to switch on.
    DDLogDebug("switchPluginsOn: no plug-ins");
}

void QVTController::preferencesClosed(const Notification& notification)
{
    DDLogDebug("The preferences hand-off is not built yet (%s)", notification.name.c_str());
}

void QVTController::preferencesClosedRestartQVT(const Notification& notification)
{
    DDLogDebug("The preferences hand-off is not built yet (%s)", notification.name.c_str());
}

}
