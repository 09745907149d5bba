#include "browser/QVTBrowserWindowController.h"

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
constexpr std::string_view kRequestReinforceKioskModeNotification = "requestReinforceKioskMode";
constexpr std::string_view kMainScreenChangedNotification = "mainScreenChanged";
// A window whose top edge lies less than this above the area's bottom is lifted onto it.
constexpr double kMinimumVisibleTop = 22;

}

QVTBrowserWindowController::QVTBrowserWindowController(
    std::unique_ptr<Window> window, QVTOSXBrowserController& browserController)
    : window_(std::move(window))
    , browserController_(browserController)
{
}

QVTBrowserWindowController::~QVTBrowserWindowController() = default;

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
    browserController_.setActiveBrowserWindow(nullptr);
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
    if (screen)
        previousScreen_ = screen;
    const Rect area = browserController_.visibleFrameForScreen(screen);
    window_->setFrame(fittedFrame(window_->frame(), area, moveBack));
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
