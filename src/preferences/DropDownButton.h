#pragma once

#include "platform/ui/Button.h"

#include <memory>

namespace lorvane {

class Menu;
class WindowSystem;

// A button that pops up its menu when pressed (the preferences window's
// settings menu, the dock's item menus). With a menu (usesMenu) a click pops
// the menu up below the button through the window system; without one the
// button's ordinary action runs.
//
// Threads: main thread only. Lifetime: borrows the window system and the
// menu, which must outlive it (or be cleared with setMenu(nullptr)).
class DropDownButton final : public Button {
public:
    DropDownButton(std::string identifier, Rect frame, WindowSystem& windowSystem);

    Menu* menu() const { return menu_; }
    // Setting a menu makes the button use it.
    void setMenu(Menu* menu);
    bool usesMenu() const { return usesMenu_ && menu_; }
    void setUsesMenu(bool usesMenu) { usesMenu_ = usesMenu; }
    // What a press does: the menu when the button uses one, else the action.
    void mouseDown();

private:
    WindowSystem& windowSystem_;
    Menu* menu_ = nullptr;
    bool usesMenu_ = false;
};

}
