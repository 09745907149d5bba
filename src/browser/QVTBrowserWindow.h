#pragma once

#include "browser/PageLogIn.h"
#include "browser/QVTBrowserWindowController.h"
#include "browser/QVTWebView.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Displays.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"
#include "platform/web/PageDelegate.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class Button;
class Label;
class PageEngine;
class ProgressIndicator;
class QVTOSXBrowserController;
class TextField;
enum class URLFilterVerdict : uint64_t;

// A browser window with a web view of its own (an additional window, the
// help page, the temporary settings window; the exam's main page runs in the
// main engine instead): the delegate of its QVTWebView's page. It decides
// what the page may load (QVTBrowserWindowNavigation.cpp: the quit link, the
// URL filter with its learning mode, request signing, new windows by link
// and by script), what becomes a download or a settings file and where
// downloads go, which files an upload control gets
// (QVTBrowserWindowDownloads.cpp), answers script dialogs and log-ins
// (QVTBrowserWindowDialogs.cpp), and follows the page's loads: the main
// host, the title, load failures with a retry (QVTBrowserWindow.cpp). Its
// bars (QVTBrowserWindowToolbar.cpp): the toolbar at the top of the content,
// with back and forward, reload and one zoom control as the settings make
// it, and the loading indicator, which exists exactly while a load runs (in
// the toolbar's right end, or over the page's top right corner without a
// toolbar). The page keeps the room the toolbar takes.
//
// A URL the filter refuses is refused at once, whatever the engine can wait
// for. In learning mode the administrator's sheet is shown afterwards
// without blocking the engine; its Allow adds the rule and loads the URL (or,
// for an embedded resource, the page) again.
//
// Threads: main thread only. Lifetime: owned by its window's document;
// borrows the window, the window manager and the engine, which outlive it.
class QVTBrowserWindow final : public PageDelegate {
public:
    // The learning-mode sheet's answers.
    enum class URLFilterAlertCode { Dismiss = 0, Allow = 1, Ignore = 2, Block = 3, IgnoreAll = 4 };
    // Window kind of the learning-mode sheet and identifiers of its controls.
    static constexpr std::string_view kURLFilterAlertKind = "URLFilterAlert";
    static constexpr std::string_view kURLFilterAlertText = "URLFilterAlertText";
    static constexpr std::string_view kFilterExpressionField = "filterExpressionField";
    static constexpr std::string_view kPatternButtons[4]
        = { "domainPatternButton", "hostPatternButton", "hostPathPatternButton", "directoryPatternButton" };
    static constexpr std::string_view kFullURLPatternButton = "fullURLPatternButton";
    static constexpr std::string_view kAlertButtons[5] = { "URLFilterAlertDismiss", "URLFilterAlertAllow",
        "URLFilterAlertIgnore", "URLFilterAlertBlock", "URLFilterAlertIgnoreAll" };
    // The label of the blocked-URL message, shown for 1 second.
    static constexpr std::string_view kURLFilterMessage = "URLFilterMessage";
    // The toolbar and its controls (pairs of buttons stand for the segments
    // of a segmented control: the first is segment 0).
    static constexpr std::string_view kToolbar = "browserWindowToolbar";
    static constexpr std::string_view kBackButton = "backButton";
    static constexpr std::string_view kForwardButton = "forwardButton";
    static constexpr std::string_view kToolbarReloadButton = "toolbarReloadButton";
    static constexpr std::string_view kZoomPageOutButton = "zoomPageOutButton";
    static constexpr std::string_view kZoomPageInButton = "zoomPageInButton";
    static constexpr std::string_view kMakeTextSmallerButton = "makeTextSmallerButton";
    static constexpr std::string_view kMakeTextLargerButton = "makeTextLargerButton";
    static constexpr double kToolbarHeight = 32;
    // The loading indicator's holder and the indicator in it.
    static constexpr std::string_view kProgressIndicatorHolder = "progressIndicatorHolder";
    static constexpr std::string_view kProgressIndicator = "progressIndicator";
    // What a script database of a page may grow to.
    static constexpr uint64_t kDatabaseQuota = 5242880;
    // The smallest window.
    static constexpr double kMinimumWidth = 394;
    static constexpr double kMinimumHeight = 247;

    QVTBrowserWindow(Window& window, QVTOSXBrowserController& browserController, PageEngine& engine);
    ~QVTBrowserWindow() override;
    QVTBrowserWindow(const QVTBrowserWindow&) = delete;
    QVTBrowserWindow& operator=(const QVTBrowserWindow&) = delete;

    Window& window() { return window_; }
    QVTWebView& webView() { return *webView_; }
    const QVTWebView& webView() const { return *webView_; }
    bool isPanel() const { return isPanel_; }
    void setIsPanel(bool isPanel) { isPanel_ = isPanel; }
    // Its web view's creating web view is the web view itself: the settings
    // window opened while the program starts up, which the filter leaves alone.
    bool isTemporaryWindowWhileStartingUp() const;

    // The window's frame on the screen from the settings of its kind (the
    // settings window: 1050 points wide, full height, centred).
    void setCalculatedFrameOnScreen(const std::optional<Screen>& screen);
    // The frame of a window sized by `width` and `height` ("N" points or "N%"
    // of the visible frame, leading digits) and placed by `positioning` (2
    // right, 1 centred, else left; always at the top), at least 394 by 247.
    static Rect calculatedFrame(Rect visibleFrame, const std::string& width, const std::string& height, int64_t positioning);
    // Answers a page's file control in `window` while uploads are allowed, as
    // every browser window does, the exam's main window included: with
    // `chooseFileToUploadPolicy` 1 or 2 the last download not yet taken (an
    // alert tells the candidate), with 2 and no such file nothing (an alert
    // tells why), else the file dialog on `window` starting in the download
    // folder, in which the person chooses one file or, for a control that
    // takes several (`selection`), several. The dialog's answer is dropped
    // once `alive` expired.
    static void chooseFilesToUpload(QVTOSXBrowserController& browserController, Window& window,
        FileSelection selection, std::weak_ptr<bool> alive, OnceReply<std::vector<std::string>> reply);
    // A page's script alert and confirmation in `window`, as every browser
    // window answers them, the exam's main window included: the program
    // and the window are brought to the front, then an alert of the
    // registry with the page's title as its message and the script's
    // message as its text ("OK", and "Cancel" for a confirmation).
    static void runScriptAlert(QVTOSXBrowserController& browserController, Window& window,
        const std::string& pageTitle, const std::string& message, OnceReply<void> reply);
    static void runScriptConfirm(QVTOSXBrowserController& browserController, Window& window,
        const std::string& pageTitle, const std::string& message, OnceReply<bool> reply);
    // The close button: the window manager closes this window (true); the
    // temporary settings window's closing also rolls its settings link back.
    bool windowShouldClose();

    // Builds the toolbar (when visible) and binds the web view's back-forward
    // list to the toolbar's settings key; called once, by the document.
    void setUpToolbar(const QVTBrowserWindowController::Toolbar& toolbar);
    // Places the bars and leaves the page the rest, after the window's size changed.
    void layOutBars();
    // Back is enabled when the page can go back, forward when it can go forward.
    void backForwardButtonsSetEnabled();
    void startProgressIndicatorAnimation();
    void stopProgressIndicatorAnimation();
    ProgressIndicator* progressIndicator() const;
    // The toolbar's actions: segment 0 goes back, makes the text smaller or
    // zooms the page out; segment 1 goes forward, makes it larger or zooms in.
    void backForward(int segment);
    void zoomText(int segment);
    void zoomPage(int segment);
    // The page's zoom set to 1.5 or 0.5 (absolute, not a step).
    void zoomPageIn();
    void zoomPageOut();

    // The learning mode's proposals for `url`: 0 registered domain, 1 host
    // (or "scheme:"), 2 host and path, 3 host and directory; other rows "".
    static std::string filterExpressionForPattern(const std::string& url, int row);
    // The learning-mode sheet while it is open.
    Window* urlFilterAlert() const { return urlFilterAlert_.get(); }
    // Downloads finished by this window, newest last.
    const std::optional<std::string>& downloadPath() const { return downloadPath_; }

    // PageDelegate -----------------------------------------------------------------------------------
    RequestVerdict willSendRequest(
        Page& page, const WebFrame& frame, const WebRequest& request, HttpHeaders& headersToSet) override;
    void decideNavigation(Page& page, const NavigationAction& action, OnceReply<NavigationPolicy> reply) override;
    void decideNewWindow(Page& page, const NavigationAction& action, const std::string& frameName,
        OnceReply<NavigationPolicy> reply) override;
    Page* createPageForScript(Page& opener, const WebRequest& request) override;
    void decideResponse(
        Page& page, const WebFrame& frame, const WebResponse& response, OnceReply<ResponseDecision> reply) override;
    void didStartProvisionalLoad(Page& page, const WebFrame& frame, const WebRequest& request) override;
    void didReceiveServerRedirect(Page& page, const WebFrame& frame, const WebRequest& newRequest) override;
    void didCommitLoad(Page& page, const WebFrame& frame) override;
    void didReceiveTitle(Page& page, const WebFrame& frame, const std::string& title) override;
    void didFinishLoad(Page& page, const WebFrame& frame) override;
    void didFailLoad(Page& page, const WebFrame& frame, LoadPhase phase, const LoadError& error,
        const WebRequest& failedRequest) override;
    void runScriptAlert(Page& page, const WebFrame& frame, const std::string& message, OnceReply<void> reply) override;
    void runScriptConfirm(Page& page, const WebFrame& frame, const std::string& message, OnceReply<bool> reply) override;
    void runScriptPrompt(Page& page, const WebFrame& frame, const std::string& message, const std::string& defaultText,
        OnceReply<std::optional<std::string>> reply) override;
    void runOpenPanel(Page& page, FileSelection selection, OnceReply<std::vector<std::string>> reply) override;
    void didReceiveAuthenticationChallenge(
        Page& page, const AuthenticationChallenge& challenge, OnceReply<AuthenticationAnswer> reply) override;
    void didCancelAuthenticationChallenge(Page& page, uint64_t challengeIdentifier) override;
    void exceededDatabaseQuota(Page& page, const WebFrame& frame, const std::string& origin,
        const std::string& databaseName, std::function<void(uint64_t bytes)> setQuota) override;
    std::vector<ContextMenuItem> contextMenuItems(Page& page, std::vector<ContextMenuItem> defaultItems) override;
    bool performKeyEquivalent(Page& page, const KeyEquivalent& key) override;
    bool acceptsMouseDown(Page& page, const MouseDown& press) override;

private:
    // Navigation (QVTBrowserWindowNavigation.cpp).
    bool quitURLTest(const std::string& url);
    QVTWebView& bookkeepingWebView();
    // Shows the refusal of `url`: the learning-mode sheet (whose Allow runs
    // `allowed` after the rule was added) or the blocked-URL message; nothing
    // while a sheet is open. True when the learning-mode sheet was begun.
    bool showURLFilterAlertSheet(const std::string& url, bool contentFilter, URLFilterVerdict verdict,
        std::function<void()> allowed);
    void beginURLFilterAlert(const std::string& url, bool contentFilter, std::function<void()> allowed);
    void endURLFilterAlert(URLFilterAlertCode code);
    void showURLFilterMessage();
    void closeScriptOpenedWindowAfterRefusal(Page& sending);
    void openLinkInNewWindow(Page& sending, const WebRequest& request);
    QVTWebView* webViewOfPage(const Page& page);
    void retireInvisibleWebView(Page& page);

    // Downloads (QVTBrowserWindowDownloads.cpp).
    struct DownloadPlan;
    // The completion of a download started now, which runs `finish` when it
    // ends, with this window or, once it closed, the main browser window.
    ResponseDecision::DownloadCompletion keptAfterClosing(
        std::function<void(QVTOSXBrowserController&, WindowHandle, const DownloadPlan&, const DownloadResult&)> finish);
    void startDownloading(const std::string& url, OnceReply<ResponseDecision>& reply);
    // Places a finished download and tells the candidate, or hands settings
    // on; the path it was placed at.
    static std::optional<std::string> didDownloadFile(
        QVTOSXBrowserController& manager, WindowHandle window, const DownloadPlan& plan, const DownloadResult& result);

    // Dialogs (QVTBrowserWindowDialogs.cpp).
    void bringToFront();

    void showLoadError(const LoadError& error, WindowHandle alertWindow, std::function<void()> retry);

    // Bars (QVTBrowserWindowToolbar.cpp).
    Button& addToolbarButton(std::string_view identifier, const std::string& title, std::function<void()> action);
    void placeProgressIndicatorHolder();

    Window& window_;
    QVTOSXBrowserController& browserController_;
    PageEngine& engine_;
    Runtime& runtime_;
    std::unique_ptr<QVTWebView> webView_;
    // Invisible web views a script opened (new windows by script, policy 1).
    std::vector<std::unique_ptr<QVTWebView>> invisibleWebViews_;
    bool isPanel_ = false;
    bool allowDownloads_ = false;
    bool allowDeveloperConsole_ = false;
    std::string quitURLTrimmed_;

    std::unique_ptr<Window> urlFilterAlert_;
    TextField* filterExpressionField_ = nullptr;
    std::string urlFilterAlertURL_;
    std::string filterExpression_;
    std::function<void()> urlFilterAlertAllowed_;
    Label* filterMessage_ = nullptr;

    View* toolbar_ = nullptr;
    Button* backButton_ = nullptr;
    Button* forwardButton_ = nullptr;
    View* progressIndicatorHolder_ = nullptr;
    FeedSubscription resizeSubscription_;
    QVTEncryptedUserDefaultsController::Observation backForwardListObservation_;
    std::unique_ptr<Timer> filterMessageTimer_;

    std::optional<std::string> downloadFilename_;
    std::optional<std::string> downloadFileExtension_;
    std::optional<std::string> downloadURL_;
    std::optional<std::string> downloadPath_;

    std::unique_ptr<PageLogIn> logIn_;

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
