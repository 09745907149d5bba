#pragma once

// Internal to platform/desktop: what the X server tells of the program's own
// top-level windows (QtWindowSystem). This header includes Qt.

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

#include <functional>

namespace lorvane {

// Hears the X events of the program's windows as the toolkit receives them
// and tells them on, inside Qt's event handling (a listener that acts on
// the program's windows posts its work to a later turn):
// - the window manager set the frame it draws around a window
//   (_NET_FRAME_EXTENTS), known only once it framed the window;
// - the X server moved the input focus to a window, as the window manager
//   decided: not the focus a grab takes or gives back.
// Keys go where `keysGoTo` says, whichever window the X server gave the focus
// to: a key event for a window that passes its keys on (a window under its
// sheet, or behind a modal window) reaches the window that takes them
// instead, and the input focus given to such a window goes back to that one
// at once, unseen by the toolkit, so no key typed meanwhile goes astray; a
// key event for a window whose keys go nowhere is dropped. Every other event
// goes on to the toolkit as well.
//
// Threads: main thread only. Lifetime: needs the QApplication, in whose
// event loop it is installed from construction to destruction.
class X11WindowEvents final : public QAbstractNativeEventFilter {
public:
    struct Listener {
        std::function<void(xcb_window_t window)> frameExtentsChanged;
        std::function<void(xcb_window_t window)> focusArrived;
        // The window that takes the keys typed at `window`: itself, another
        // window of the program, or XCB_NONE when they go nowhere.
        std::function<xcb_window_t(xcb_window_t window)> keysGoTo;
    };

    explicit X11WindowEvents(Listener listener);
    ~X11WindowEvents() override;
    X11WindowEvents(const X11WindowEvents&) = delete;
    X11WindowEvents& operator=(const X11WindowEvents&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    Listener listener_;
    const xcb_atom_t frameExtentsAtom_;
};

}
