#pragma once

#include "platform/ui/Geometry.h"
#include "platform/ui/Menu.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <memory>
#include <string>

namespace lorvane {

class QVTDockItemButton;
class WindowSystem;

// The menu of a dock button, popped up above the button from a popover: a
// borderless window of about the menu's size that stands on the button's
// top edge and carries the drop-down button the menu opens from. It is a
// pull-down menu: its first item, blank, stands for the title and is not
// shown; the entries follow. Every insertion and removal sizes the popover
// for the menu again.
//
// Threads: main thread only. Lifetime: borrows the window system, which
// outlives it; its owner (the browser's window manager for the menu of open
// windows) and the button showing it share it; the button forgets itself
// here when it goes.
class QVTDockItemMenu final : public Menu {
public:
    QVTDockItemMenu(std::string title, WindowSystem& windowSystem);
    ~QVTDockItemMenu() override;
    QVTDockItemMenu(const QVTDockItemMenu&) = delete;
    QVTDockItemMenu& operator=(const QVTDockItemMenu&) = delete;

    void insertItem(Item item, size_t index) override;
    void removeItemAtIndex(size_t index) override;

    // Shows the popover on the top edge of `view` (the button) and pops the
    // menu up from its drop-down button; returns once the menu closed and
    // the chosen item's action ran.
    void showRelativeToRect(const View& view);
    // The menu closed: the popover closes and the button shows unpressed.
    void menuDidClose();
    // The popover's size for the menu as it is now: its width, and its
    // height less 3 points for a menu of exactly two items, else less one
    // point per item.
    void setPopoverMenuSize();

    Size popoverSize() const { return popoverSize_; }
    // The popover's window while the menu shows, else null.
    Window* dockMenuPopover() const;
    QVTDockItemButton* dockItemButton() const { return dockItemButton_; }
    void setDockItemButton(QVTDockItemButton* button) { dockItemButton_ = button; }

private:
    WindowSystem& windowSystem_;
    Size popoverSize_ {};
    std::unique_ptr<Window> dockMenuPopover_;
    QVTDockItemButton* dockItemButton_ = nullptr;
};

}
