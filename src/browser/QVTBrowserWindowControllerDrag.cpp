// The drag watcher of a browser window: while the user drags the window, the
// inactive screens its frame would reach are covered; when the drag ends the
// window is fitted to its screen, or sent back to its previous one. The main
// window moved by anyone but the program goes back at once.

#include "app/QVTController.h"
#include "app/QVTScreen.h"
#include "browser/QVTBrowserWindowController.h"
#include "browser/QVTOSXBrowserController.h"
#include "logging/core/Log.h"
#include "platform/ui/Input.h"

#include <chrono>

namespace lorvane {

namespace {

constexpr Duration kWindowWatchInterval = std::chrono::milliseconds(50);

}

void QVTBrowserWindowController::windowWillMove() { startWindowWatcher(); }

void QVTBrowserWindowController::windowDidMove()
{
    dragStarted_ = false;
    // Only the program places the main window: a move by the user or the
    // window manager is undone at once. Other windows may be moved.
    if (browserController_.mainWindow() != window_.get())
        return;
    const Rect moved = window_->frame();
    browserController_.setCalculatedFrameOnScreen(*window_, window_->screen());
    if (window_->frame() != moved)
        DDLogWarn("Main browser window was moved to {{%g, %g}, {%g, %g}}; putting it back", moved.origin.x,
            moved.origin.y, moved.size.width, moved.size.height);
}

void QVTBrowserWindowController::startWindowWatcher()
{
    if (windowWatchTimer_)
        return;
    Runtime& runtime = browserController_.qvtController().platform().runtime;
    // The first tick comes at once; the common modes keep it firing during modal runs.
    windowWatchTimer_ = runtime.scheduleMainTimer(
        Duration::zero(), kWindowWatchInterval, RunLoopMode::Common, [this] { windowScreenWatcher(); });
}

void QVTBrowserWindowController::windowScreenWatcher()
{
    updateCoveringIntersectingInactiveScreens();
    if (!(browserController_.qvtController().platform().input.pressedMouseButtons() & kLeftMouseButton))
        stopWindowWatcher();
}

void QVTBrowserWindowController::stopWindowWatcher()
{
    if (!windowWatchTimer_)
        return;
    windowWatchTimer_->cancel();
    windowWatchTimer_.reset();
    dragStarted_ = false;
    updateCoveringIntersectingInactiveScreens();
    QVTController& controller = browserController_.qvtController();
    const std::optional<Screen> screen = window_->screen();
    const bool screenInactive = screen && QVTScreen::inactive(screen->displayId);
    adjustWindowForScreen(screenInactive || !screen ? previousScreen_ : screen,
        /*moveBack=*/!controller.inactiveScreenWindows().empty());
    updateCoveringIntersectingInactiveScreens();
}

void QVTBrowserWindowController::updateCoveringIntersectingInactiveScreens()
{
    QVTController& controller = browserController_.qvtController();
    const Point mouse = controller.platform().input.pointerLocation();
    Rect expected = window_->frame();
    if (windowWatchTimer_) {
        if (!dragStarted_) {
            dragCursorStartPosition_ = mouse;
            dragStarted_ = true;
        }
        expected.origin.x += mouse.x - dragCursorStartPosition_.x;
        expected.origin.y += mouse.y - dragCursorStartPosition_.y;
    }
    std::vector<Screen> covered;
    for (const Screen& screen : controller.platform().displays.screens()) {
        if (QVTScreen::inactive(screen.displayId) && !screen.frame.intersection(expected).isEmpty())
            covered.push_back(screen);
    }
    controller.coverInactiveScreens(covered);
}

}
