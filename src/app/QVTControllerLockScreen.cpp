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

void QVTController::lockQVTForCameraVerdict(int64_t verdict, const std::vector<std::string>& names)
{
    DDLogError("The lock screen is not built yet: camera verdict %lld (%zu cameras) does not lock the exam",
        static_cast<long long>(verdict), names.size());
}

}
