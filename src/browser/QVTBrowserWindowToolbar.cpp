// The browser window's bars: the toolbar (back and forward, reload, the zoom
// control), the loading indicator, and the room they leave the page.

#include "browser/QVTBrowserWindow.h"

#include "app/QVTController.h"
#include "browser/QVTOSXBrowserController.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Button.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/WindowSystem.h"

#include <string>

namespace lorvane {

namespace {

constexpr double kButtonHeight = 24;
constexpr double kButtonPadding = 20;
constexpr double kButtonGap = 4;
constexpr double kMargin = 6;
// A small spinning indicator.
constexpr Size kIndicatorSize { 16, 16 };
constexpr double kIndicatorMargin = 8;

}

void QVTBrowserWindow::setUpToolbar(const QVTBrowserWindowController::Toolbar& toolbar)
{
    const std::string keyPath = "values." + std::string(toolbar.maintainsBackForwardListKey);
    QVTEncryptedUserDefaultsController& bindings
        = QVTEncryptedUserDefaultsController::sharedQVTEncryptedUserDefaultsController();
    auto maintains = [](const std::optional<Value>& value) {
        return value && (value->isNumber() || value->isString()) && value->boolValue();
    };
    webView_->page().setHistoryEnabled(maintains(bindings.secureValueForKeyPath(keyPath)));
    // Settings may change on any thread; the page changes on the main thread.
    backForwardListObservation_ = bindings.observeValueForKeyPath(keyPath,
        [this, runtime = &runtime_, alive = std::weak_ptr<bool>(alive_), maintains](const std::optional<Value>& value) {
            const bool on = maintains(value);
            runtime->mainQueue().async([this, alive, on] {
                if (!alive.expired())
                    webView_->page().setHistoryEnabled(on);
            });
        });

    if (toolbar.visible) {
        toolbar_ = &window_.contentView().addSubview(std::make_unique<View>(std::string(kToolbar)));
        if (toolbar.backForwardButtonsShown) {
            backButton_ = &addToolbarButton(kBackButton, "Back", [this] { backForward(0); });
            forwardButton_ = &addToolbarButton(kForwardButton, "Forward", [this] { backForward(1); });
            backForwardButtonsSetEnabled();
        }
        if (toolbar.reloadButtonShown)
            addToolbarButton(kToolbarReloadButton, "Reload", [this] { webView_->reload(); });
        if (toolbar.pageZoomShown) {
            addToolbarButton(kZoomPageOutButton, "Zoom Out", [this] { zoomPage(0); });
            addToolbarButton(kZoomPageInButton, "Zoom In", [this] { zoomPage(1); });
        }
        if (toolbar.textZoomShown) {
            addToolbarButton(kMakeTextSmallerButton, "Smaller Text", [this] { zoomText(0); });
            addToolbarButton(kMakeTextLargerButton, "Larger Text", [this] { zoomText(1); });
        }
    }
    resizeSubscription_ = window_.didResize().subscribe([this] { layOutBars(); });
    layOutBars();
}

Button& QVTBrowserWindow::addToolbarButton(std::string_view identifier, const std::string& title, std::function<void()> action)
{
    const WindowSystem& windowSystem = browserController_.qvtController().platform().windowSystem;
    double x = kMargin;
    for (const std::unique_ptr<View>& button : toolbar_->subviews()) {
        if (dynamic_cast<const Button*>(button.get()))
            x = std::max(x, button->frame().maxX() + kButtonGap);
    }
    const double width = windowSystem.textSize(AttributedString(title), 1e6).width + kButtonPadding;
    auto button = std::make_unique<Button>(std::string(identifier),
        Rect(x, (kToolbarHeight - kButtonHeight) / 2, width, kButtonHeight), title);
    button->setAction(std::move(action));
    return toolbar_->addSubview(std::move(button));
}

void QVTBrowserWindow::layOutBars()
{
    const Size content = window_.contentView().frame().size;
    if (toolbar_)
        toolbar_->setFrame(Rect(0, content.height - kToolbarHeight, content.width, kToolbarHeight));
    placeProgressIndicatorHolder();
    webView_->page().setTopInset(toolbar_ ? kToolbarHeight : 0);
}

void QVTBrowserWindow::backForwardButtonsSetEnabled()
{
    if (backButton_)
        backButton_->setEnabled(webView_->page().canGoBack());
    if (forwardButton_)
        forwardButton_->setEnabled(webView_->page().canGoForward());
}

// The loading indicator.

void QVTBrowserWindow::startProgressIndicatorAnimation()
{
    if (!progressIndicatorHolder_) {
        auto holder = std::make_unique<View>(std::string(kProgressIndicatorHolder), Rect({}, kIndicatorSize));
        auto& indicator = holder->addSubview(
            std::make_unique<ProgressIndicator>(std::string(kProgressIndicator), Rect({}, kIndicatorSize)));
        indicator.startAnimation();
        View& bar = toolbar_ ? *toolbar_ : window_.contentView();
        progressIndicatorHolder_ = &bar.addSubview(std::move(holder));
    }
    placeProgressIndicatorHolder();
}

void QVTBrowserWindow::stopProgressIndicatorAnimation()
{
    if (!progressIndicatorHolder_)
        return;
    (void)progressIndicatorHolder_->removeFromSuperview();
    progressIndicatorHolder_ = nullptr;
}

ProgressIndicator* QVTBrowserWindow::progressIndicator() const
{
    return progressIndicatorHolder_ ? progressIndicatorHolder_->find<ProgressIndicator>(kProgressIndicator) : nullptr;
}

void QVTBrowserWindow::placeProgressIndicatorHolder()
{
    if (!progressIndicatorHolder_)
        return;
    // At the right end of the toolbar, vertically centred; without one, in
    // the content's top right corner.
    const Size bar = progressIndicatorHolder_->superview()->frame().size;
    const double y = toolbar_ ? (kToolbarHeight - kIndicatorSize.height) / 2
                              : bar.height - kIndicatorMargin - kIndicatorSize.height;
    progressIndicatorHolder_->setFrame(
        Rect(Point { bar.width - kIndicatorMargin - kIndicatorSize.width, y }, kIndicatorSize));
}

// The toolbar's actions.

void QVTBrowserWindow::backForward(int segment)
{
    if (segment == 0)
        webView_->page().goBack();
    else
        webView_->page().goForward();
}

void QVTBrowserWindow::zoomText(int segment)
{
    webView_->page().changeTextSize(segment == 0 ? TextSizeChange::Smaller : TextSizeChange::Larger);
}

void QVTBrowserWindow::zoomPage(int segment)
{
    if (segment == 0)
        zoomPageOut();
    else
        zoomPageIn();
}

void QVTBrowserWindow::zoomPageIn()
{
    webView_->page().evaluateScript("document.documentElement.style.zoom = \"1.5\"", [](std::optional<std::string>) { });
}

void QVTBrowserWindow::zoomPageOut()
{
    webView_->page().evaluateScript("document.documentElement.style.zoom = \"0.5\"", [](std::optional<std::string>) { });
}

}
