#pragma once

#include "platform/ui/WindowHandle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lorvane {

// How an alert presents itself (its icon and urgency).
enum class AlertStyle : int {
    Warning = 0,
    Informational = 1,
    Critical = 2,
};

// The answer of a modal run or a sheet: the button pressed (the first
// kAlertFirstButtonReturn, the next one more each), or a code of the window
// system.
using ModalResponse = int64_t;
inline constexpr ModalResponse kAlertFirstButtonReturn = 1000;
inline constexpr ModalResponse kAlertSecondButtonReturn = 1001;
inline constexpr ModalResponse kAlertThirdButtonReturn = 1002;
// The run ended without a button: the window system gave up on the dialog
// (and the headless window system when no answer was scripted).
inline constexpr ModalResponse kModalResponseAbort = -1001;

// What an alert shows: its message (the bold first line), the informative
// text below it, its buttons from the right (the first is the default) and
// its style. `window` is the alert's own window, given by
// DialogService::newAlert(), so that registries of open alerts can name it.
struct Alert {
    WindowHandle window;
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
    AlertStyle alertStyle = AlertStyle::Warning;

    void addButtonWithTitle(std::string title) { buttons.push_back(std::move(title)); }
};

}
