#include "preferences/MBPreferencesController.h"

#include "logging/core/Log.h"
#include "platform/core/Files.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Button.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowSystem.h"
#include "preferences/DropDownButton.h"
#include "preferences/MBPreferencesModule.h"
#include "preferences/PaneBinder.h"
#include "preferences/PreferencesViewController.h"

#include <algorithm>
#include <cmath>

namespace lorvane {

namespace {

constexpr std::string_view kPaneViewIdentifier = "paneView";
// The narrowest toolbar item, and the room between two.
constexpr double kToolbarItemWidth = 92;
constexpr double kToolbarItemGap = 4;
// The settings menu's button at the toolbar's right end (at the least), and
// the margins.
constexpr double kDropDownWidth = 32;
constexpr double kToolbarMargin = 8;
// The window's top edge below the top of the screen when it is shown.
constexpr double kTopInset = 44;

}

MBPreferencesController::MBPreferencesController(WindowSystem& windowSystem, UserDefaults* userDefaults)
    : windowSystem_(windowSystem)
    , userDefaults_(userDefaults)
{
}

MBPreferencesController::~MBPreferencesController() { unloadNibs(); }

void MBPreferencesController::openWindow()
{
    if (window_)
        return;
    WindowSpec spec;
    spec.kind = std::string(kWindowKind);
    spec.style = WindowStyle::Titled;
    spec.frame = Rect(0, 0, kInitialContentWidth, kInitialContentHeight + Window::kTitleBarHeight);
    window_ = windowSystem_.createWindow(spec);
    // The close decision is the preferences logic's own: it closes the
    // window itself when it agrees.
    window_->setCloseButtonEnabled(closeButtonEnabled_);
    window_->setCloseHandler([this] {
        performClose();
        return false;
    });
    window_->setResizeHandler([this](Size proposed) {
        // The panes do not scroll: their size is their whole content.
        return windowWillResize(window_->frame().size, proposed, newWindowSize_, std::nullopt);
    });
    resized_ = window_->didResize().subscribe([this] { layoutContent(); });
    window_->setDropHandler([this](const std::vector<std::string>& paths) {
        return PreferencesWindow::performDragOperation(paths, openFileHandler_);
    });
    buildToolbar();
}

void MBPreferencesController::layoutContent()
{
    if (!window_)
        return;
    View& content = window_->contentView();
    const double height = content.bounds().size.height;
    if (View* toolbar = content.findView(kToolbarIdentifier)) {
        const Rect frame = toolbar->frame();
        toolbar->setFrame(Rect(frame.origin.x, height - kToolbarHeight, frame.size.width, frame.size.height));
    }
    if (View* pane = content.findView(kPaneViewIdentifier)) {
        const Rect frame = pane->frame();
        pane->setFrame(Rect(frame.origin.x, height - kToolbarHeight - frame.size.height, frame.size.width, frame.size.height));
    }
}

void MBPreferencesController::unloadNibs()
{
    setModules({});
    binder_.reset();
    dropDownButton_ = nullptr;
    resized_.reset();
    if (window_) {
        window_->close();
        window_.reset();
    }
}

void MBPreferencesController::setCloseButtonHandler(std::function<void()> handler)
{
    closeButtonHandler_ = std::move(handler);
}

void MBPreferencesController::setCloseButtonEnabled(bool enabled)
{
    closeButtonEnabled_ = enabled;
    if (window_)
        window_->setCloseButtonEnabled(enabled);
}

void MBPreferencesController::performClose()
{
    if (!closeButtonEnabled_ || !closeButtonHandler_)
        return;
    std::function<void()> handler = closeButtonHandler_;
    handler();
}

MBPreferencesModule* MBPreferencesController::moduleWithIdentifier(std::string_view identifier) const
{
    auto found = std::find_if(modules_.begin(), modules_.end(),
        [identifier](const MBPreferencesModule* module) { return module->identifier() == identifier; });
    return found == modules_.end() ? nullptr : *found;
}

void MBPreferencesController::setModules(std::vector<MBPreferencesModule*> modules)
{
    if (modules == modules_)
        return;
    binder_.reset();
    if (window_) {
        if (View* pane = window_->contentView().findView(kPaneViewIdentifier))
            (void)pane->removeFromSuperview();
    }
    currentModule_ = nullptr;
    modules_ = std::move(modules);
    toolbarItems_.clear();
    selectedToolbarItem_.clear();
    for (MBPreferencesModule* module : modules_)
        toolbarItems_.push_back(module->identifier());
    buildToolbar();
    if (modules_.empty())
        return;
    MBPreferencesModule* selected = modules_.front();
    std::optional<Value> stored = userDefaults_ ? userDefaults_->objectForKey(kSelectionKey) : std::nullopt;
    if (stored && stored->isString()) {
        if (MBPreferencesModule* named = moduleWithIdentifier(stored->asString()))
            selected = named;
    }
    showModule(*selected);
}

void MBPreferencesController::changeToModuleWithIdentifier(std::string_view identifier)
{
    if (MBPreferencesModule* module = moduleWithIdentifier(identifier))
        showModule(*module);
}

void MBPreferencesController::showModule(MBPreferencesModule& module)
{
    // What is being typed in the pane shown reaches it before it is hidden.
    if (currentModule_ && window_)
        window_->endEditing();
    if (currentModule_ && window_ && window_->isVisible())
        currentModule_->willBeHidden();
    binder_.reset();
    if (window_) {
        if (View* pane = window_->contentView().findView(kPaneViewIdentifier))
            (void)pane->removeFromSuperview();
    }

    Size paneSize = module.viewSize();
    // Columns widened for the texts their controls must show whole.
    if (const auto* pane = dynamic_cast<const PreferencesViewController*>(&module))
        paneSize.width *= PaneBinder::columnWidth(*pane, windowSystem_) / PreferencesViewController::kPaneWidth;
    // Never narrower than the toolbar, so that every pane's item can be reached.
    const Size content { std::max(paneSize.width, toolbarWidth()), paneSize.height + kToolbarHeight };
    if (window_) {
        const Rect current = window_->frame();
        const Size frameSize { content.width, content.height + Window::kTitleBarHeight };
        // The top left corner stays where it is, unless the window would then
        // pass the bottom or the right edge of its screen: it moves up as far
        // as that needs, or to the middle of the screen's width (clear of
        // the edge, with the border the window manager draws around it).
        Rect frame(current.origin.x, current.maxY() - frameSize.height, frameSize.width, frameSize.height);
        if (std::optional<Screen> screen = window_->screen()) {
            const Rect visible = screen->visibleFrame;
            if (frame.origin.y < visible.origin.y)
                frame.origin.y = std::min(visible.origin.y, visible.maxY() - frame.size.height);
            if (frame.maxX() > visible.maxX())
                frame.origin.x = std::max(visible.origin.x, visible.midX() - frame.size.width / 2);
        }
        newWindowSize_ = frame.size;
        window_->setFrame(frame);
    }
    selectedToolbarItem_ = module.identifier();
    module.willBeDisplayed();
    currentModule_ = &module;
    if (window_) {
        auto paneView = std::make_unique<View>(std::string(kPaneViewIdentifier),
            Rect((content.width - paneSize.width) / 2, 0, paneSize.width, paneSize.height));
        View& view = window_->contentView().addSubview(std::move(paneView));
        if (auto* pane = dynamic_cast<PreferencesViewController*>(&module))
            binder_ = std::make_unique<PaneBinder>(*pane, view, windowSystem_);
        buildToolbar();
    }
    setPreferencesWindowTitle();
    if (userDefaults_) {
        userDefaults_->setObject(Value(module.identifier()), kSelectionKey);
        Error error;
        if (!userDefaults_->synchronize(&error))
            DDLogError("The selected preferences pane could not be kept: %s", error.summary().c_str());
    }
}

void MBPreferencesController::buildToolbar()
{
    if (!window_)
        return;
    View& content = window_->contentView();
    if (View* old = content.findView(kToolbarIdentifier))
        (void)old->removeFromSuperview();
    dropDownButton_ = nullptr;
    const Rect bounds = content.bounds();
    auto toolbar = std::make_unique<View>(
        std::string(kToolbarIdentifier), Rect(0, bounds.size.height - kToolbarHeight, bounds.size.width, kToolbarHeight));
    double x = kToolbarMargin;
    for (MBPreferencesModule* module : modules_) {
        auto item = toolbarItem(*module);
        item->setFrame(Rect(x, 6, item->frame().size.width, 28));
        item->setHighlighted(module->identifier() == selectedToolbarItem_);
        std::string identifier = module->identifier();
        item->setAction([this, identifier] { changeToModuleWithIdentifier(identifier); });
        x += item->frame().size.width + kToolbarItemGap;
        toolbar->addSubview(std::move(item));
    }
    auto dropDown = std::make_unique<DropDownButton>("settingsMenuButton", Rect(), windowSystem_);
    const double dropDownWidth = std::max(kDropDownWidth, std::ceil(windowSystem_.fittingSize(*dropDown).width));
    dropDown->setFrame(Rect(bounds.size.width - kToolbarMargin - dropDownWidth, 6, dropDownWidth, 28));
    dropDown->setMenu(&settingsMenu_);
    dropDownButton_ = &toolbar->addSubview(std::move(dropDown));
    content.addSubview(std::move(toolbar));
}

std::unique_ptr<Button> MBPreferencesController::toolbarItem(const MBPreferencesModule& module) const
{
    auto item = std::make_unique<Button>("toolbar/" + module.identifier(), Rect(), module.title());
    item->setImage(Image { module.imageName(), Size { 24, 24 } });
    // As wide as its title and image.
    item->setFrame(Rect(0, 0, std::max(kToolbarItemWidth, std::ceil(windowSystem_.fittingSize(*item).width)), 28));
    return item;
}

double MBPreferencesController::toolbarWidth() const
{
    double width = kToolbarMargin;
    for (const MBPreferencesModule* module : modules_)
        width += toolbarItem(*module)->frame().size.width + kToolbarItemGap;
    const DropDownButton dropDown("settingsMenuButton", Rect(), windowSystem_);
    return width + std::max(kDropDownWidth, std::ceil(windowSystem_.fittingSize(dropDown).width)) + kToolbarMargin;
}

std::string MBPreferencesController::windowTitle(
    const std::optional<std::string>& settingsFileURL, const std::string& paneTitle)
{
    const std::string name = settingsFileURL ? files::fileNameOf(*settingsFileURL) : std::string("Local Client Settings");
    return name + "  \u2014  " + paneTitle;
}

void MBPreferencesController::setPreferencesWindowTitle()
{
    if (!window_)
        return;
    window_->setTitle(windowTitle(settingsFileURL_, currentModule_ ? currentModule_->title() : std::string()));
}

void MBPreferencesController::showWindow()
{
    openWindow();
    setPreferencesWindowTitle();
    Rect frame = window_->frame();
    window_->center();
    if (std::optional<Screen> screen = window_->screen()) {
        frame = window_->frame();
        frame.origin.y = screen->frame.maxY() - kTopInset - frame.size.height;
        window_->setFrame(frame);
    }
    window_->makeKeyAndOrderFront();
}

Size MBPreferencesController::windowWillResize(
    Size current, Size proposed, Size newWindowSize, std::optional<double> scrollableFittingHeight)
{
    // Taller at the pane's width, never shorter than the pane's controls.
    if (proposed.width == newWindowSize.width && proposed.height != newWindowSize.height)
        return Size { proposed.width, std::max(proposed.height, newWindowSize.height) };
    if (scrollableFittingHeight)
        return Size { current.width, std::min(proposed.height, *scrollableFittingHeight) };
    return newWindowSize;
}

}
