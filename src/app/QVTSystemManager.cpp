#include "app/QVTSystemManager.h"

#include "logging/core/Log.h"

namespace lorvane {

void QVTSystemManager::cacheCurrentSystemSettings()
{
    DDLogDebug("Caching the system settings is not built yet: nothing cached");
}

}
