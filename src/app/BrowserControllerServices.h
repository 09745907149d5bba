#pragma once

#include "platform/ui/Displays.h"
#include "platform/ui/Pasteboard.h"
#include "settings/BrowserServices.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class QVTDockItemMenu;

// What the application core needs of the browser window manager
// (QVTOSXBrowserController of src/browser implements it; until it does, and
// in tests, HeadlessBrowserController of src/app/headless stands in). The
// application controller makes one on first use through the factory that
// the process entry installs (QVTControllerNeighbours) and owns it.
//
// Threads: main thread only. Lifetime: owned by the application controller;
// an implementation may keep the controller it was made with, which
// outlives it.
class BrowserControllerServices : public BrowserServices {
public:
    // mainBrowserWindow() (BrowserServices): the parent of the controller's
    // alerts, sheets and dialogs.

    // The main browser window is open in the full-screen kiosk style
    // (borderless, no toolbar): dialogs then open as windows of their own.
    virtual bool mainBrowserWindowIsFullScreen() const = 0;

    // Opens the main browser window (kiosk style) with the start URL (nullopt:
    // the setting `startURL`). Calls back conditionallyLockExam and
    // additionalScreenConnected of the controller, enables or disables the
    // dock's reload button and starts the page on a later turn of the main loop.
    virtual void openMainBrowserWindow(const std::optional<std::string>& startURL) = 0;
    // The update's download failed: a main browser window that shows the
    // download's progress instead of the exam shows the exam page now, as it
    // would have without an update; otherwise nothing happens.
    virtual void updateDownloadFailed() = 0;
    // Forgets the main browser window and closes every browser window.
    virtual void closeAllBrowserWindows() = 0;
    // A fresh browser session: cookies and caches as the settings say, the
    // window list emptied, history and cached keys dropped.
    virtual void resetBrowser() = 0;
    // Replaces the browser's private clipboard.
    virtual void setPrivatePasteboardItems(const std::vector<PasteboardItem>& items) = 0;
    // Sets every browser window's level (raised unless allowApps), brings
    // them front, activates the program and makes the main window key.
    virtual void browserWindowsChangeLevelAllowApps(bool allowApps) = 0;

    // The menu of the open browser windows, which the dock's program item
    // shows: the newest window first, the exam's window last, the active one
    // checked; choosing one brings it to the front. Null when there is none.
    virtual std::shared_ptr<QVTDockItemMenu> openBrowserWindowsWebViewsMenu() const = 0;

    // Commands of the dock and of the key monitor.
    virtual void reloadCommand() = 0;
    virtual void backToStartCommand() = 0;
    virtual void activateNextOpenWindow() = 0;
    virtual void activatePreviousOpenWindow() = 0;
    // Opens an additional browser window and loads `url` in it (the help page).
    virtual void openAndShowWebView(const std::string& url) = 0;
    // Fetches the settings of a settings link ("qvt:" over http, "qvts:" over
    // https) and hands them to the settings arrival, when the running exam
    // may be replaced; clears the controller's opening-settings flag when
    // the link comes to nothing (ending the program while it starts up).
    virtual void openConfigFromQVTURL(const std::string& url) = 0;

    // The active browser window's title, and a text naming its page (its URL
    // or a placeholder title).
    virtual std::string activeBrowserWindowTitle() const = 0;
    virtual std::string placeholderTitleOrURLForActiveWebpage() const = 0;

    // Screens: every browser window onto `screen` (nullopt: the main screen);
    // the main window's size and place again after the screens changed.
    virtual void moveAllBrowserWindowsToScreen(const std::optional<Screen>& screen) = 0;
    virtual void adjustMainBrowserWindow() = 0;
    // When true, the next time the main browser window becomes main the
    // browser posts "requestReinforceKioskMode".
    virtual void setReinforceKioskModeRequested(bool requested) = 0;

    // User agents: the web engine's default agent for pages of `url`, and
    // the program's agent built from it, kept as MyGlobals' defaultUserAgent.
    virtual std::string defaultWebViewUserAgentForURL(const std::string& url) = 0;
    virtual void createQVTUserAgentFromDefaultAgent(const std::string& defaultAgent) = 0;

    // The URL filter's rules and ignore list rebuilt from the settings; the
    // callers here do not look at rule errors (the filter logs them).
    virtual void updateFilterRules() = 0;
    virtual void updateIgnoreRuleList() = 0;
};

}
