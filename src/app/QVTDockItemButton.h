#pragma once

#include "platform/runtime/Runtime.h"
#include "platform/ui/Button.h"
#include "platform/ui/Menu.h"

#include <memory>
#include <optional>
#include <string>

namespace lorvane {

class Window;
class WindowSystem;

// The icon button of a dock item, identified by its icon's name: the icon
// scaled to the button's square,
// no border. A press shows it highlighted at half opacity; released within
// kLongPressSeconds it clicks (runs its action); held that long it acts as
// a right click instead and the release does not click. A right click shows
// the item's menu (when it has one) above the button. While the pointer is
// over the button, its title shows in a label above it.
//
// Threads: main thread only. Lifetime: borrows the runtime and the window
// system, which outlive it; owned by the dock bar's view tree.
class QVTDockItemButton final : public Button {
public:
    static constexpr double kLongPressSeconds = 0.5;
    // The label's padding around its text, and its widest size.
    static constexpr Size kLabelPadding { 26, 9 };
    static constexpr double kMaximumLabelWidth = 610;

    QVTDockItemButton(Runtime& runtime, WindowSystem& windowSystem, Rect frame, const Image& icon,
        const std::optional<std::string>& title, std::shared_ptr<Menu> menu);
    ~QVTDockItemButton() override;

    void mouseDown();
    void mouseUp();
    void longMouseDown();
    void rightMouseDown();
    void rightMouseUp();
    void unhighlight();
    void mouseEntered();
    void mouseExited();

    // The hover label's window while it shows, else null.
    Window* labelPopover() const;
    const std::shared_ptr<Menu>& dockMenu() const { return dockMenu_; }

private:
    Runtime& runtime_;
    WindowSystem& windowSystem_;
    std::optional<std::string> title_;
    std::shared_ptr<Menu> dockMenu_;
    std::unique_ptr<Window> labelPopover_;
    std::unique_ptr<Timer> longPressTimer_;
    bool mouseDown_ = false;
};

}
