// Assessment mode (the system's exam session).

#include "app/QVTController.h"

#include "logging/core/Log.h"

namespace lorvane {

void QVTController::updateAACAvailablility()
{
    DDLogDebug("Updated _isAACEnabled to %d (assessment mode is not built yet)", isAACEnabled_ ? 1 : 0);
}

}
