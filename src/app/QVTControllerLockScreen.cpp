// The lock screen.

#include "app/QVTController.h"

#include "logging/core/Log.h"

namespace lorvane {

void QVTController::lockQVT(const Notification& notification)
{
    DDLogError("The lock screen is not built yet: %s does not lock the exam", notification.name.c_str());
}

void QVTController::conditionallyLockExam()
{
    DDLogDebug("Re-locking interrupted exams is not built yet");
}

}
