#pragma once

// Internal to platform/desktop: what the session's display runs beside the
// program (X11Workspace).

#include "platform/runtime/Runtime.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace lorvane {

class X11Connection;

// Watches the display the program runs on: the window manager, the WM_S0
// selection's owner, else the window that _NET_SUPPORTING_WM_CHECK names when
// it names itself (the manager's check window, gone with it). Its end (those
// windows destroyed) and another manager taking over (the MANAGER
// announcement, the check property, or a change found at any look) are told
// by `changed` on a later turn, and logged.
//
// Threads: main thread only, but for `announcesManager`, which any thread
// may ask. Lifetime: borrows the connection and the runtime, which must
// outlive it; `changed` must stay callable while it lives.
class X11DisplayWatch {
public:
    X11DisplayWatch(X11Connection& connection, Runtime& runtime, std::function<void()> changed);
    ~X11DisplayWatch();
    X11DisplayWatch(const X11DisplayWatch&) = delete;
    X11DisplayWatch& operator=(const X11DisplayWatch&) = delete;

    bool windowManagerRunning() const { return manager_.running(); }
    // The window manager's process as the X server knows it; 0 when none
    // runs or it cannot be told.
    int32_t windowManagerProcess() const { return manager_.pid; }
    // A look of the window watcher: a manager that took the selection over
    // without a word is found here, at most every so often (the looks
    // between, for windows that just showed, stay short).
    void look();
    // The window manager is read again on the next turn.
    void checkSoon();
    // A property of the root window changed.
    void rootPropertyChanged(xcb_atom_t property);
    // A window heard of was destroyed.
    void windowDestroyed(xcb_window_t window);
    // Whether the client message announces a new owner of WM_S0.
    bool announcesManager(const xcb_client_message_event_t& message) const;

private:
    struct Manager {
        xcb_window_t selectionOwner = XCB_NONE;
        xcb_window_t checkWindow = XCB_NONE;
        int32_t pid = 0;
        bool running() const { return selectionOwner != XCB_NONE || checkWindow != XCB_NONE; }
        bool operator==(const Manager&) const = default;
    };

    Manager readManager();
    void watchManager();
    // Reads the window manager again; a change is told on a later turn.
    void check();

    X11Connection& connection_;
    Runtime& runtime_;
    std::function<void()> changed_;
    // Set at construction, read from any thread.
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t wmSelection_ = XCB_ATOM_NONE;
    xcb_atom_t managerMessage_ = XCB_ATOM_NONE;
    Manager manager_;
    Duration lastCheck_ {};
    bool checkPending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
