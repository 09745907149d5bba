// The browser window itself: setting up its web view, its frame, its close
// button, and following its page's loads (main host, title, failures).

#include "browser/QVTBrowserWindow.h"

#include "app/QVTController.h"
#include "browser/QVTOSXBrowserController.h"
#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/URL.h"
#include "platform/ui/Application.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/WindowSystem.h"
#include "settings/QVTEncryptedUserDefaults.h"

#include <algorithm>
#include <cstdlib>

namespace lorvane {

namespace {

constexpr std::string_view kAllowDownUploadsKey = "org_tarnwick_QVT_allowDownUploads";
constexpr std::string_view kAllowDeveloperConsoleKey = "org_tarnwick_QVT_allowDeveloperConsole";
constexpr std::string_view kEnableRightMouseKey = "org_tarnwick_QVT_enableRightMouse";
constexpr std::string_view kQuitURLKey = "org_tarnwick_QVT_quitURL";
constexpr std::string_view kNewBrowserWindowByLinkWidthKey = "org_tarnwick_QVT_newBrowserWindowByLinkWidth";
constexpr std::string_view kNewBrowserWindowByLinkHeightKey = "org_tarnwick_QVT_newBrowserWindowByLinkHeight";
constexpr std::string_view kNewBrowserWindowByLinkPositioningKey = "org_tarnwick_QVT_newBrowserWindowByLinkPositioning";
constexpr std::string_view kRequestCloseAboutWindowNotification = "requestCloseAboutWindowNotification";

std::string trimmedSlashes(std::string_view text)
{
    const size_t first = text.find_first_not_of('/');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of('/') - first + 1));
}

// A size setting: its leading digits as points, or, with a "%", that share of `extent`.
double sizeFromSetting(const std::string& text, double extent)
{
    double value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = std::min(value * 10 + (c - '0'), 1e9);
    }
    return text.find('%') != std::string::npos ? value * 0.01 * extent : value;
}

}

QVTBrowserWindow::QVTBrowserWindow(Window& window, QVTOSXBrowserController& browserController, PageEngine& engine)
    : window_(window)
    , browserController_(browserController)
    , engine_(engine)
    , runtime_(browserController.qvtController().platform().runtime)
    , webView_(std::make_unique<QVTWebView>(engine, *this, window.handle(), browserController))
    , logIn_(std::make_unique<PageLogIn>(browserController,
          [&browserController](const std::optional<std::string>& user, const SecureString& password) {
              if (user) {
                  browserController.setEnteredCredential(QVTOSXBrowserController::Credential { *user, password });
                  return;
              }
              browserController.setEnteredCredential(std::nullopt);
              browserController.openingConfigURLFailed();
          }))
{
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    allowDownloads_ = store.secureBoolForKey(kAllowDownUploadsKey);
    allowDeveloperConsole_ = store.secureBoolForKey(kAllowDeveloperConsoleKey);
    quitURLTrimmed_ = trimmedSlashes(store.secureStringForKey(kQuitURLKey).value_or(""));
}

QVTBrowserWindow::~QVTBrowserWindow()
{
    *alive_ = false;
    WindowSystem& windowSystem = browserController_.qvtController().platform().windowSystem;
    if (urlFilterAlert_)
        windowSystem.endSheet(*urlFilterAlert_, static_cast<ModalResponse>(URLFilterAlertCode::Dismiss));
    // The page goes before the window it shows in; a log-in it still waits
    // for is cancelled by its reply.
    logIn_.reset();
    invisibleWebViews_.clear();
    webView_.reset();
}

bool QVTBrowserWindow::isTemporaryWindowWhileStartingUp() const
{
    return webView_->creatingWebView() == webView_.get();
}

// The frame.

Rect QVTBrowserWindow::calculatedFrame(
    Rect visibleFrame, const std::string& width, const std::string& height, int64_t positioning)
{
    Rect frame;
    frame.size.width = std::max(sizeFromSetting(width, visibleFrame.size.width), kMinimumWidth);
    frame.size.height = std::max(sizeFromSetting(height, visibleFrame.size.height), kMinimumHeight);
    if (positioning == 2)
        frame.origin.x = visibleFrame.origin.x + visibleFrame.size.width - frame.size.width;
    else if (positioning == 1)
        frame.origin.x = visibleFrame.origin.x + (visibleFrame.size.width - frame.size.width) / 2;
    else
        frame.origin.x = visibleFrame.origin.x;
    frame.origin.y = visibleFrame.origin.y + visibleFrame.size.height - frame.size.height;
    return frame;
}

void QVTBrowserWindow::setCalculatedFrameOnScreen(const std::optional<Screen>& screen)
{
    if (!screen)
        return;
    const Rect visible = browserController_.visibleFrameForScreen(screen);
    if (browserController_.temporaryWebView() == webView_.get()) {
        window_.setFrame(calculatedFrame(visible, "1050", "100%", 1));
    } else {
        QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
        window_.setFrame(calculatedFrame(visible, store.secureStringForKey(kNewBrowserWindowByLinkWidthKey).value_or(""),
            store.secureStringForKey(kNewBrowserWindowByLinkHeightKey).value_or(""),
            store.secureIntegerForKey(kNewBrowserWindowByLinkPositioningKey)));
    }
    layOutBars();
}

bool QVTBrowserWindow::windowShouldClose()
{
    browserController_.checkForClosingTemporaryWebView(webView_.get());
    browserController_.closeWebView(webView_.get());
    return true;
}

// Page loads.

void QVTBrowserWindow::didStartProvisionalLoad(Page& page, const WebFrame& frame, const WebRequest& request)
{
    if (&page != &webView_->page())
        return;
    startProgressIndicatorAnimation();
    if (!frame.isMain)
        return;
    const std::optional<URL> url = URL::parse(request.url);
    browserController_.setCurrentMainHost(url ? url->host() : std::nullopt);
    MyGlobals::sharedMyGlobals().setFlashChangedPresentationOptions(false);
}

void QVTBrowserWindow::didReceiveServerRedirect(Page& page, const WebFrame& frame, const WebRequest& newRequest)
{
    if (&page != &webView_->page() || !frame.isMain)
        return;
    const std::optional<URL> url = URL::parse(newRequest.url);
    browserController_.setCurrentMainHost(url ? url->host() : std::nullopt);
    MyGlobals::sharedMyGlobals().setFlashChangedPresentationOptions(false);
}

void QVTBrowserWindow::didCommitLoad(Page&, const WebFrame&) { }

void QVTBrowserWindow::didFinishLoad(Page& page, const WebFrame&)
{
    if (&page != &webView_->page())
        return;
    backForwardButtonsSetEnabled();
    stopProgressIndicatorAnimation();
}

void QVTBrowserWindow::didReceiveTitle(Page& page, const WebFrame& frame, const std::string& title)
{
    if (&page != &webView_->page() || !frame.isMain)
        return;
    browserController_.setTitle(title, window_);
    const std::string version = MyGlobals::sharedMyGlobals().infoValueForKey("CFBundleShortVersionString").value_or("");
    const std::string longTitle = "Lorvane " + version + "  \u2014  " + title;
    // The title bar's buttons and margins take about 150 points besides the text.
    const WindowSystem& windowSystem = browserController_.qvtController().platform().windowSystem;
    const double needed = windowSystem.textSize(AttributedString(longTitle), 1e6).width + 150;
    window_.setTitle(needed > window_.frame().size.width ? "QVT " + version + "  \u2014  " + title : longTitle);
}

void QVTBrowserWindow::didFailLoad(
    Page& page, const WebFrame& frame, LoadPhase phase, const LoadError& error, const WebRequest& failedRequest)
{
    DDLogWarn("Loading %s failed: %s (%lld)", error.failingURL.c_str(), error.localizedDescription.c_str(),
        static_cast<long long>(error.code));
    if (&page == &webView_->page()) {
        backForwardButtonsSetEnabled();
        stopProgressIndicatorAnimation();
    }
    if (error.kind == LoadErrorKind::Cancelled || error.kind == LoadErrorKind::FrameLoadInterrupted
        || browserController_.directConfigDownloadAttempted())
        return;
    if (phase == LoadPhase::Committed && error.kind == LoadErrorKind::PlugInWillHandleLoad)
        return;
    if (phase == LoadPhase::Provisional && !frame.isMain)
        return;
    Page* retryPage = &page;
    std::weak_ptr<bool> alive = alive_;
    const WindowHandle alertWindow
        = phase == LoadPhase::Provisional ? browserController_.mainBrowserWindow() : window_.handle();
    showLoadError(error, alertWindow, [this, alive, retryPage, failedRequest] {
        if (alive.lock() && webViewOfPage(*retryPage))
            webView_->page().load(failedRequest);
    });
}

void QVTBrowserWindow::showLoadError(const LoadError& error, WindowHandle alertWindow, std::function<void()> retry)
{
    QVTController& controller = browserController_.qvtController();
    NotificationCenter::defaultCenter().post(kRequestCloseAboutWindowNotification, {}, this);
    bringToFront();
    Alert alert = controller.newAlert();
    alert.messageText = "Error Loading Page";
    alert.informativeText = error.localizedDescription;
    alert.addButtonWithTitle("Retry");
    alert.addButtonWithTitle("Cancel");
    alert.alertStyle = AlertStyle::Critical;
    QVTOSXBrowserController* manager = &browserController_;
    std::weak_ptr<bool> managerAlive = browserController_.aliveToken();
    controller.runModalAlert(alert, alertWindow, [retry = std::move(retry), manager, managerAlive](ModalResponse response) {
        if (response == kAlertFirstButtonReturn)
            retry();
        else if (managerAlive.lock())
            manager->openingConfigURLFailed();
    });
}

// The page's menu and keys.

std::vector<ContextMenuItem> QVTBrowserWindow::contextMenuItems(Page&, std::vector<ContextMenuItem> defaultItems)
{
    if (allowDeveloperConsole_) {
        for (const ContextMenuItem& item : defaultItems) {
            if (item.tag == kContextMenuTagInspectElement)
                return { item };
        }
    }
    return {};
}

bool QVTBrowserWindow::performKeyEquivalent(Page& page, const KeyEquivalent& key)
{
    QVTWebView* view = webViewOfPage(page);
    return view && view->performKeyEquivalent(key);
}

bool QVTBrowserWindow::acceptsMouseDown(Page&, const MouseDown& press)
{
    // A secondary click (the right button, or the left one with Control)
    // opens no menu and reaches no page while the settings switch it off.
    const bool secondary = press.button == MouseButton::Right
        || (press.button == MouseButton::Left && press.modifiers.control());
    return !secondary || QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(kEnableRightMouseKey);
}

QVTWebView* QVTBrowserWindow::webViewOfPage(const Page& page)
{
    if (&webView_->page() == &page)
        return webView_.get();
    for (const std::unique_ptr<QVTWebView>& view : invisibleWebViews_) {
        if (&view->page() == &page)
            return view.get();
    }
    return nullptr;
}

}
