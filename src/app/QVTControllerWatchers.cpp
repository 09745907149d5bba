// The window watcher, the display checks and the covering windows.

#include "app/QVTController.h"

#include "app/CoveringWindows.h"
#include "app/MonitoringServices.h"
#include "app/QVTProcessWatcher.h"
#include "global/QVTSessionState.h"
#include "logging/core/Log.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "platform/ui/Displays.h"
#include "platform/ui/WindowSystem.h"
#include "settings/QVTSettingsKeys.h"

namespace lorvane {

void QVTController::reassertLockdownAfterInterruption(const Notification& notification)
{
    DDLogDebug("Reasserting the lockdown is not built yet (%s)", notification.name.c_str());
}

void QVTController::adjustScreenLocking(const Notification& notification)
{
    DDLogDebug("Adjusting the screen locking is not built yet (%s)", notification.name.c_str());
}

void QVTController::changeMainScreen(const Notification& notification)
{
    DDLogDebug("Moving the dock is not built yet (%s)", notification.name.c_str());
}

void QVTController::terminateQVTDueToScreenMirroringDetected(const Notification& notification)
{
    DDLogWarn("Ending the program for a mirrored display is not built yet (%s)", notification.name.c_str());
}


void QVTController::coverInactiveScreens(const std::vector<Screen>& screens)
{
    DDLogDebug("Covering windows are not built yet: %zu inactive screens not covered", screens.size());
}

void QVTController::conditionallyTerminateDisplayMirroring()
{
    DDLogDebug("The display mirroring check is not built yet: mirroring not refused");
}

void QVTController::windowWatcher()
{
    DDLogDebug("The window watcher is not built yet: no window checked");
}

void QVTController::startWindowWatcher()
{
    DDLogDebug("The window watcher is not built yet: not started");
}

void QVTController::stopWindowWatcher()
{
    DDLogDebug("The window watcher is not built yet: nothing to stop");
}

// Process watcher ------------------------------------------------------------------------------------------

void QVTController::startProcessWatcher()
{
    processWatcher().setDetectSIGSTOP(
        QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(prefixKey("detectStoppedProcess"), true));
    processWatcher().start();
}

void QVTController::stopProcessWatcher()
{
    if (processWatcher_)
        processWatcher_->stop();
    monitoring().stopNetworkTrafficMonitor();
    monitoring().stopExamPageService();
    monitoring().stopCameraWatching();
    QVTSessionState::endExamSession();
}

// Covering windows ----------------------------------------------------------------------------------------

std::vector<std::unique_ptr<Window>> QVTController::fillScreensWithCoveringWindows(
    CoveringWindowKind kind, int windowLevel, bool excludeMenuBar)
{
    std::vector<std::unique_ptr<Window>> windows;
    const double menuBar = excludeMenuBar ? platform_.displays.menuBarHeight() : 0;
    for (const Screen& screen : platform_.displays.screens()) {
        Rect frame = screen.frame;
        frame.size.height -= menuBar;
        const bool background = kind == CoveringWindowKind::Background;
        std::unique_ptr<Window> window
            = platform_.windowSystem.createWindow(background ? CapView::spec(frame) : CapWindow::spec(frame));
        window->setBackgroundColor(background ? Color::blackColor() : Color::redColor());
        CapWindowController::awakeFromNib(*window);
        window->setLevelExact(windowLevel);
        DDLogDebug("Opening %s covering window with frame %.0fx%.0f at %.0f,%.0f and window level %d",
            background ? "background" : "lockdown alert", frame.size.width, frame.size.height, frame.origin.x,
            frame.origin.y, windowLevel);
        window->makeKeyAndOrderFront();
        windows.push_back(std::move(window));
    }
    return windows;
}

void QVTController::coverScreens()
{
    // Windows already up are closed first: none is left behind uncovered
    // and unclosable.
    closeCapWindows();
    const bool elevate
        = QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey("org_tarnwick_elevateWindowLevels");
    capWindows_ = fillScreensWithCoveringWindows(CoveringWindowKind::Background, elevate ? 26 : 0, true);
}

void QVTController::closeCapWindows()
{
    closeCoveringWindows(capWindows_);
}

}
