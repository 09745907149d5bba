// Kiosk mode, window levels and the dock.

#include "app/QVTController.h"

#include "logging/core/Log.h"

namespace lorvane {

void QVTController::QVTgotActive(const Notification&)
{
    DDLogDebug("QVT got active");
}

void QVTController::startKioskMode()
{
    DDLogWarn("Kiosk mode is not built yet: the desktop is not locked down");
}

void QVTController::requestedReinforceKioskMode(const Notification& notification)
{
    DDLogDebug("Reinforcing kiosk mode is not built yet (%s)", notification.name.c_str());
}

void QVTController::reloadButtonEnabled(bool enabled)
{
    DDLogDebug("The dock is not built yet: reload button %s", enabled ? "enabled" : "disabled");
}

void QVTController::setElevateWindowLevels()
{
    DDLogDebug("Window level elevation is not built yet: levels unchanged");
}

void QVTController::openQVTDock()
{
    DDLogDebug("The dock is not built yet: no dock opened");
}

}
