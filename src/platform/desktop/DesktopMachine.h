#pragma once

#include "platform/ui/Platform.h"
#include "platform/web/WebPlatform.h"

#include <memory>

namespace lorvane {

class DesktopApplication;
class DesktopMainEngine;
class DesktopPageEngine;
class QtApplication;
class QtWindowSystem;

// Every window-system service of the X11 desktop wired together, and both
// browser engines, whose views go into the content widgets of the window
// system's windows: what the program runs on when a display is reachable.
//
// Threads: main thread only. Lifetime: made after the DesktopApplication and
// gone before it; the main engine is shut down before the machine goes.
class DesktopMachine {
public:
    explicit DesktopMachine(DesktopApplication& application);
    ~DesktopMachine();
    DesktopMachine(const DesktopMachine&) = delete;
    DesktopMachine& operator=(const DesktopMachine&) = delete;

    // The Platform on this machine; its system's half is System::shared() at the call.
    Platform platform();
    WebPlatform webPlatform();
    QtApplication& application();
    QtWindowSystem& windowSystem();
    DesktopMainEngine& mainEngine();
    DesktopPageEngine& pageEngine();

    // Whether the engine must run without its sandbox: Chromium refuses to
    // start as root with it.
    static bool engineSandboxMustBeOff();

    struct Services;

private:
    std::unique_ptr<Services> services_;
};

}
