#pragma once

#include "platform/headless/MainThreadPoster.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Workspace.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lorvane {

// The applications of the headless machine's session, the program among
// them, which a test launches, activates, hides and quits; the session's
// window list; and the session events (user switch, screen unlock, Space
// change, wake).
//
// Activation: one application is active at a time. When the active one is
// hidden or quits, the program becomes active. The program's own activation
// changes are told to the selfActivation observer (the HeadlessApplication).
//
// Threads: main thread only. Lifetime: borrows the runtime.
class HeadlessWorkspace final : public Workspace {
public:
    // The program itself: process identifier 100, its bundle identifier and
    // name, active.
    static RunningApplication defaultCurrentApplication();

    HeadlessWorkspace(Runtime& runtime, RunningApplication currentApplication);

    // The machine's side -----------------------------------------------------------
    // Starts an application (a process identifier is chosen when it has
    // none) and tells didLaunchApplication; returns it as it runs.
    RunningApplication launch(RunningApplication application);
    // The application ends by itself (its windows go with it).
    void quit(int32_t processIdentifier);
    // The user brings the application to the front.
    void activate(int32_t processIdentifier);
    void hide(int32_t processIdentifier);
    // The application answers terminate() by staying (its user cancelled).
    void setRefusesToQuit(int32_t processIdentifier, bool refuses);
    // forceTerminate() fails for the application (another user's).
    void setResistsForceTermination(int32_t processIdentifier, bool resists);
    // What launchApplication() finds at a bundle path.
    void installApplication(std::string bundlePath, RunningApplication application);
    // What startExecutable() can start.
    void installExecutable(std::string path);
    const std::vector<std::pair<std::string, std::vector<std::string>>>& startedExecutables() const
    {
        return startedExecutables_;
    }
    void setApplicationsForURLScheme(std::string scheme, std::vector<std::string> bundleIdentifiers);
    // A window of another program in the window list: of an application, of
    // a plain process, or (owner 0) of no process that can be found. Given a
    // number of its own when it has none; returns the number. Tells
    // windowsDidChange.
    uint32_t addWindow(WindowListEntry window);
    // The window manager ends, or one starts; tells windowManagerDidChange.
    void setWindowManagerRunning(bool running);
    // What displayClientProcesses() answers: the pids, or (nullopt) that the
    // display cannot tell. At first no client but the program itself.
    void setDisplayClientProcesses(std::optional<std::vector<int32_t>> pids) { displayClients_ = std::move(pids); }
    // Another client held the display for `held`, which answers again now;
    // tells displayWasHeld.
    void holdDisplay(Duration held) { tell(displayWasHeld(), held); }
    // The windows takeWindowOffScreen() took off, in order.
    const std::vector<uint32_t>& windowsTakenOffScreen() const { return windowsTakenOffScreen_; }
    // The windows takeServiceWindowOffScreen() took off, in order.
    const std::vector<uint32_t>& serviceWindowsTakenOffScreen() const { return serviceWindowsTakenOffScreen_; }
    // The windows the shown-window guard took off as they were added, in order.
    const std::vector<uint32_t>& windowsGuardTookOff() const { return windowsGuardTookOff_; }
    // The program's own windows, front to back, for the window list.
    void setOwnWindows(std::function<std::vector<WindowListEntry>(WindowListOption)> ownWindows)
    {
        ownWindows_ = std::move(ownWindows);
    }
    void setSelfActivationObserver(std::function<void(bool active)> observer) { selfActivation_ = std::move(observer); }
    void switchSessionAway() { tell(sessionDidResignActive()); }
    void switchSessionBack() { tell(sessionDidBecomeActive()); }
    void unlockScreen() { tell(screenIsUnlocked()); }
    void switchSpace() { tell(activeSpaceDidChange()); }
    // The machine woke up (tells didWake, then screensDidWake).
    void wake();
    int32_t activeProcessIdentifier() const { return activeProcessIdentifier_; }
    void activateCurrentApplication() { activate(currentProcessIdentifier_); }

    // Workspace ----------------------------------------------------------------------
    std::vector<RunningApplication> runningApplications() const override;
    std::optional<RunningApplication> runningApplication(int32_t processIdentifier) const override;
    RunningApplication currentApplication() const override;
    [[nodiscard]] std::optional<std::vector<int32_t>> displayClientProcesses(Error* error) const override;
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
    // Runs on the main thread, as addWindow() shows a window, with the kind
    // the window was added with.
    void setShownWindowGuard(ShownWindowGuard takeOff) override { shownWindowGuard_ = std::move(takeOff); }
    bool windowManagerRunning() const override { return windowManagerRunning_; }

private:
    // Takes the window off and records it in `takenOff`.
    bool takeOffScreen(uint32_t windowNumber, std::vector<uint32_t>& takenOff);
    RunningApplication* find(int32_t processIdentifier);
    const RunningApplication* find(int32_t processIdentifier) const;
    RunningApplication withState(const RunningApplication& application) const;
    void end(int32_t processIdentifier);
    void setActive(int32_t processIdentifier);
    template <class... Args> void tell(Feed<Args...>& feed, Args... args)
    {
        poster_.post([&feed, args...] { feed.notify(args...); });
    }

    MainThreadPoster poster_;
    std::vector<RunningApplication> applications_; // in launch order
    int32_t currentProcessIdentifier_;
    int32_t activeProcessIdentifier_;
    int32_t nextProcessIdentifier_ = 500;
    std::set<int32_t> refusingToQuit_;
    std::set<int32_t> resistingForceTermination_;
    std::map<std::string, RunningApplication> installedApplications_;
    std::set<std::string> installedExecutables_;
    std::vector<std::pair<std::string, std::vector<std::string>>> startedExecutables_;
    std::map<std::string, std::vector<std::string>> schemeHandlers_;
    std::vector<WindowListEntry> foreignWindows_;
    std::vector<uint32_t> windowsTakenOffScreen_;
    std::vector<uint32_t> serviceWindowsTakenOffScreen_;
    std::vector<uint32_t> windowsGuardTookOff_;
    ShownWindowGuard shownWindowGuard_;
    mutable std::vector<WindowListEntry> guardedWindows_; // not yet listed
    uint32_t nextWindowNumber_ = 1;
    bool windowManagerRunning_ = true;
    std::function<std::vector<WindowListEntry>(WindowListOption)> ownWindows_;
    std::function<void(bool)> selfActivation_;
    std::optional<std::vector<int32_t>> displayClients_ = std::vector<int32_t> {};
};

}
