#pragma once

#include "platform/core/Error.h"
#include "platform/runtime/Runtime.h"

#include <functional>
#include <memory>

namespace lorvane {

// The desktop session of the process: the one QApplication (Qt Widgets on
// X11, through XWayland under a Wayland session) and the runtime whose main
// thread runs Qt's event loop. Made once, on the main thread, before any other
// desktop service; everything desktop is destroyed before it.
//
// Start-up order that Qt needs and this class keeps: the environment
// (QT_QPA_PLATFORM=xcb under Wayland, the WebEngine sandbox switched off only
// when running as root), application attributes and the web engine's URL
// schemes, then the QApplication, then the runtime.
//
// Threads: main thread only.
class DesktopApplication {
public:
    // Whether an X11 display (X11 or XWayland) answers on $DISPLAY.
    static bool displayReachable();

    // Fails when no display is reachable. `argc` and `argv` must outlive the
    // application (Qt keeps them).
    static std::unique_ptr<DesktopApplication> create(int& argc, char** argv, Error* error);

    ~DesktopApplication();
    DesktopApplication(const DesktopApplication&) = delete;
    DesktopApplication& operator=(const DesktopApplication&) = delete;

    // A ThreadedRuntime whose main queue runs on Qt's event loop.
    Runtime& runtime();

    // Qt ends the process (exit status 1) when its connection to the X
    // server breaks: the server went, or another client closed the
    // connection (XKillClient, xkill). The handler runs then, on the main
    // thread, when Qt says so just before it exits: every object of the
    // program is still there, but no event loop turns any more and no
    // display answers. Null: nothing runs.
    void setDisplayLostHandler(std::function<void()> handler);

    class Impl;

private:
    explicit DesktopApplication(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}
