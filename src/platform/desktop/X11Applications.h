#pragma once

// Internal to platform/desktop: the session's applications as the window
// manager lists them (X11Workspace).

#include "platform/desktop/X11Connection.h"
#include "platform/ui/Workspace.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lorvane {

class Runtime;

namespace x11 {

// "firefox-esr.desktop" (or a path to it) -> "firefox-esr".
std::string desktopFileId(const std::string& desktopFile);

}

// The applications of the EWMH client list (_NET_CLIENT_LIST): a process
// that owns a window of it, as the X server names the window's client (see
// X11Workspace). Launches, terminations, unhides and activations are told
// through the workspace's feeds on a later turn, once the window manager
// changed the properties they show in.
//
// Threads: main thread only. Lifetime: borrows the connection, the runtime
// and the workspace (whose feeds it tells), which must outlive it.
class X11Applications {
public:
    X11Applications(X11Connection& connection, Runtime& runtime, Workspace& feeds, RunningApplication current);
    ~X11Applications();
    X11Applications(const X11Applications&) = delete;
    X11Applications& operator=(const X11Applications&) = delete;

    int32_t currentProcess() const { return current_.processIdentifier; }
    // In launch order, the program itself first.
    std::vector<RunningApplication> runningApplications() const;
    std::optional<RunningApplication> runningApplication(int32_t pid) const;
    RunningApplication currentApplication() const;
    // The application's name, else its executable's.
    std::string processName(int32_t pid) const;
    // Whether another application with that process runs.
    bool runsOther(int32_t pid) const;

    void hideOthers();
    bool unhide(int32_t pid);
    bool terminate(int32_t pid);

    // A property changed (the root window's client list or active window,
    // a listed window's state or name): the list is read again on the next turn.
    void propertyChanged(const xcb_property_notify_event_t& property);

private:
    struct Application {
        RunningApplication application;
        std::vector<ClientWindow> windows;
        uint64_t order = 0;
    };

    std::map<int32_t, Application> scan();
    RunningApplication describeApplication(int32_t pid, const std::vector<ClientWindow>& windows) const;
    RunningApplication withState(const Application& application) const;
    const Application* find(int32_t pid) const;
    int32_t activeProcess();
    void scheduleRefresh();
    // Reads the client list again and tells what changed since the last time.
    void refresh();
    void iconify(xcb_window_t window);

    X11Connection& connection_;
    Runtime& runtime_;
    Workspace& feeds_;
    const RunningApplication current_;
    std::map<int32_t, Application> applications_;
    // Windows of other programs whose state and name are heard.
    std::set<xcb_window_t> watchedWindows_;
    int32_t activePid_ = 0;
    uint64_t nextOrder_ = 1;
    bool refreshPending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}
