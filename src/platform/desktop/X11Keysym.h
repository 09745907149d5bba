#pragma once

// Internal to platform/desktop: keysym names, kept apart because Xlib's
// macros (KeyPress, None, Bool) clash with Qt's names.

#include <cstdint>
#include <string>

namespace lorvane {

// The keysym of a name ("l", "Tab", "F4"); 0 for a name X11 does not know.
uint32_t keysymFromName(const std::string& name);

}
