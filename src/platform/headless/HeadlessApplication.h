#pragma once

#include "platform/headless/HeadlessWorkspace.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/ApplicationBase.h"


namespace lorvane {

// The program as an application of the headless machine. Its activation is
// the workspace's: activateIgnoringOtherApps() makes it the workspace's
// active application, and another application's activation takes it away.
// The presentation options it asks for are in force while it is active.
//
// The life cycle is ApplicationBase's: a test launches it with launch()
// (run() also runs the main loop), hands it files and links as the system
// would, and reads whether it terminated. Terminating ends the main loop
// only when run() runs it.
//
// Threads: main thread only. Lifetime: borrows the runtime and the
// workspace; the delegate as Application says.
class HeadlessApplication final : public ApplicationBase {
public:
    HeadlessApplication(Runtime& runtime, HeadlessWorkspace& workspace);
    ~HeadlessApplication() override;

    void activateIgnoringOtherApps() override;
    bool isActive() const override;

private:
    HeadlessWorkspace& workspace_;
};

}
