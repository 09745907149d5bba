#pragma once

#include "platform/ui/ModalResponse.h"
#include "platform/ui/WindowHandle.h"

#include <string>
#include <vector>

namespace lorvane {

// How an alert presents itself (its icon and urgency).
enum class AlertStyle : int {
    Warning = 0,
    Informational = 1,
    Critical = 2,
};

// The answer of an alert: the button pressed (the first
// kAlertFirstButtonReturn, the next one more each), or kModalResponseAbort.
inline constexpr ModalResponse kAlertFirstButtonReturn = 1000;
inline constexpr ModalResponse kAlertSecondButtonReturn = 1001;
inline constexpr ModalResponse kAlertThirdButtonReturn = 1002;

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
