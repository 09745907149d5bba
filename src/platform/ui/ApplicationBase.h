#pragma once

#include "platform/runtime/Runtime.h"
#include "platform/ui/Application.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lorvane {

// The life cycle every Application shares, whatever window system it runs
// on:
// - launch() (run() calls it first) sends the launch events: will finish,
//   the files and links handed over so far, did finish.
// - Files and links the system hands over (openFile, openURLs) are held
//   until the launch, later delivered on the next turn of the main loop
//   (none once the program terminated).
// - run() runs the runtime's main loop until terminate() ends it;
//   terminate() asks the delegate's gate first.
// - The presentation options asked for are in force while the program is
//   active, except those the platform cannot put in force.
// A platform adds what being active means (isActive,
// activateIgnoringOtherApps) and tells activationChanged() when it changes.
//
// Threads: main thread only. Lifetime: borrows the runtime; the delegate as
// Application says. Tasks still waiting when the application goes are
// skipped.
class ApplicationBase : public Application {
public:
    ~ApplicationBase() override;
    ApplicationBase(const ApplicationBase&) = delete;
    ApplicationBase& operator=(const ApplicationBase&) = delete;

    // The system's side.
    void launch();
    void openFile(std::string fileName) override;
    void openURLs(std::vector<std::string> urls);
    bool isLaunched() const { return launched_; }
    bool hasTerminated() const { return terminated_; }
    // The program starts anew in the same machine (a test's next run after
    // a kill or a quit): not launched, not terminated.
    void relaunchableForTesting() { launched_ = running_ = terminating_ = terminated_ = false; }

    void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
    void run() override;
    void terminate() override;
    uint64_t presentationOptions() const override { return presentationOptions_; }
    void setPresentationOptions(uint64_t options) override;
    uint64_t currentSystemPresentationOptions() const override;
    bool isMenuBarVisible() const override;
    void setMenuBarVisible(bool visible) override { menuBarVisible_ = visible; }

protected:
    // `unsupportedOptions`: the presentation options the platform cannot
    // put in force; they are never counted among those in force.
    ApplicationBase(Runtime& runtime, uint64_t unsupportedOptions);

    // Runs `task` on a later turn of the main loop, unless the application
    // is gone by then.
    void post(Task task);
    // The program became active or stopped being so: tells didBecomeActive
    // or didResignActive, and the options in force changed when any apply.
    void activationChanged(bool active);

private:
    Runtime& runtime_;
    const uint64_t unsupportedOptions_;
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
