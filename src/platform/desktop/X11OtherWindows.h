#pragma once

// Internal to platform/desktop: the windows of the session's other programs
// as the X server shows them, and taking them off the screen (X11Workspace).

#include "platform/ui/Feed.h"
#include "platform/ui/Workspace.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lorvane {

class Runtime;
class X11Connection;
class X11StructureWatch;

// Judges the windows of every other program from the X server's own tree of
// top-level windows (see X11Workspace: the window list, the shown-window
// guard, taking a window off the screen), and tells `changed` when a
// top-level is shown, moved, restacked or handed back to the root window.
//
// Threads: main thread, but for `structureEvent` and the guard it runs,
// which run on the structure watch's thread. Lifetime: borrows the
// connection, the structure watch, the runtime and `changed`, which must
// outlive it; `processName` must stay callable while it lives.
class X11OtherWindows {
public:
    using ProcessName = std::function<std::string(int32_t pid)>;

    X11OtherWindows(X11Connection& connection, X11StructureWatch& structure, Runtime& runtime, int32_t self,
        ProcessName processName, Feed<>& changed);
    ~X11OtherWindows();
    X11OtherWindows(const X11OtherWindows&) = delete;
    X11OtherWindows& operator=(const X11OtherWindows&) = delete;

    // The windows front to back; `managerProcess` is the window manager's
    // (its windows without a client inside are its own).
    std::vector<WindowListEntry> windowList(WindowListOption option, int32_t managerProcess);
    bool takeWindowOffScreen(uint32_t windowNumber);
    bool takeServiceWindowOffScreen(uint32_t windowNumber);
    void setShownWindowGuard(Workspace::ShownWindowGuard takeOff);

    // On the structure watch's thread: a top-level was mapped, moved,
    // restacked or handed back to the root window.
    void structureEvent(const xcb_generic_event_t& event);
    // On the main thread, before the toolkit handles each X event: a
    // top-level shown since is told now.
    void beforeToolkitEvent();
    // A window heard of was destroyed.
    void windowDestroyed(xcb_window_t window);

private:
    // A child of the root window as the X server stacks it.
    struct TopLevel {
        xcb_window_t id = 0;
        bool overrideRedirect = false;
        bool viewable = false;
    };

    void guardShownWindow(const xcb_map_notify_event_t& map);
    // On the watch's thread: the kind the window's type names.
    WindowKind shownWindowKind(xcb_connection_t* watch, xcb_window_t window) const;
    void postChanged();
    std::vector<TopLevel> topLevels();
    std::map<xcb_window_t, xcb_window_t> clientsInside(const std::vector<xcb_window_t>& windows);
    void listGuardedWindows(std::vector<WindowListEntry>& entries);

    X11Connection& connection_;
    X11StructureWatch& structure_;
    Runtime& runtime_;
    const int32_t self_;
    ProcessName processName_;
    Feed<>& changed_;
    // Windows taken off the screen, watched for their end.
    std::set<uint32_t> takenOffScreen_;
    std::atomic<bool> changePosted_ = false;
    std::atomic<bool> windowShown_ = false;
    bool tellingWindowShown_ = false;
    // Touched by both threads.
    std::mutex guardMutex_;
    Workspace::ShownWindowGuard shownWindowGuard_;
    // The window manager's process as the last window list knew it.
    std::atomic<int32_t> managerProcess_ = 0;
    // Windows the guard took off the screen, with their client's process,
    // not yet in a window list.
    std::vector<std::pair<xcb_window_t, int32_t>> guardedWindows_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
