#pragma once

// Internal to platform/desktop: what the program asks of the X server for
// its own top-level windows (QtWindowSystem). Every function does nothing,
// or answers nothing, without an X11 connection. Main thread only.

#include <QMargins>

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace lorvane::x11windows {

// The toolkit's X11 connection, or null off X11.
xcb_connection_t* connection();
xcb_atom_t internAtom(std::string_view name);
// The X11 window of a top-level widget as it is now: moving the widget's
// window to another screen makes a new one, which the widget's own winId()
// does not follow.
xcb_window_t windowOf(QWidget& widget);
// Whether a window manager runs (the WM_S0 selection has an owner).
bool windowManagerRuns();
// Asks the window manager to activate a shown window, as a request of the
// program without the time of a user's action; without a window manager,
// gives it the input focus.
void askToActivate(QWidget& widget);
// Labels the window with a role (WM_WINDOW_ROLE).
void writeRole(xcb_window_t window, const std::string& role);
// The frame the window manager drew around the window (_NET_FRAME_EXTENTS),
// once it framed it.
std::optional<QMargins> frameExtents(xcb_window_t window);
// The mouse buttons the X server holds down (the window manager's drags
// included), as the platform's button mask.
uint32_t pointerButtons();
// Adds `mask` to the events this program hears of the root window, beside
// those the toolkit and the program's other watchers asked for.
void hearRootEvents(uint32_t mask);
// Names `parent` in the window's WM_TRANSIENT_FOR, or deletes it for 0. Not flushed.
void setTransientFor(xcb_window_t window, xcb_window_t parent);

}
