#pragma once

#include "platform/runtime/Runtime.h"
#include "app/QVTDockItemMenu.h"
#include "platform/ui/Button.h"

#include <memory>
#include <optional>
#include <string>

namespace lorvane {

class Input;
class Window;
class WindowSystem;

// The icon button of a dock item, identified by its icon's name: the icon
// scaled to the button's square,
// no border. A press shows it highlighted at half opacity; released within
// kLongPressSeconds it clicks (runs its action); held that long it acts as
// a right click instead and the release does not click. A right click shows
// the item's menu (when it has one) above the button. While the pointer is
// over the button, its title shows in a label above it; the button looks
// where the pointer is each time it is placed or shown (updateTrackingAreas),
// so a label shows for a pointer that was there before the button.
//
// Threads: main thread only. Lifetime: borrows the runtime, the window
// system and the input, which outlive it; owned by the dock bar's view tree.
class QVTDockItemButton final : public Button {
public:
    static constexpr double kLongPressSeconds = 0.5;
    // The label's padding around its text, and its widest size.
    static constexpr Size kLabelPadding { 26, 9 };
    static constexpr double kMaximumLabelWidth = 610;

    QVTDockItemButton(Runtime& runtime, WindowSystem& windowSystem, Input& input, Rect frame, const Image& icon,
        const std::optional<std::string>& title, std::shared_ptr<QVTDockItemMenu> menu);
    ~QVTDockItemButton() override;

    void mouseDown();
    void mouseUp();
    void longMouseDown();
    void rightMouseDown();
    void rightMouseUp();
    void unhighlight();
    void mouseEntered();
    void mouseExited();
    // The button was placed or shown anew: the label shows when the pointer
    // is over the button now, and closes when it is not.
    void updateTrackingAreas();
    void createTrackingArea();

    // The hover label's window while it shows, else null.
    Window* labelPopover() const;
    const std::shared_ptr<QVTDockItemMenu>& dockMenu() const { return dockMenu_; }

private:
    Runtime& runtime_;
    WindowSystem& windowSystem_;
    Input& input_;
    std::optional<std::string> title_;
    std::shared_ptr<QVTDockItemMenu> dockMenu_;
    std::unique_ptr<Window> labelPopover_;
    std::unique_ptr<Timer> longPressTimer_;
    bool mouseDown_ = false;
};

}
