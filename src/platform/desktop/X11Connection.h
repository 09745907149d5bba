#pragma once

// Internal to platform/desktop: the toolkit's X11 connection as the parts of
// the workspace ask the X server about the session's windows (X11Workspace).

#include "platform/ui/Workspace.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lorvane {

// A client window as its properties describe it: what another client wrote,
// never a proof of who made it.
struct ClientWindow {
    xcb_window_t id = 0;
    // From _NET_WM_PID, which the client writes itself (a fallback only);
    // replaced by the process the X server knows where it can tell.
    int32_t pid = 0;
    std::string title;
    std::string wmClass;
    bool hidden = false;
    bool above = false;
    // Docks and notifications: window managers keep these above the others.
    WindowKind kind = WindowKind::Ordinary;
};

// The toolkit's connection with the screen's root window and size, the EWMH
// atoms and whether the server tells its clients' processes (X Resource
// extension). `ready()` is false without an X11 connection (an offscreen
// run) or when the EWMH atoms cannot be had; nothing else may be used then.
//
// Threads: main thread only, but for the fields set at construction
// (root, screen size), which any thread may read.
// Lifetime: needs the QApplication.
class X11Connection {
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool ready() const { return connection != nullptr; }

    xcb_atom_t atom(const char* name) const;
    // Asks for `mask` on the window (with the events this connection asked
    // for already when `keepMask`); a window gone meanwhile is no error.
    void watchEvents(xcb_window_t window, uint32_t mask, bool keepMask) const;
    // The process of each window's client as the X server knows it; 0 where
    // it cannot tell, and for every window without the X Resource extension.
    std::vector<int32_t> clientProcesses(const std::vector<xcb_window_t>& windows) const;
    // Each window's process: the X server's answer where it has the X
    // Resource extension, else (only then) what _NET_WM_PID claims.
    std::vector<int32_t> windowProcesses(const std::vector<xcb_window_t>& windows);
    ClientWindow describe(xcb_window_t id);
    // The kind a window type names (the first a window names that this
    // program knows counts); Ordinary for any other type. Any thread.
    WindowKind kindOfType(xcb_atom_t type) const;
    bool exists(xcb_window_t window) const;
    // Whether the rectangle shows on some part of the screen.
    bool onTheScreen(const xcb_get_geometry_reply_t& geometry) const;

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    bool resourceExtension = false;
    xcb_ewmh_connection_t ewmh {};
    xcb_atom_t wmChangeState = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;

private:
    std::string stringProperty(xcb_get_property_cookie_t cookie) const;
    bool ewmhReady_ = false;
};

}
