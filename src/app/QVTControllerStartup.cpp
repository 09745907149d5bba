// The start-up chain: launch finished, update check, conditional start,
// lockdown, system monitoring, first page and after-start actions.

#include "app/QVTController.h"

#include "logging/core/Log.h"

namespace lorvane {

void QVTController::applicationDidFinishLaunching()
{
    DDLogInfo("The start-up chain is not built yet: nothing starts after launching");
}

void QVTController::additionalScreenConnected()
{
    DDLogDebug("The display check is not built yet: no display check scheduled");
}

}
