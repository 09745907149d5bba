#pragma once

#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessDisplays.h"
#include "platform/headless/HeadlessInput.h"
#include "platform/headless/HeadlessMainEngine.h"
#include "platform/headless/HeadlessOperator.h"
#include "platform/headless/HeadlessPageEngine.h"
#include "platform/headless/HeadlessPasteboard.h"
#include "platform/headless/HeadlessPowerManagement.h"
#include "platform/headless/HeadlessResources.h"
#include "platform/headless/HeadlessWeb.h"
#include "platform/headless/HeadlessWindowSystem.h"
#include "platform/headless/HeadlessWorkspace.h"
#include "platform/ui/Platform.h"
#include "platform/ui/WindowDialogService.h"
#include "platform/web/WebPlatform.h"

#include <functional>
#include <string>

namespace lorvane {

// One simulated desktop with every window-system service wired together, and
// its operator: what the application core runs on in tests and without a
// display.
//
// Its browser engines load from one simulated network (web()): the main
// page's engine and the engine of the other windows' pages.
//
// It starts with one built-in display of 1440 x 900 points ("Color LCD",
// vendor 1552) with a menu bar of 24 points, and the program running alone
// and active (HeadlessWorkspace::defaultCurrentApplication()).
//
// Problems the machine finds (a modal run or menu nobody answers, an answer
// for another dialog) go to one failure handler; the default stops the
// process, tests install one that records a failure:
//
//     ScopedVirtualRuntime runtime;
//     HeadlessMachine machine(*runtime);
//     machine.setFailureHandler([](const std::string& problem) { ADD_FAILURE() << problem; });
//     machine.theOperator().answerAlert(kAlertFirstButtonReturn, "Quit Lorvane");
//
// Threads: main thread only. Lifetime: borrows the runtime; windows made by
// its window system and pages made by its page engine must go before it.
class HeadlessMachine {
public:
    explicit HeadlessMachine(Runtime& runtime);
    ~HeadlessMachine();
    HeadlessMachine(const HeadlessMachine&) = delete;
    HeadlessMachine& operator=(const HeadlessMachine&) = delete;

    void setFailureHandler(std::function<void(const std::string& problem)> handler);

    Runtime& runtime() { return runtime_; }
    HeadlessDisplays& displays() { return displays_; }
    HeadlessWindowSystem& windowSystem() { return windowSystem_; }
    WindowDialogService& dialogs() { return dialogs_; }
    HeadlessWorkspace& workspace() { return workspace_; }
    HeadlessApplication& application() { return application_; }
    HeadlessPasteboard& pasteboard() { return pasteboard_; }
    HeadlessInput& input() { return input_; }
    HeadlessPowerManagement& powerManagement() { return powerManagement_; }
    HeadlessResources& resources() { return resources_; }
    HeadlessOperator& theOperator() { return operator_; }
    HeadlessWeb& web() { return web_; }
    HeadlessMainEngine& mainEngine() { return mainEngine_; }
    HeadlessPageEngine& pageEngine() { return pageEngine_; }

    // The Platform on this machine; its system's half is System::shared()
    // at the call (a ScopedHeadlessSystem installed before it).
    Platform platform();
    // The browser engines.
    WebPlatform webPlatform() { return { mainEngine_, pageEngine_ }; }

private:
    Runtime& runtime_;
    std::function<void(const std::string&)> failureHandler_;
    HeadlessDisplays displays_;
    HeadlessWindowSystem windowSystem_;
    WindowDialogService dialogs_;
    HeadlessWorkspace workspace_;
    HeadlessApplication application_;
    HeadlessPasteboard pasteboard_;
    HeadlessInput input_;
    HeadlessPowerManagement powerManagement_;
    HeadlessResources resources_;
    HeadlessOperator operator_;
    HeadlessWeb web_;
    HeadlessMainEngine mainEngine_;
    HeadlessPageEngine pageEngine_;
};

}
