// The start-up logger, the session logger and the hand-over between them
// (QVTSessionLogging does the work; the controller decides when).

#include "app/QVTController.h"

#include "app/BrowserControllerServices.h"
#include "app/QVTSessionLogging.h"
#include "global/QVTSessionState.h"
#include "logging/SessionStateFileLogger.h"
#include "logging/core/Log.h"
#include "platform/system/System.h"

namespace lorvane {

QVTSessionLogging& QVTController::sessionLogging()
{
    if (!sessionLogging_) {
        sessionLogging_ = std::make_unique<QVTSessionLogging>(
            System::shared().facts(),
            [](const std::shared_ptr<DDFileLogger>& logger) {
                QVTSessionState::setFileLogger(logger ? std::make_shared<SessionStateFileLogger>(logger) : nullptr);
            },
            [this](const std::string& reason) { logCannotBeWritten(reason); });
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

void QVTController::logCannotBeWritten(const std::string& reason)
{
    // Once per run: a full disk loses every record from then on. The exam
    // is not taken from the candidate for it; what is lost is counted, and
    // the sealed log says so.
    if (logFailureTold_ || isTerminating_)
        return;
    logFailureTold_ = true;
    DDLogError("The log cannot be written: %s", reason.c_str());
    Alert alert = newAlert();
    alert.messageText = "Log Cannot Be Written";
    alert.informativeText = "QVT cannot write its log: " + reason
        + "\n\nThe exam goes on, but what happens from now on may be missing from the exam's log. Tell your exam "
          "supervisor; the log will say how many entries it lacks.";
    alert.addButtonWithTitle("OK");
    alert.alertStyle = AlertStyle::Warning;
    runModalAlert(alert, browserController().mainBrowserWindow(),
        [this, window = alert.window](ModalResponse) { removeAlertWindow(window); });
}

}
