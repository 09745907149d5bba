#pragma once

#include "app/BrowserControllerServices.h"
#include "browser/ClientHandler.h"
#include "browser/QVTBrowserControllerDelegate.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Displays.h"
#include "platform/ui/Window.h"
#include "platform/web/EngineHandles.h"
#include "platform/net/HttpTransfer.h"
#include "platform/web/WebPlatform.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class CEFBrowser;
class MediaAccess;
class PageLogIn;
class QVTBrowserController;
class QVTBrowserWindowDocument;
class QVTController;
class QVTWebView;
class TextField;

// The browser window manager: owns the exam's browser windows (each a
// QVTBrowserWindowDocument), keeps their list and the dock's open-windows
// menu, gives each window its level, frame and sharing type, puts the main
// page's engine (CEFBrowser) into the main window, carries out the dock's
// back-to-start and reload commands, cycles the windows, closes and resets
// the browser between sessions, and is the browser controller's delegate.
//
// The exam page runs in the main engine inside the main window; its
// back-to-start and reload act on the engine's main frame.
//
// Threads: main thread only. Lifetime: made and owned by the application
// controller, which it borrows; borrows the engines and the media access,
// which outlive it. The main engine is shut down before it goes (the engine
// borrows its client until then).
class QVTOSXBrowserController final : public BrowserControllerServices, public QVTBrowserControllerDelegate {
public:
    // One line of the dock's open-windows menu (with its window and web view,
    // as the open-windows menu items of the platform's menus hold them).
    struct MenuEntry {
        enum class Kind { Placeholder, Separator, Window };
        Kind kind = Kind::Placeholder;
        std::string title {};
        // "ExamIcon" for the first window of the list, "BrowserIcon" for the others (16 by 16 points).
        std::string imageName {};
        bool checked = false;
        const Window* window = nullptr;
        // The window's web view; none for the main window, whose page is the main engine's.
        const QVTWebView* webView = nullptr;
    };

    // The window levels of the browser windows.
    static constexpr int kElevatedLevel = 27;
    static constexpr int kElevatedAboveFullScreenLevel = 28;
    static constexpr uint64_t kBrowserWindowCollectionBehavior = 4368;

    QVTOSXBrowserController(QVTController& qvtController, WebPlatform web, MediaAccess& mediaAccess);
    ~QVTOSXBrowserController() override;
    QVTOSXBrowserController(const QVTOSXBrowserController&) = delete;
    QVTOSXBrowserController& operator=(const QVTOSXBrowserController&) = delete;

    // A user name and password entered for a log-in.
    struct Credential {
        std::string user;
        SecureString password;
    };

    // The one browser controller for the window manager's life (new settings
    // reset it in place): it may be held.
    QVTBrowserController& browserController() { return *browserController_; }
    QVTController& qvtController() { return qvtController_; }
    // Expires when this object goes (for work that may outlive it).
    std::weak_ptr<bool> aliveToken() const { return alive_; }
    std::optional<Data> browserExamKey();
    std::optional<Data> configKey();
    // The application controller's main screen; until it has one, the first
    // screen (the one with the menu bar).
    std::optional<Screen> mainScreen() const;

    // BrowserServices / BrowserControllerServices ------------------------------------------
    WindowHandle mainBrowserWindow() const override;
    bool mainBrowserWindowIsFullScreen() const override { return mainBrowserWindowIsFullScreen_; }
    void openMainBrowserWindow(const std::optional<std::string>& startURL) override;
    void updateDownloadFailed() override;
    void closeAllBrowserWindows() override;
    void resetBrowser() override;
    void setPrivatePasteboardItems(const std::vector<PasteboardItem>& items) override;
    void browserWindowsChangeLevelAllowApps(bool allowApps) override;
    std::shared_ptr<QVTDockItemMenu> openBrowserWindowsWebViewsMenu() const override { return dockMenu_; }
    void reloadCommand() override;
    void backToStartCommand() override;
    void activateNextOpenWindow() override;
    void activatePreviousOpenWindow() override;
    void openAndShowWebView(const std::string& url) override;
    void openConfigFromQVTURL(const std::string& url) override;
    std::string activeBrowserWindowTitle() const override { return activeBrowserWindowTitle_; }
    std::string placeholderTitleOrURLForActiveWebpage() const override;
    void moveAllBrowserWindowsToScreen(const std::optional<Screen>& screen) override;
    void adjustMainBrowserWindow() override;
    void setReinforceKioskModeRequested(bool requested) override { reinforceKioskModeRequested_ = requested; }
    std::string defaultWebViewUserAgentForURL(const std::string& url) override;
    void createQVTUserAgentFromDefaultAgent(const std::string& defaultAgent) override;
    void updateFilterRules() override;
    void updateIgnoreRuleList() override;

    // QVTBrowserControllerDelegate ------------------------------------------------------------
    void showEnterUsernamePasswordDialog(
        const std::string& text, const std::string& title, const std::string& username, LoginDidEnd didEnd) override;
    void hideEnterUsernamePasswordDialog() override;
    std::optional<std::string> showURLplaceholderTitleForWebpage() override;

    // Web-view windows ---------------------------------------------------------------------------
    // Opens an additional window with its own web view (its page empty),
    // listed as "Untitled", key and in front; null when the window system
    // gives no window.
    QVTWebView* openAndShowWebView();
    // Removes the web view's window from the list and closes it (nothing for null).
    void closeWebView(QVTWebView* webView);
    // Shows the web view's window.
    void webViewShow(QVTWebView* webView);
    // The close button of a web-view window was clicked: its browser window
    // closes it (nothing for a window that is not listed).
    void closeButtonClicked(const Window& window);
    // The host of the last main-frame load of a web-view window; nullopt
    // before the first and after a reset.
    std::optional<std::string> currentMainHost() const { return currentMainHost_; }
    void setCurrentMainHost(std::optional<std::string> host) { currentMainHost_ = std::move(host); }

    // Settings links and settings downloads (QVTOSXBrowserControllerSettingsLinks.cpp) -------
    // The temporary settings window's web view while it is open.
    QVTWebView* temporaryWebView() const { return temporaryWebView_; }
    bool directConfigDownloadAttempted() const { return directConfigDownloadAttempted_; }
    // Asks the browser controller, and shows the refusal alert on a refusal.
    bool isReconfiguringAllowedFromURL(const std::string& url);
    // Settings data that arrived from `fromURL` for the link `originalURL`
    // (the link itself when given) to the settings-file reader.
    void openDownloadedQVTConfigData(
        const Data& data, const std::string& fromURL, const std::optional<std::string>& originalURL);
    void downloadQVTConfigFileFromURL(const std::string& url, const std::optional<std::string>& originalURL);
    void openingConfigURLFailed();
    void checkForClosingTemporaryWebView(const QVTWebView* webView);
    void setEnteredCredential(std::optional<Credential> credential) { enteredCredential_ = std::move(credential); }
    const std::optional<Credential>& enteredCredential() const { return enteredCredential_; }

    // Windows, as the window controllers and tests see them ---------------------------------
    QVTController& qvtController() const { return qvtController_; }
    bool reinforceKioskModeRequested() const { return reinforceKioskModeRequested_; }
    Window* mainWindow() const;
    QVTBrowserWindowDocument* mainBrowserWindowDocument() const { return mainBrowserWindowDocument_; }
    Window* activeBrowserWindow() const { return activeBrowserWindow_; }
    // The window last made key or main (null: none); the menu's check mark follows it.
    void setActiveBrowserWindow(Window* window);
    // The open windows, in the order they were opened.
    std::vector<Window*> openBrowserWindows() const;
    // The document of an open window, or null.
    QVTBrowserWindowDocument* documentForWindow(const Window& window);
    // The open-windows menu as this object keeps it; the dock's menu shows
    // it (its placeholder as the pull-down's hidden title item).
    const std::vector<MenuEntry>& menuEntries() const { return menu_; }
    const std::vector<PasteboardItem>& privatePasteboardItems() const { return privatePasteboardItems_; }
    // The engine browser of the exam page, while it is open.
    std::optional<EngineBrowser> mainEngineBrowser() const;
    // The progress line shown while an update downloads, or null.
    const TextField* updateTextField() const { return updateTextField_; }

    // The level of a browser window from the table of levels.
    static int levelForBrowserWindow(
        bool elevated, bool mainWindowFullScreen, bool isMainWindow, bool assessmentMode, bool isPanel);
    void setLevelForBrowserWindow(Window& window, bool elevateLevels);
    // The screen's usable frame; on the main window's screen (or with no
    // main window) minus the dock's height while `showTaskBar` is on.
    Rect visibleFrameForScreen(const std::optional<Screen>& screen) const;
    // A full-screen main window takes the whole screen, other windows the visible frame.
    void setCalculatedFrameOnScreen(Window& window, const std::optional<Screen>& screen);
    // The active window (`window` when none is) is checked in the menu; the
    // dock's reload button is enabled as that window's settings say.
    void setStateForWindow(const Window& window);
    void setTitle(const std::string& title, const Window& window);
    void openWindowSelected(const Window* window);
    void closeAllAdditionalBrowserWindows();
    void updateDownloadProgress();

private:
    struct Entry {
        std::string title;
        std::unique_ptr<QVTBrowserWindowDocument> document;
    };

    QVTBrowserWindowDocument& openBrowserWindowDocument(bool withWebView = false);
    Entry* entryForWebView(const QVTWebView* webView);
    void setCustomWebPreferencesForWebView(QVTWebView& webView);
    // Settings links.
    void openTempWindowForDownloadingConfigFromURL(const std::string& url, const std::string& originalURL);
    void didDownloadConfigData(const HttpResponse& response, const std::string& url, const std::string& originalURL,
        int previousFailureCount);
    void settingsDownloadChallenged(const HttpResponse& response, const std::string& url,
        const std::string& originalURL, int previousFailureCount);
    void startSettingsDownload(const std::string& url, const std::string& originalURL, int previousFailureCount);
    void downloadingQVTConfigFailed(const Error& error);
    void storeNewQVTSettingsSuccessful(const Error* error);
    void openingConfigURLRoleBack();
    void closeTemporaryWindow();
    void addBrowserWindow(QVTBrowserWindowDocument& document, const std::string& title);
    // The menu model from the list, and the dock's menu made to show it.
    void rebuildMenu();
    void reloadMainPage();
    // The exam page in the open main window: the screens covered, the page
    // started on a later turn of the main loop.
    void startMainPage(const std::string& url);
    void launchCEFBrowserWithURL(const std::string& url);
    // What the main page's client asks of this object.
    ClientHandler::Neighbours mainPageNeighbours();
    // The exam's clipboard is private while its main window is open and the
    // settings say so (`enablePrivateClipboard` or
    // `enablePrivateClipboardMacEnforce`): the pasteboard hands the pages'
    // copies to privatePasteboardItems_, which starts and ends empty.
    void startPrivateClipboard();
    void endPrivateClipboard();
    void closeDocument(size_t index);
    Entry* entryForWindow(const Window* window);

    QVTController& qvtController_;
    WebPlatform web_;
    MediaAccess& mediaAccess_;
    Runtime& runtime_;
    bool reinforceKioskModeRequested_ = false;
    bool allowSpellCheck_ = false;
    std::unique_ptr<QVTBrowserController> browserController_;
    std::unique_ptr<CEFBrowser> cefBrowser_;
    // Launchers of earlier sessions whose browser the engine may still be closing.
    std::vector<std::unique_ptr<CEFBrowser>> retiredBrowsers_;
    // The log-ins the exam page's servers ask for.
    std::unique_ptr<PageLogIn> mainPageLogIn_;
    QVTBrowserWindowDocument* mainBrowserWindowDocument_ = nullptr;
    bool mainBrowserWindowIsFullScreen_ = false;
    Window* activeBrowserWindow_ = nullptr;
    std::string activeBrowserWindowTitle_;
    std::vector<Entry> openBrowserWindowsWebViews_;
    std::vector<MenuEntry> menu_;
    std::shared_ptr<QVTDockItemMenu> dockMenu_;
    std::vector<PasteboardItem> privatePasteboardItems_;
    bool privateClipboard_ = false;
    TextField* updateTextField_ = nullptr;
    std::unique_ptr<Timer> updateTimer_;
    // The page the main window opens once an update's download failed, while
    // the window shows the download's progress.
    std::optional<std::string> mainPageAfterUpdateURL_;
    std::optional<std::string> currentMainHost_;

    // Settings links.
    std::string lastUsername_;
    bool examSessionCookiesAlreadyCleared_ = false;
    std::optional<std::string> downloadedQVTConfigDataURL_;
    std::optional<std::string> currentConfigPath_;
    bool directConfigDownloadAttempted_ = false;
    QVTBrowserWindowDocument* temporaryBrowserWindowDocument_ = nullptr;
    QVTWebView* temporaryWebView_ = nullptr;
    std::optional<Credential> enteredCredential_;
    std::optional<HttpTransfer> settingsTransfer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
