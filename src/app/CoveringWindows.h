#pragma once

#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"

#include <string_view>

namespace lorvane {

// The window classes of the covering and panel windows, as window specs:
// each names its kind and fixes its traits.
//
// CapWindow: the red lock-screen windows. They can become key and take
// input while a modal session runs, so that the lock screen's password field
// works.
struct CapWindow {
    static constexpr std::string_view kKind = "CapWindow";
    static WindowSpec spec(Rect frame);
};

// CapView windows: the black background covers. A click on one neither
// brings it forward nor activates anything, and it never takes the keyboard.
struct CapView {
    static constexpr std::string_view kKind = "CapView";
    static WindowSpec spec(Rect frame);
};

// CapWindowController: what a covering window made from the interface gets:
// other programs may not capture it while `blockWindowCaptureEnforced` is
// set, else they may read it.
struct CapWindowController {
    static void awakeFromNib(Window& window);
};

// HUDPanel: panels that never become key or main (the progress panel, the
// browser's blocked-URL message, the lock screen's info panel).
struct HUDPanel {
    static constexpr std::string_view kKind = "HUDPanel";
    static WindowSpec spec(Rect frame);
};

// The black windows of the exit hold: they can become key and main.
struct QVTExitHoldWindow {
    static constexpr std::string_view kKind = "QVTExitHoldWindow";
    static WindowSpec spec(Rect frame);
};

}
