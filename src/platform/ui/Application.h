#pragma once

#include "platform/ui/Feed.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lorvane {

// Presentation options: what the system shows and allows while the program
// is the active application, a set of these bits.
inline constexpr uint64_t kPresentationAutoHideDock = 1 << 0;
inline constexpr uint64_t kPresentationHideDock = 1 << 1;
inline constexpr uint64_t kPresentationAutoHideMenuBar = 1 << 2;
inline constexpr uint64_t kPresentationHideMenuBar = 1 << 3;
inline constexpr uint64_t kPresentationDisableAppleMenu = 1 << 4;
inline constexpr uint64_t kPresentationDisableProcessSwitching = 1 << 5;
inline constexpr uint64_t kPresentationDisableForceQuit = 1 << 6;
inline constexpr uint64_t kPresentationDisableSessionTermination = 1 << 7;
inline constexpr uint64_t kPresentationDisableHideApplication = 1 << 8;

enum class TerminateReply { Now, Cancel };

// What the application asks of the program (the application controller).
//
// Threads: main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;

    // Launching: will finish, then the files and links the system handed
    // over at start, then did finish; then the main loop runs.
    virtual void applicationWillFinishLaunching() = 0;
    virtual void applicationDidFinishLaunching() = 0;
    // The system asks the program to open a file (a settings file), given as
    // the system names it; false when the program could not.
    virtual bool applicationOpenFile(const std::string& fileName) = 0;
    // The system hands over links of the program's own URL scheme.
    virtual void applicationOpenURLs(const std::vector<std::string>& urls) = 0;

    // The gate of every terminate request: Cancel keeps the program running.
    virtual TerminateReply applicationShouldTerminate() = 0;
    // The program ends after this returns.
    virtual void applicationWillTerminate() = 0;
};

// The program as an application of the desktop: launching, terminating,
// being the active application, and the presentation options that lock the
// desktop down while it is.
//
// Threads: main thread only. The feeds tell on a later turn of the main loop.
// Lifetime: the delegate is borrowed and must outlive the application or be
// replaced by null first.
class Application {
public:
    virtual ~Application() = default;

    virtual void setDelegate(ApplicationDelegate* delegate) = 0;
    // A file the system asks the program to open (from the desktop, or
    // dropped on one of its windows): the delegate's applicationOpenFile
    // gets it on a later turn of the main loop (held until the launch).
    virtual void openFile(std::string fileName) = 0;
    // Sends the launch events to the delegate and runs the main loop until
    // the program terminates.
    virtual void run() = 0;
    // Asks the delegate (applicationShouldTerminate); on Now tells it
    // applicationWillTerminate and ends the main loop. Without a delegate the
    // program terminates. A request while terminating is ignored. On a desktop
    // the process may end inside this call: callers do nothing after it.
    virtual void terminate() = 0;

    // Makes the program the active application, with all its windows in
    // front, even when another application is active.
    virtual void activateIgnoringOtherApps() = 0;
    virtual bool isActive() const = 0;

    // The options the program asks for while it is active.
    virtual uint64_t presentationOptions() const = 0;
    virtual void setPresentationOptions(uint64_t options) = 0;
    // The options in force now, whoever set them.
    virtual uint64_t currentSystemPresentationOptions() const = 0;

    // Whether the menu bar shows: the program's choice, unless the
    // presentation options in force hide it.
    virtual bool isMenuBarVisible() const = 0;
    virtual void setMenuBarVisible(bool visible) = 0;

    Feed<>& didBecomeActive() { return didBecomeActive_; }
    Feed<>& didResignActive() { return didResignActive_; }
    Feed<>& currentSystemPresentationOptionsChanged() { return currentSystemPresentationOptionsChanged_; }

private:
    Feed<> didBecomeActive_;
    Feed<> didResignActive_;
    Feed<> currentSystemPresentationOptionsChanged_;
};

}
