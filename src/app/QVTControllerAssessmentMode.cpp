// Assessment mode (the system's exam session): its availability and the
// controller's reactions to the session's events.

#include "app/QVTController.h"

#include "app/AssessmentModeManager.h"
#include "app/HUDController.h"
#include "logging/core/Log.h"
#include "platform/system/AssessmentMode.h"
#include "platform/system/System.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

namespace lorvane {

AssessmentMode& QVTController::assessmentMode()
{
    return System::shared().assessmentMode();
}

bool QVTController::assessmentModeAvailable()
{
    return assessmentMode().isSupported();
}

void QVTController::updateAACAvailablility()
{
    if (assessmentModeAvailable()) {
        DDLogDebug("Running on macOS 10.15.4 or newer, may use AAC if allowed in current settings.");
        isAACEnabled_ = QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(prefixKey("enableMacOSAAC"))
            && !overrideAAC_;
    } else {
        isAACEnabled_ = false;
    }
    DDLogDebug("Updated _isAACEnabled to %d (_overrideAAC = %d)", isAACEnabled_ ? 1 : 0, overrideAAC_ ? 1 : 0);
}

void QVTController::assessmentSessionWillBegin()
{
    hudController().showHUDProgressIndicator();
}

void QVTController::assessmentSessionWillEnd()
{
    hudController().showHUDProgressIndicator();
}

void QVTController::assessmentSessionDidBeginWithCallback(const Continuation& callback)
{
    isAACEnabled_ = true;
    wasAACEnabled_ = true;
    platform_.application.setMenuBarVisible(false);
    hudController().hideHUDProgressIndicator();
    initQVTProcessesCheckedWithCallback(callback);
}

void QVTController::assessmentSessionFailedToBeginWithError(const Error& error, const Continuation& callback)
{
    hudController().hideHUDProgressIndicator();
    DDLogError("Could not start AAC Assessment Mode, falling back to QVT kiosk mode. Error: %s", error.summary().c_str());
    isAACEnabled_ = false;
    overrideAAC_ = true;
    wasAACEnabled_ = false;
    initQVTProcessesCheckedWithCallback(callback);
}

void QVTController::assessmentSessionDidEndWithCallback(const Continuation& callback)
{
    wasAACEnabled_ = false;
    hudController().hideHUDProgressIndicator();
    if (isTerminating_) {
        DDLogDebug("%s, continue with the termination", __func__);
        if (callback)
            callback();
        return;
    }
    initQVTProcessesCheckedWithCallback(callback);
}

void QVTController::assessmentSessionWasInterruptedWithError(const Error& error)
{
    hudController().hideHUDProgressIndicator();
    DDLogError("AAC Assessment Mode was interrupted with error: %s", error.summary().c_str());
    setClosingReason("Assessment mode was interrupted");
    quittingMyself_ = true;
    terminate();
}

}
