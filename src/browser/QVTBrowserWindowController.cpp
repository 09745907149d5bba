#include "browser/QVTBrowserWindowController.h"

#include "app/QVTController.h"
#include "app/QVTScreen.h"
#include "browser/QVTBrowserWindow.h"
#include "browser/QVTOSXBrowserController.h"
#include "global/MyGlobals.h"
#include "logging/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "settings/QVTEncryptedUserDefaults.h"

namespace lorvane {

namespace {

constexpr std::string_view kAllowBrowsingBackForwardKey = "org_tarnwick_QVT_allowBrowsingBackForward";
constexpr std::string_view kNewBrowserWindowNavigationKey = "org_tarnwick_QVT_newBrowserWindowNavigation";
constexpr std::string_view kBrowserWindowAllowReloadKey = "org_tarnwick_QVT_browserWindowAllowReload";
constexpr std::string_view kNewBrowserWindowAllowReloadKey = "org_tarnwick_QVT_newBrowserWindowAllowReload";
constexpr std::string_view kEnableBrowserWindowToolbarKey = "org_tarnwick_QVT_enableBrowserWindowToolbar";
constexpr std::string_view kHideBrowserWindowToolbarKey = "org_tarnwick_QVT_hideBrowserWindowToolbar";
constexpr std::string_view kEnableZoomPageKey = "org_tarnwick_QVT_enableZoomPage";
constexpr std::string_view kEnableZoomTextKey = "org_tarnwick_QVT_enableZoomText";
constexpr std::string_view kZoomModeKey = "org_tarnwick_QVT_zoomMode";
constexpr std::string_view kRequestReinforceKioskModeNotification = "requestReinforceKioskMode";
constexpr std::string_view kMainScreenChangedNotification = "mainScreenChanged";
constexpr std::string_view kRequestExitNotification = "requestExitNotification";
constexpr std::string_view kAllowQuitKeyPath = "values.org_tarnwick_QVT_allowQuit";
// A window whose top edge lies less than this above the area's bottom is lifted onto it.
constexpr double kMinimumVisibleTop = 22;

}

QVTBrowserWindowController::QVTBrowserWindowController(
    std::unique_ptr<Window> window, QVTOSXBrowserController& browserController)
    : window_(std::move(window))
    , browserController_(browserController)
{
    windowFeeds_.push_back(window_->willMove().subscribe([this] { windowWillMove(); }));
    windowFeeds_.push_back(window_->didMove().subscribe([this] { windowDidMove(); }));
    // Made key or main by the program, the user's click or the window manager.
    windowFeeds_.push_back(window_->didBecomeKey().subscribe([this] { windowDidBecomeKey(); }));
    windowFeeds_.push_back(window_->didBecomeMain().subscribe([this] { windowDidBecomeMain(); }));
    windowFeeds_.push_back(window_->didChangeScreen().subscribe([this] {
        const std::optional<Screen> screen = window_->screen();
        windowDidChangeScreen(screen && !QVTScreen::inactive(screen->displayId));
    }));
    window_->setCloseHandler([this] { return windowShouldClose(); });
    // The exam's windows are never minimised: no minimise button, and an
    // attempt of the window manager is only logged.
    window_->setMiniaturizable(false);
    windowFeeds_.push_back(window_->miniaturizeRefused().subscribe(
        [] { DDLogInfo("miniaturize: browser windows are not minimised during the exam"); }));
}

QVTBrowserWindowController::~QVTBrowserWindowController()
{
    *alive_ = false;
}

bool QVTBrowserWindowController::isMainWindow() const
{
    const Window* main = browserController_.mainWindow();
    return !main || main == window_.get();
}

void QVTBrowserWindowController::windowDidLoad()
{
    browserController_.setCalculatedFrameOnScreen(*window_, browserController_.mainScreen());
    browserController_.setActiveBrowserWindow(window_.get());
    previousScreen_ = window_->screen();
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    if (isMainWindow())
        toolbar_ = { kAllowBrowsingBackForwardKey, store.secureBoolForKey(kAllowBrowsingBackForwardKey),
            store.secureBoolForKey(kBrowserWindowAllowReloadKey) };
    else
        toolbar_ = { kNewBrowserWindowNavigationKey, store.secureBoolForKey(kNewBrowserWindowNavigationKey),
            store.secureBoolForKey(kNewBrowserWindowAllowReloadKey) };
    toolbar_.visible = window_->style() != WindowStyle::Borderless && store.secureBoolForKey(kEnableBrowserWindowToolbarKey)
        && !store.secureBoolForKey(kHideBrowserWindowToolbarKey);
    const int64_t zoomMode = store.secureIntegerForKey(kZoomModeKey);
    toolbar_.pageZoomShown = zoomMode == 0 && store.secureBoolForKey(kEnableZoomPageKey);
    toolbar_.textZoomShown = zoomMode == 1 && store.secureBoolForKey(kEnableZoomTextKey);
}

void QVTBrowserWindowController::windowDidBecomeMain()
{
    if (browserController_.reinforceKioskModeRequested()) {
        browserController_.setReinforceKioskModeRequested(false);
        NotificationCenter::defaultCenter().post(kRequestReinforceKioskModeNotification, {}, this);
    }
    browserController_.setActiveBrowserWindow(window_.get());
    browserController_.setStateForWindow(*window_);
    if (browserController_.mainWindow() == window_.get() && window_->screen() != browserController_.mainScreen())
        NotificationCenter::defaultCenter().post(kMainScreenChangedNotification, {}, this);
}

void QVTBrowserWindowController::windowDidBecomeKey()
{
    browserController_.setActiveBrowserWindow(window_.get());
}

void QVTBrowserWindowController::windowWillClose()
{
    windowWatchTimer_.reset();
    dragStarted_ = false;
    // Another window closing leaves the active one active.
    if (browserController_.activeBrowserWindow() == window_.get())
        browserController_.setActiveBrowserWindow(nullptr);
}

bool QVTBrowserWindowController::windowShouldClose()
{
    if (browserController_.mainWindow() == window_.get()) {
        NotificationCenter::defaultCenter().post(kRequestExitNotification, {}, window_.get());
        return false;
    }
    // Another window is closed by its browser window, which has the manager
    // close its document (this controller with it): on the next turn, once
    // the window system's click is over.
    Runtime& runtime = browserController_.qvtController().platform().runtime;
    runtime.mainQueue().async([&manager = browserController_, window = window_.get(), alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired())
            manager.closeButtonClicked(*window);
    });
    return false;
}

void QVTBrowserWindowController::bindCloseButtonToAllowQuit()
{
    QVTEncryptedUserDefaultsController& bindings
        = QVTEncryptedUserDefaultsController::sharedQVTEncryptedUserDefaultsController();
    auto enabled = [](const std::optional<Value>& value) {
        return value && (value->isNumber() || value->isString()) && value->boolValue();
    };
    window_->setCloseButtonEnabled(enabled(bindings.secureValueForKeyPath(kAllowQuitKeyPath)));
    // Settings may change on any thread; the button changes on the main thread.
    Runtime& runtime = browserController_.qvtController().platform().runtime;
    allowQuitObservation_ = bindings.observeValueForKeyPath(kAllowQuitKeyPath,
        [this, &runtime, alive = std::weak_ptr<bool>(alive_), enabled](const std::optional<Value>& value) {
            const bool on = enabled(value);
            runtime.mainQueue().async([this, alive, on] {
                if (!alive.expired())
                    window_->setCloseButtonEnabled(on);
            });
        });
}

void QVTBrowserWindowController::windowDidChangeScreen(bool screenIsActive)
{
    if (screenIsActive)
        adjustWindowForScreen(window_->screen(), false);
    else
        adjustWindowForScreen(previousScreen_, true);
}

std::string QVTBrowserWindowController::windowTitleForDocumentDisplayName(bool showsPage) const
{
    if (showsPage)
        return {};
    return "Lorvane " + MyGlobals::sharedMyGlobals().infoValueForKey("CFBundleShortVersionString").value_or("");
}

Rect QVTBrowserWindowController::fittedFrame(Rect frame, Rect area, bool moveBack)
{
    if (moveBack)
        return Rect(area.origin.x, area.origin.y, frame.size.width, area.size.height);
    if (frame.size.height > area.size.height) {
        frame.origin.y = area.origin.y;
        frame.size.height = area.size.height;
    }
    if (frame.size.width > area.size.width) {
        frame.origin.x = area.origin.x;
        frame.size.width = area.size.width;
    }
    if (frame.origin.y + frame.size.height < area.origin.y + kMinimumVisibleTop)
        frame.origin.y = area.origin.y;
    return frame;
}

void QVTBrowserWindowController::adjustWindowForScreen(const std::optional<Screen>& screen, bool moveBack)
{
    // A drag still going on decides nothing yet.
    if (browserController_.qvtController().platform().input.pressedMouseButtons() & kLeftMouseButton)
        return;
    if (screen && !QVTScreen::inactive(screen->displayId))
        previousScreen_ = screen;
    const Rect area = browserController_.visibleFrameForScreen(screen);
    window_->setFrame(fittedFrame(window_->frame(), area, moveBack));
    if (frameChanged_)
        frameChanged_();
    if (!moveBack && browserController_.mainWindow() == window_.get())
        NotificationCenter::defaultCenter().post(kMainScreenChangedNotification, {}, this);
}

QVTBrowserWindowDocument::QVTBrowserWindowDocument(
    std::unique_ptr<Window> window, QVTOSXBrowserController& browserController)
    : browserWindowController_(std::make_unique<QVTBrowserWindowController>(std::move(window), browserController))
{
}

QVTBrowserWindowDocument::~QVTBrowserWindowDocument()
{
    browserWindow_.reset();
}

void QVTBrowserWindowDocument::setBrowserWindow(std::unique_ptr<QVTBrowserWindow> browserWindow)
{
    browserWindow_ = std::move(browserWindow);
    // The controller lives no longer than this document; the browser window may go first.
    browserWindowController_->setFrameChangedHandler([this] {
        if (browserWindow_)
            browserWindow_->layOutBars();
    });
    if (browserWindow_)
        browserWindow_->setUpToolbar(browserWindowController_->toolbar());
}

void QVTBrowserWindowDocument::makeWindowControllers()
{
    browserWindowController_->windowDidLoad();
    browserWindowController_->window().orderFront();
}

void QVTBrowserWindowDocument::close()
{
    browserWindow_.reset();
    browserWindowController_->windowWillClose();
    browserWindowController_->window().close();
}

}
