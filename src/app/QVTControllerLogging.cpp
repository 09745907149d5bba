// The start-up logger, the session logger and the hand-over between them
// (QVTSessionLogging does the work; the controller decides when).

#include "app/QVTController.h"

#include "app/QVTSessionLogging.h"
#include "global/QVTSessionState.h"
#include "logging/SessionStateFileLogger.h"
#include "platform/system/System.h"

namespace lorvane {

QVTSessionLogging& QVTController::sessionLogging()
{
    if (!sessionLogging_) {
        sessionLogging_ = std::make_unique<QVTSessionLogging>(
            System::shared().facts(), [](const std::shared_ptr<DDFileLogger>& logger) {
                QVTSessionState::setFileLogger(logger ? std::make_shared<SessionStateFileLogger>(logger) : nullptr);
            });
    }
    return *sessionLogging_;
}

void QVTController::initializeTemporaryLogger()
{
    sessionLogging().initializeTemporaryLogger();
}

void QVTController::initializeLogger()
{
    sessionLogging().initializeLogger();
}

void QVTController::uploadLogsFromPreviousSessions()
{
    sessionLogging().uploadLogsFromPreviousSessions();
}

void QVTController::uploadCurrentSessionLog()
{
    sessionLogging().uploadCurrentSessionLog();
}

void QVTController::sealLogFolder()
{
    sessionLogging().sealLogFolder();
}

}
