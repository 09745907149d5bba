#pragma once

#include "platform/core/Error.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Feed.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// An application running in the user's session, as it was when asked.
struct RunningApplication {
    int32_t processIdentifier = 0;
    std::string bundleIdentifier; // empty: none
    std::string localizedName;
    std::string bundlePath; // empty: not an application bundle
    std::string executablePath;
    bool hidden = false;
    bool active = false;
    bool ownsMenuBar = false;

    bool operator==(const RunningApplication&) const = default;
};

// The level a desktop without window levels (X11) gives a window that stays
// above the others: one level above the highest the window watcher accepts.
inline constexpr int kWindowAboveOthersLayer = 26;

// What a window says it is, where that matters for who may show it over the
// exam: a session service keeps its panels, notifications and menus there.
enum class WindowKind {
    Ordinary,
    Panel, // a dock or panel
    Notification,
    Menu, // a menu, tooltip or list of choices
    WindowManager, // drawn by the window manager itself (no client inside)
};

// A window of any program in the session's window list.
struct WindowListEntry {
    // 0: no process of this machine can be found for it.
    int32_t ownerProcessIdentifier = 0;
    std::string ownerName;
    std::string name;
    // The window level. A desktop on X11 reports kWindowAboveOthersLayer for
    // a window of another program that stands above a window of this program
    // in the X server's stack, and for one that stays above the others
    // (override-redirect and showing on a screen; _NET_WM_STATE_ABOVE; a
    // dock or notification the window manager keeps on top), whatever kind
    // of window it is, and 0 for every other window.
    int layer = 0;
    bool onScreen = false;
    // The window's number in the session, for takeWindowOffScreen().
    uint32_t number = 0;
    WindowKind kind = WindowKind::Ordinary;

    bool operator==(const WindowListEntry&) const = default;
};

enum class WindowListOption { All, OnScreenOnly };

// The other applications of the user's session and the session itself, as
// the window system sees them. (Processes as the kernel sees them, and
// ending them with a signal, belong to the system's side.)
//
// Threads: main thread only (the shown-window guard aside). The feeds tell
// on a later turn of the main loop; launchApplication's completion runs on
// the main thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    // In launch order; the program itself among them.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    virtual std::optional<RunningApplication> runningApplication(int32_t processIdentifier) const = 0;
    virtual RunningApplication currentApplication() const = 0;

    virtual void hideOtherApplications() = 0;
    // False when no such application runs.
    virtual bool unhide(int32_t processIdentifier) = 0;
    // Asks the application to quit (it may refuse or ask its user); false
    // when no such application runs.
    virtual bool terminate(int32_t processIdentifier) = 0;
    // Ends the application at once; false when that failed.
    virtual bool forceTerminate(int32_t processIdentifier) = 0;
    // Launches the application bundle; the completion tells the outcome.
    virtual void launchApplication(const std::string& bundlePath, std::function<void(const Error*)> completion) = 0;
    // Starts an executable with the arguments, not waiting for it.
    [[nodiscard]] virtual bool startExecutable(
        const std::string& path, const std::vector<std::string>& arguments, Error* error)
        = 0;
    // The bundle identifiers of the applications that open URLs of the scheme.
    virtual std::vector<std::string> applicationsForURLScheme(const std::string& scheme) const = 0;
    // The windows of every program, front to back.
    virtual std::vector<WindowListEntry> windowList(WindowListOption option) const = 0;
    // Takes a window of another program off the screen (one whose program
    // cannot be ended); false when there is no such window or the window
    // system refused. Its program may show it again.
    virtual bool takeWindowOffScreen(uint32_t windowNumber) = 0;
    // The same for a window of a service of the session, which is never
    // ended: however often it shows the window again, it is only taken off
    // again (X11: unmapped, its client's connection never closed).
    virtual bool takeServiceWindowOffScreen(uint32_t windowNumber) = 0;
    // Takes a window of another program that stays above every other (X11:
    // an override-redirect window) off the screen as soon as the window
    // system shows it on a screen, where `takeOff` says so for the window's
    // process, before windowsDidChange is told: however busy the main thread
    // is, such a window barely shows. The next windowList() lists each window
    // taken so (while it exists) once, in front, as the window on the screen
    // above the others it was, for the watcher to judge like any other.
    // `takeOff` is asked with the window's kind (WindowManager for one of
    // the window manager's process). It may run on a thread of the
    // workspace's own, never after it was replaced (nullptr: no window is
    // taken off so).
    using ShownWindowGuard = std::function<bool(int32_t processIdentifier, WindowKind kind)>;
    virtual void setShownWindowGuard(ShownWindowGuard takeOff) = 0;
    // Whether a window manager runs in the session (X11: the WM_S0 selection
    // has an owner, or _NET_SUPPORTING_WM_CHECK names a live window).
    virtual bool windowManagerRunning() const = 0;
    // The processes of the programs connected to the display (the window
    // system's clients), as the window system itself knows them, not as a
    // program names itself; nullopt with the error where it cannot tell.
    [[nodiscard]] virtual std::optional<std::vector<int32_t>> displayClientProcesses(Error* error) const = 0;

    Feed<RunningApplication>& didLaunchApplication() { return didLaunchApplication_; }
    Feed<RunningApplication>& didTerminateApplication() { return didTerminateApplication_; }
    Feed<RunningApplication>& didActivateApplication() { return didActivateApplication_; }
    Feed<RunningApplication>& didUnhideApplication() { return didUnhideApplication_; }
    // The user session was switched away from (another user, the login
    // window) and back.
    Feed<>& sessionDidResignActive() { return sessionDidResignActive_; }
    Feed<>& sessionDidBecomeActive() { return sessionDidBecomeActive_; }
    Feed<>& didWake() { return didWake_; }
    Feed<>& screensDidWake() { return screensDidWake_; }
    Feed<>& screenIsUnlocked() { return screenIsUnlocked_; }
    Feed<>& activeSpaceDidChange() { return activeSpaceDidChange_; }
    // A window of the session was shown, moved or restacked (any program's).
    Feed<>& windowsDidChange() { return windowsDidChange_; }
    // The window manager went, or another took over.
    Feed<>& windowManagerDidChange() { return windowManagerDidChange_; }
    // The display did not answer this program for longer than the
    // workspace's bound (another client held the X server, which then served
    // that client alone) and answers again: told with how long it did not
    // answer, measured on the monotonic clock.
    Feed<Duration>& displayWasHeld() { return displayWasHeld_; }

private:
    Feed<RunningApplication> didLaunchApplication_;
    Feed<RunningApplication> didTerminateApplication_;
    Feed<RunningApplication> didActivateApplication_;
    Feed<RunningApplication> didUnhideApplication_;
    Feed<> sessionDidResignActive_;
    Feed<> sessionDidBecomeActive_;
    Feed<> didWake_;
    Feed<> screensDidWake_;
    Feed<> screenIsUnlocked_;
    Feed<> activeSpaceDidChange_;
    Feed<> windowsDidChange_;
    Feed<> windowManagerDidChange_;
    Feed<Duration> displayWasHeld_;
};

}
