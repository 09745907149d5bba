#pragma once

#include "platform/runtime/Runtime.h"
#include "platform/ui/Displays.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"
#include "settings/QVTEncryptedUserDefaultsController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class QVTBrowserWindow;
class QVTOSXBrowserController;

// The controller of one browser window (its delegate): sets the toolbar up
// from the settings, reports to the window manager which window is key or
// main, asks once for kiosk mode to be reinforced when a window first
// becomes main after the application controller asked for it, fits the
// window to the visible area of its screen, and watches drags of the window
// so that inactive screens are covered while the window is dragged over
// them and the window does not stay on one.
//
// Threads: main thread only; the drag watcher's timer runs on the main
// thread in the common modes. Lifetime: owns its window; borrows the window
// manager, which owns it through its document.
class QVTBrowserWindowController {
public:
    // The toolbar of a window as the settings make it.
    struct Toolbar {
        // The settings key the web view's back-forward list follows.
        std::string_view maintainsBackForwardListKey;
        bool backForwardButtonsShown = false;
        bool reloadButtonShown = false;
        // Shown at all: `enableBrowserWindowToolbar` on and
        // `hideBrowserWindowToolbar` off, never on a full-screen window.
        bool visible = false;
        // The zoom control `zoomMode` picks (0 page, 1 text), while its
        // kind is enabled (`enableZoomPage`, `enableZoomText`).
        bool pageZoomShown = false;
        bool textZoomShown = false;
    };

    QVTBrowserWindowController(std::unique_ptr<Window> window, QVTOSXBrowserController& browserController);
    ~QVTBrowserWindowController();
    QVTBrowserWindowController(const QVTBrowserWindowController&) = delete;
    QVTBrowserWindowController& operator=(const QVTBrowserWindowController&) = delete;

    Window& window() { return *window_; }
    const Window& window() const { return *window_; }
    QVTOSXBrowserController& browserController() { return browserController_; }

    // Places the window on the manager's main screen, makes it the active
    // window and sets the toolbar up as the main window's (when the manager
    // has no main window yet, or this is it) or an additional window's.
    void windowDidLoad();
    const Toolbar& toolbar() const { return toolbar_; }

    // Window delegate notifications.
    void windowDidBecomeMain();
    void windowDidBecomeKey();
    void windowWillClose();
    // The window's screen changed: fitted to it when it is active, moved back
    // to the previous screen when it is inactive.
    void windowDidChangeScreen(bool screenIsActive);

    // A drag of the window begins: starts the drag watcher.
    void windowWillMove();
    // The window reported its move (by the user or the window manager): the
    // drag is over, and the main window is put back where it belongs.
    void windowDidMove();
    // Told after the controller set the window's frame itself (a fit to its
    // screen), for a window that lays out views of its own.
    void setFrameChangedHandler(std::function<void()> handler) { frameChanged_ = std::move(handler); }
    // The user clicked the close button: the main window posts
    // "requestExitNotification" (the quit control decides) and stays; any
    // other window is closed by the window manager on the next turn.
    bool windowShouldClose();
    // The close button works only while the setting allowQuit is on, and
    // follows its changes (the main window).
    void bindCloseButtonToAllowQuit();

    // The drag watcher: a 0.05-second timer in the common modes that covers
    // the inactive screens the dragged frame would intersect, and stops once
    // the left mouse button is up.
    void startWindowWatcher();
    void windowScreenWatcher();
    void stopWindowWatcher();
    void updateCoveringIntersectingInactiveScreens();
    bool windowWatcherRunning() const { return windowWatchTimer_ != nullptr; }
    bool dragStarted() const { return dragStarted_; }

    // "" while the window shows a page; otherwise "Lorvane " and the short version.
    std::string windowTitleForDocumentDisplayName(bool showsPage) const;

    // Fits the window into the manager's visible frame of `screen` (or moves
    // it back there), then, after a fit of the main window, posts
    // "mainScreenChanged".
    void adjustWindowForScreen(const std::optional<Screen>& screen, bool moveBack);
    // The frame that fits `frame` into `area`: moving back takes the area's
    // origin and height and keeps the width; a fit cuts a window taller
    // (wider) than the area to the area's bottom and height (left edge and
    // width), then lifts a window whose top lies less than 22 points above
    // the area's bottom onto that bottom.
    static Rect fittedFrame(Rect frame, Rect area, bool moveBack);

    const std::optional<Screen>& previousScreen() const { return previousScreen_; }

private:
    bool isMainWindow() const;

    std::unique_ptr<Window> window_;
    QVTOSXBrowserController& browserController_;
    Toolbar toolbar_;
    std::optional<Screen> previousScreen_;
    bool dragStarted_ = false;
    Point dragCursorStartPosition_ {};
    std::unique_ptr<Timer> windowWatchTimer_;
    std::vector<FeedSubscription> windowFeeds_;
    std::function<void()> frameChanged_;
    QVTEncryptedUserDefaultsController::Observation allowQuitObservation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The document of one browser window: never edited, holding no data; it
// owns the window controller and, for a window with a web view of its own
// (every window but the exam's main window), the QVTBrowserWindow.
class QVTBrowserWindowDocument {
public:
    QVTBrowserWindowDocument(std::unique_ptr<Window> window, QVTOSXBrowserController& browserController);
    ~QVTBrowserWindowDocument();

    // The window's web view and its policies; null for the main window.
    QVTBrowserWindow* browserWindow() const { return browserWindow_.get(); }
    void setBrowserWindow(std::unique_ptr<QVTBrowserWindow> browserWindow);

    QVTBrowserWindowController& browserWindowController() { return *browserWindowController_; }
    const QVTBrowserWindowController& browserWindowController() const { return *browserWindowController_; }
    QVTOSXBrowserController& browserController() { return browserWindowController_->browserController(); }
    Window& window() { return browserWindowController_->window(); }
    const Window& window() const { return browserWindowController_->window(); }
    bool isDocumentEdited() const { return false; }

    // Creates the window controller's state (windowDidLoad) and shows the window.
    void makeWindowControllers();
    // Closes the window (the document goes with it).
    void close();

private:
    std::unique_ptr<QVTBrowserWindowController> browserWindowController_;
    // Declared last: its page goes before the window it shows in.
    std::unique_ptr<QVTBrowserWindow> browserWindow_;
};

}
