#pragma once

#include "platform/runtime/Runtime.h"
#include "platform/ui/Application.h"

#include <memory>
#include <string>
#include <vector>

namespace lorvane {

class QtWindowSystem;

// The program as an application of the X11 desktop, on the QApplication of
// the DesktopApplication.
//
// - run() sends the launch events (will finish, the files and links handed
//   over so far, did finish) and runs the runtime's main loop, which is Qt's,
//   until terminate() ends it.
// - Files and links the system hands over (the command line, a later start
//   through the single-instance hand-off) are held until the launch and later
//   delivered on the next turn of the main loop.
// - Active means that one of the program's windows has the input focus (Qt's
//   application state); activateIgnoringOtherApps() raises the program's
//   visible windows and activates the front one.
// - Presentation options: X11 has neither a dock nor a menu bar to hide, and
//   nothing a program asks for switches off process switching, force-quit or
//   the session's log-out. Those three answer "unsupported" (logged once) and
//   are never counted among the options in force.
//
// Threads: main thread only. Lifetime: borrows the runtime and the window
// system; the DesktopApplication must outlive it; the delegate as
// Application says.
class QtApplication final : public Application {
public:
    // The options X11 cannot put in force.
    static constexpr uint64_t kUnsupportedPresentationOptions
        = kPresentationDisableProcessSwitching | kPresentationDisableForceQuit | kPresentationDisableSessionTermination;

    QtApplication(Runtime& runtime, QtWindowSystem& windowSystem);
    ~QtApplication() override;
    QtApplication(const QtApplication&) = delete;
    QtApplication& operator=(const QtApplication&) = delete;

    // The system's side: a file or links to open.
    void openFile(std::string fileName);
    void openURLs(std::vector<std::string> urls);
    bool isLaunched() const { return launched_; }
    bool hasTerminated() const { return terminated_; }

    void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
    void run() override;
    void terminate() override;
    void activateIgnoringOtherApps() override;
    bool isActive() const override;
    uint64_t presentationOptions() const override { return presentationOptions_; }
    void setPresentationOptions(uint64_t options) override;
    uint64_t currentSystemPresentationOptions() const override;
    bool isMenuBarVisible() const override;
    void setMenuBarVisible(bool visible) override { menuBarVisible_ = visible; }

    class Impl;

private:
    void launch();
    void post(Task task);

    Runtime& runtime_;
    QtWindowSystem& windowSystem_;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ApplicationDelegate* delegate_ = nullptr;
    bool launched_ = false;
    bool running_ = false;
    bool terminating_ = false;
    bool terminated_ = false;
    std::vector<std::string> pendingFiles_;
    std::vector<std::vector<std::string>> pendingURLs_;
    uint64_t presentationOptions_ = 0;
    bool menuBarVisible_ = true;
};

}
