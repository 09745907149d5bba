#pragma once

#include <memory>

namespace lorvane {

// Keeps the program's desktop in front while process switching is off: every
// window of the program is on all desktops (_NET_WM_DESKTOP 0xFFFFFFFF, as it
// shows and for as long as the keeping lasts), and when any client has the
// window manager switch the desktop (_NET_CURRENT_DESKTOP), the program's
// desktop is asked back at once. When the keeping ends, the windows return
// to that desktop alone. Nothing happens without an X11 connection or a
// window manager that has desktops.
//
// Threads: main thread only. Lifetime: needs the DesktopApplication.
class X11DesktopKeeper {
public:
    X11DesktopKeeper();
    ~X11DesktopKeeper();
    X11DesktopKeeper(const X11DesktopKeeper&) = delete;
    X11DesktopKeeper& operator=(const X11DesktopKeeper&) = delete;

    void setKeeping(bool keeping);
    bool keeping() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}
