#include "app/QVTDockController.h"

#include "app/QVTDockItemButton.h"
#include "platform/ui/WindowSystem.h"

#include <algorithm>

namespace lorvane {

QVTDockController::QVTDockController(
    Runtime& runtime, WindowSystem& windowSystem, Input& input, double taskBarHeight, bool blockCapture)
    : runtime_(runtime)
    , windowSystem_(windowSystem)
    , input_(input)
    , height_(std::max(taskBarHeight, kMinimumHeight))
{
    // A click into the bar neither raises it nor activates the program.
    dockWindow_ = windowSystem_.createWindow(WindowSpec {
        "QVTDockWindow", Rect(0, 0, 1024, height_), WindowStyle::Borderless, WindowTraits { false, false, false, false } });
    dockWindow_->setCollectionBehavior(kCollectionBehavior);
    dockWindow_->setSharingType(blockCapture ? WindowSharingType::None : WindowSharingType::ReadOnly);
    dockWindow_->setLevelExact(kDockWindowLevel);
}

QVTDockController::~QVTDockController()
{
    // The views go with the window before the items whose timers update them.
    dockWindow_.reset();
}

QVTDockController::Row& QVTDockController::row(RowKind kind)
{
    switch (kind) {
    case RowKind::Left:
        return left_;
    case RowKind::Center:
        return center_;
    case RowKind::Right:
        break;
    }
    return right_;
}

std::vector<QVTDockItemButton*> QVTDockController::setLeftItems(std::vector<std::unique_ptr<QVTDockItem>> items)
{
    return setItems(RowKind::Left, std::move(items));
}

std::vector<QVTDockItemButton*> QVTDockController::setCenterItems(std::vector<std::unique_ptr<QVTDockItem>> items)
{
    return setItems(RowKind::Center, std::move(items));
}

std::vector<QVTDockItemButton*> QVTDockController::setRightItems(std::vector<std::unique_ptr<QVTDockItem>> items)
{
    return setItems(RowKind::Right, std::move(items));
}

std::vector<QVTDockItemButton*> QVTDockController::setItems(RowKind kind, std::vector<std::unique_ptr<QVTDockItem>> items)
{
    Row& target = row(kind);
    for (View* view : target.views)
        (void)view->removeFromSuperview();
    target.views.clear();
    std::vector<QVTDockItemButton*> buttons;
    View& content = dockWindow_->contentView();
    for (const auto& item : items) {
        std::unique_ptr<View> view;
        if (item->icon()) {
            auto button = std::make_unique<QVTDockItemButton>(runtime_, windowSystem_, input_, Rect(0, 0, iconSize(), iconSize()),
                *item->icon(), item->title().empty() ? std::nullopt : std::optional<std::string>(item->title()),
                item->menu());
            if (item->action())
                button->setAction(item->action());
            button->setToolTip(item->toolTip());
            buttons.push_back(button.get());
            view = std::move(button);
        } else {
            view = item->makeView();
        }
        // An item with neither icon nor view takes no place.
        if (view)
            target.views.push_back(&content.addSubview(std::move(view)));
    }
    target.items = std::move(items);
    layout();
    return buttons;
}

void QVTDockController::layout()
{
    const Rect bounds = dockWindow_->contentView().bounds();
    auto centred = [&](View& view, double x) {
        Rect frame = view.frame();
        frame.origin = Point { x, (bounds.size.height - frame.size.height) / 2 };
        view.setFrame(frame);
    };
    double x = kSpacing;
    for (View* view : left_.views) {
        centred(*view, x);
        x += view->frame().size.width + kSpacing;
    }
    // The centre row follows the left row.
    for (View* view : center_.views) {
        centred(*view, x);
        x += view->frame().size.width + kSpacing;
    }
    double right = bounds.size.width - kSpacing;
    for (View* view : right_.views) {
        centred(*view, right - view->frame().size.width);
        right -= view->frame().size.width + kSpacing;
    }
    if (!dockWindow_->isVisible())
        return;
    for (Row* laidOut : { &left_, &center_, &right_ }) {
        for (View* view : laidOut->views) {
            if (auto* button = dynamic_cast<QVTDockItemButton*>(view))
                button->updateTrackingAreas();
        }
    }
}

Rect QVTDockController::calculatedFrame(const std::optional<Screen>& screen, double height)
{
    if (!screen)
        return Rect(0, 0, 0, height);
    return Rect(screen->frame.origin.x, screen->frame.origin.y, screen->frame.size.width, height);
}

void QVTDockController::setCalculatedFrame(const std::optional<Screen>& screen)
{
    dockWindow_->setFrame(calculatedFrame(screen, height_));
    dockWindow_->contentView().setFrame(Rect({}, dockWindow_->contentRect().size));
    layout();
}

void QVTDockController::showDockOnScreen(const std::optional<Screen>& screen)
{
    setCalculatedFrame(screen);
    dockWindow_->orderFront();
    layout();
}

void QVTDockController::moveDockToScreen(const std::optional<Screen>& screen)
{
    setCalculatedFrame(screen);
}

void QVTDockController::adjustDock()
{
    setCalculatedFrame(dockWindow_->screen());
}

void QVTDockController::hideDock()
{
    dockWindow_->close();
}

}
