#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lorvane {

class Runtime;

// Keeps the program's own top-level windows stacked in the order of their
// levels, whatever the window manager does on its own. A window manager
// raises the window it focuses (a click, a request of the program to
// activate it) above the others of its layer, so a window of a lower level
// may end up over one of a higher level: the exam's window over the dock, an
// alert or a panel.
//
// Whenever the window manager's stacking (_NET_CLIENT_LIST_STACKING) or its
// active window (_NET_ACTIVE_WINDOW) changes, the keeper reads the stacking
// of the program's windows from the X server, bottom to top, and compares it
// with the order they should have: by level, a window that runs modally on
// top of the others of its level, else the one ordered front last on top.
// When they differ, the windows from the lowest one out of place up are
// raised again in that order, their transient links written again first
// with the values they have (a window manager may have forgotten a link when
// it managed the parent anew). A window manager may keep a window in a layer
// that raising does not leave (openbox: a focused full-screen window above
// all but its transients): when the same wrong order stays after a few
// corrections, the window system is asked once to link its windows to their
// owners anew (`stuck`), and the order corrected again; after that it is not
// fought over.
//
// Without a window manager (nobody owns WM_S0), the stacking is read from
// the X server's own tree of top-level windows (the manager's list may
// outlive it on the root window), and checked whenever a top-level is
// restacked or shown.
//
// The window the window manager activates is told first (the program ranks
// it as ordered front), so that among windows of one level the user's choice
// stands.
//
// Threads: main thread only; the X events arrive through Qt's event loop and
// the check runs on the main queue's next turn. Lifetime: borrows the
// runtime, which must outlive it; needs the QApplication.
class X11StackingKeeper {
public:
    // One shown top-level window of the program.
    struct Shown {
        uint32_t window = 0; // its X11 window
        int level = 0;
        bool modal = false; // runs modally (a modal run or session): on top of its level
        uint64_t order = 0; // ordered front later: higher
    };
    using ListShown = std::function<std::vector<Shown>()>;
    using Activated = std::function<void(uint32_t window)>;

    X11StackingKeeper(Runtime& runtime, ListShown listShown, Activated activated, std::function<void()> stuck);
    ~X11StackingKeeper();
    X11StackingKeeper(const X11StackingKeeper&) = delete;
    X11StackingKeeper& operator=(const X11StackingKeeper&) = delete;

    // Checks the stacking on the main queue's next turn.
    void check();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}
