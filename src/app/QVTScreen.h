#pragma once

#include "platform/ui/Displays.h"

#include <optional>
#include <string>

namespace lorvane {

class Application;

// The program's extensions of screens: the "inactive" mark of screens the
// exam does not use (set by the display check, read by the covering windows
// and the browser windows), the display's identifier and product name, and
// the frame below the menu bar.
//
// Threads: main thread only.
namespace QVTScreen {

// The mark of the screen of `displayId`; absent => false.
bool inactive(DisplayId displayId);
void setInactive(DisplayId displayId, bool inactive);
// Forgets every mark (tests).
void resetForTesting();

DisplayId displayID(const Screen& screen);
// The product name of the online display, or nullopt when it has none, is
// not online, or the displays cannot be listed.
std::optional<std::string> displayNameForID(const Displays& displays, DisplayId displayId);
// The screen's frame; while the menu bar shows, its height is reduced by the
// menu bar's height plus 1 (the origin stays).
Rect usableFrame(const Screen& screen, const Displays& displays, const Application& application);

}

}
