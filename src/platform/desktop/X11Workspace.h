#pragma once

#include "platform/ui/Workspace.h"

#include <memory>

namespace lorvane {

class Runtime;

// The other applications of the X11 session as the window manager lists them
// (EWMH): a running application is a process that owns a top-level window of
// _NET_CLIENT_LIST, the process the X server names as the window's client (X
// Resource extension; _NET_WM_PID, which any client writes, only where the
// server lacks the extension; windows of no process that can be told are not
// attributed to any application). Its bundle identifier is its desktop-file
// id (GIO_LAUNCHED_DESKTOP_FILE or BAMF_DESKTOP_FILE_HINT in its environment),
// else its WM_CLASS class; its name its first window's title, else its
// executable's name; hidden when every window of it is iconified
// (_NET_WM_STATE_HIDDEN); active when it owns _NET_ACTIVE_WINDOW. The program
// itself is always listed first, windows or not.
//
// Launches and terminations are the first window of a process appearing in
// the client list and its last one leaving it; activations follow
// _NET_ACTIVE_WINDOW; unhides a process whose windows come back from iconic.
// Each is told on a later turn of the main loop, once the window manager
// changed its properties; so is every switch of the desktop shown
// (_NET_CURRENT_DESKTOP) as activeSpaceDidChange. Hiding asks the window manager to iconify
// (WM_CHANGE_STATE), unhiding to take _NET_WM_STATE_HIDDEN off, terminating to
// close every window (_NET_CLOSE_WINDOW); force-terminating sends SIGKILL.
// Launching a desktop file runs its Exec line; both it and startExecutable
// start the program detached (it outlives this one). URL-scheme handlers are
// the desktop files registered for "x-scheme-handler/<scheme>" in the
// mimeinfo.cache files of the XDG data folders. The session's feeds (user
// switch, wake, unlock) are told by QtSessionEvents.
//
// The window list is the X server's own tree of top-level windows, front to
// back, never the window manager's lists: each child of the root window
// judged by the client inside it (the window with WM_STATE in a manager's
// frame), else by itself (a window that bypasses the manager, one shown while
// no manager runs, the manager's own). A window's owner is the process of the
// client that made it, as the X Resource extension tells it; 0 when neither it
// nor (without the extension) _NET_WM_PID says. A window of another program
// is above the others (kWindowAboveOthersLayer) when it stands in front of the
// backmost window of this program that shows, or when it is override-redirect
// and shows on the screen, has _NET_WM_STATE_ABOVE, or is a dock or
// notification; every other is at 0. Its kind comes from its window type; a
// window of the window manager's process with no client inside is the
// manager's own. windowsDidChange is told on the next turn when a top-level
// is shown, moved, restacked or handed back to the root window, as a
// connection of the workspace's own hears it on a thread of its own; a
// top-level shown is told sooner where the toolkit handles an X event
// before that turn (before that event). On that
// thread the shown-window guard judges each override-redirect window as it
// is mapped (its client's process from the X Resource extension; not where
// the server lacks it; its kind from its window type, the window manager's
// own for one of the manager's process as the last list knew it) and unmaps
// it there.
//
// The window manager is the WM_S0 selection's owner, else the window that
// _NET_SUPPORTING_WM_CHECK names when it names itself; its end (those windows
// destroyed) and another manager taking over (the MANAGER announcement, the
// check property, or a change found at any look at the window list) are told
// by windowManagerDidChange on a later turn.
//
// Taking a window off the screen unmaps it (the window manager then lets a
// managed one go); a window taken off before that shows again has its
// client's connection closed (XKillClient: every window of that client goes,
// and the program loses its display). A service's window is only ever
// unmapped (takeServiceWindowOffScreen). Never one of the program's own.
//
// Whether the display answers is watched on an X connection of its own
// (X11DisplayAnswerWatch): a round trip four times a second that waits more
// than 2 seconds (another client holds the server) is told by displayWasHeld
// once the server answers again.
//
// Without an X11 connection (an offscreen run) only the program is listed.
//
// Its parts, each in a file of its own: X11Applications (the client list's
// applications), X11OtherWindows (the window list and the judging of other
// programs' windows: the shown-window guard, taking them off the screen),
// X11DisplayWatch (what the display runs beside the program: the window
// manager) and X11StructureWatch (the thread that hears the session's
// top-levels), X11DisplayAnswerWatch (whether the display answers). The
// program's own windows are held by the window system (X11WindowKeeper).
//
// Threads: main thread only; the shown-window guard runs on the thread that
// hears the X server's structure events. Lifetime: borrows the runtime;
// needs the DesktopApplication.
class X11Workspace final : public Workspace {
public:
    X11Workspace(Runtime& runtime, RunningApplication currentApplication);
    ~X11Workspace() override;
    X11Workspace(const X11Workspace&) = delete;
    X11Workspace& operator=(const X11Workspace&) = delete;

    std::vector<RunningApplication> runningApplications() const override;
    std::optional<RunningApplication> runningApplication(int32_t processIdentifier) const override;
    RunningApplication currentApplication() const override;
    void hideOtherApplications() override;
    bool unhide(int32_t processIdentifier) override;
    bool terminate(int32_t processIdentifier) override;
    bool forceTerminate(int32_t processIdentifier) override;
    void launchApplication(const std::string& bundlePath, std::function<void(const Error*)> completion) override;
    [[nodiscard]] bool startExecutable(
        const std::string& path, const std::vector<std::string>& arguments, Error* error) override;
    std::vector<std::string> applicationsForURLScheme(const std::string& scheme) const override;
    std::vector<WindowListEntry> windowList(WindowListOption option) const override;
    bool takeWindowOffScreen(uint32_t windowNumber) override;
    bool takeServiceWindowOffScreen(uint32_t windowNumber) override;
    void setShownWindowGuard(ShownWindowGuard takeOff) override;
    bool windowManagerRunning() const override;
    // Every client's process, from the X Resource extension.
    [[nodiscard]] std::optional<std::vector<int32_t>> displayClientProcesses(Error* error) const override;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}
