#pragma once

#include "platform/ui/WindowHandle.h"

#include <functional>

class QWidget;

namespace lorvane {

// The content widget of a window of the desktop's window system, or null when
// the handle names no window. The desktop's browser engines place their views
// there; a page without a host shows in a window of its own (the main engine's
// pop-ups) or in none (a page engine's page without a window).
using DesktopHostResolver = std::function<QWidget*(WindowHandle)>;

}
