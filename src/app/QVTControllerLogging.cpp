// The start-up logger, the session logger and the hand-over between them.

#include "app/QVTController.h"

#include "logging/core/Log.h"

namespace lorvane {

void QVTController::initializeTemporaryLogger()
{
    DDLogDebug("The start-up logger is not built yet: messages go where the logging core sends them");
}

void QVTController::initializeLogger()
{
    DDLogDebug("The session logger is not built yet: messages go where the logging core sends them");
}

}
