#pragma once

#include "platform/headless/HeadlessWorkspace.h"
#include "platform/headless/MainThreadPoster.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Application.h"

#include <string>
#include <vector>

namespace lorvane {

// The program as an application of the headless machine. Its activation is
// the workspace's: activateIgnoringOtherApps() makes it the workspace's
// active application, and another application's activation takes it away.
// The presentation options it asks for are in force while it is active.
//
// A test launches it with launch() (run() also runs the main loop), hands
// it files and links as the system would, and reads whether it terminated.
// Terminating ends the main loop only when run() runs it.
//
// Threads: main thread only. Lifetime: borrows the runtime and the
// workspace; the delegate as Application says.
class HeadlessApplication final : public Application {
public:
    HeadlessApplication(Runtime& runtime, HeadlessWorkspace& workspace);
    ~HeadlessApplication() override;

    // The machine's side -----------------------------------------------------------
    // Sends the launch events to the delegate: will finish, the files and
    // links handed over so far, did finish.
    void launch();
    // The system asks the program to open a file or links: held until the
    // launch, later delivered on the next turn of the main loop.
    void openFile(std::string fileName);
    void openURLs(std::vector<std::string> urls);
    bool isLaunched() const { return launched_; }
    bool hasTerminated() const { return terminated_; }

    // Application --------------------------------------------------------------------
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

private:
    void activationChanged(bool active);

    Runtime& runtime_;
    HeadlessWorkspace& workspace_;
    MainThreadPoster poster_;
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
