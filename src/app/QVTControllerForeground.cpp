// Ending prohibited applications and keeping the program in front.

#include "app/QVTController.h"

#include "logging/core/Log.h"

namespace lorvane {

void QVTController::regainActiveStatus(const Notification& notification)
{
    DDLogDebug("Foreground enforcement is not built yet (%s)", notification.name.c_str());
}

void QVTController::appLaunch(const Notification& notification)
{
    DDLogDebug("Checking launched applications is not built yet (%s)", notification.name.c_str());
}

void QVTController::spaceSwitch(const Notification& notification)
{
    DDLogDebug("Space switch handling is not built yet (%s)", notification.name.c_str());
}

}
