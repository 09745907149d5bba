#include "app/QVTDockItemMenu.h"

#include "app/QVTDockItemButton.h"
#include "platform/ui/WindowSystem.h"

namespace lorvane {

namespace {

constexpr std::string_view kDropDownButtonIdentifier = "dockMenuDropDownButton";
// The drop-down button's distance from the popover's left edge.
constexpr double kDropDownButtonX = -4;

}

QVTDockItemMenu::QVTDockItemMenu(std::string title, WindowSystem& windowSystem)
    : Menu(std::move(title))
    , windowSystem_(windowSystem)
{
    setPullsDown(true);
    Menu::insertItem(Item {}, 0);
    setDidClose([this] { menuDidClose(); });
    setPopoverMenuSize();
}

QVTDockItemMenu::~QVTDockItemMenu() = default;

void QVTDockItemMenu::insertItem(Item item, size_t index)
{
    Menu::insertItem(std::move(item), index);
    setPopoverMenuSize();
}

void QVTDockItemMenu::removeItemAtIndex(size_t index)
{
    Menu::removeItemAtIndex(index);
    setPopoverMenuSize();
}

void QVTDockItemMenu::setPopoverMenuSize()
{
    const Size menu = windowSystem_.menuSize(*this);
    const size_t count = numberOfItems();
    const Size target { menu.width, menu.height - (count == 2 ? 3 : static_cast<double>(count)) };
    if (target == popoverSize_)
        return;
    popoverSize_ = target;
    if (!dockMenuPopover_ || dockMenuPopover_->isClosed())
        return;
    Rect frame = dockMenuPopover_->frame();
    frame.size = popoverSize_;
    dockMenuPopover_->setFrame(frame);
    if (View* dropDown = dockMenuPopover_->contentView().findView(kDropDownButtonIdentifier))
        dropDown->setFrame(Rect(kDropDownButtonX, popoverSize_.height, 0, 0));
}

Window* QVTDockItemMenu::dockMenuPopover() const
{
    return dockMenuPopover_ && !dockMenuPopover_->isClosed() ? dockMenuPopover_.get() : nullptr;
}

void QVTDockItemMenu::showRelativeToRect(const View& view)
{
    // Neither key nor main, and a click into it raises nothing.
    dockMenuPopover_ = windowSystem_.createWindow(WindowSpec {
        "QVTDockItemMenuPopover", Rect({}, popoverSize_), WindowStyle::Borderless, WindowTraits { false, false, true, false } });
    // The menu pops up below the drop-down button: from the popover's top
    // edge down over the popover, so that it opens above the dock button.
    View& dropDown = dockMenuPopover_->contentView().addSubview(
        std::make_unique<View>(std::string(kDropDownButtonIdentifier), Rect(kDropDownButtonX, popoverSize_.height, 0, 0)));
    windowSystem_.showPopover(*dockMenuPopover_, view);
    windowSystem_.popUpMenu(*this, dropDown);
}

void QVTDockItemMenu::menuDidClose()
{
    if (dockMenuPopover_)
        dockMenuPopover_->close();
    if (dockItemButton_)
        dockItemButton_->unhighlight();
}

}
