#include "app/QVTSystemManager.h"

#include "logging/core/Log.h"

namespace lorvane {

void QVTSystemManager::cacheCurrentSystemSettings()
{
    DDLogDebug("Caching the system settings is not built yet: nothing cached");
}

void QVTSystemManager::conditionallyDisableSpeechInput()
{
    DDLogDebug("Switching speech input off is not built yet: nothing changed");
}

void QVTSystemManager::disableTouchBarFeatures()
{
    DDLogDebug("Switching the touch strip's features off is not built yet: nothing changed");
}

void QVTSystemManager::adjustScreenCapture()
{
    DDLogDebug("Adjusting screen captures is not built yet: nothing changed");
}

void QVTSystemManager::preventScreenCapture()
{
    DDLogDebug("Redirecting screen captures is not built yet: nothing changed");
}

}
