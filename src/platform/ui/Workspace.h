#pragma once

#include "platform/core/Error.h"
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

// A window of any program in the session's window list.
struct WindowListEntry {
    int32_t ownerProcessIdentifier = 0;
    std::string ownerName;
    std::string name;
    // The window level. A desktop on X11 reports 26 for a window of another
    // program that stays above the others (override-redirect, or
    // _NET_WM_STATE_ABOVE) unless it is a panel, dock, desktop,
    // notification, tooltip or menu window, and 0 for every other window.
    int layer = 0;
    bool onScreen = false;

    bool operator==(const WindowListEntry&) const = default;
};

enum class WindowListOption { All, OnScreenOnly };

// The other applications of the user's session and the session itself, as
// the window system sees them. (Processes as the kernel sees them, and
// ending them with a signal, belong to the system's side.)
//
// Threads: main thread only. The feeds tell on a later turn of the main
// loop; launchApplication's completion runs on the main thread.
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
};

}
