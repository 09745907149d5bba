#pragma once

#include "platform/system/System.h"

namespace lorvane {

class Application;
class DialogService;
class Displays;
class Input;
class Pasteboard;
class PowerManagement;
class Resources;
class Runtime;
class WindowSystem;
class Workspace;

// Everything the program asks of the machine, handed by reference to the
// application controller and on from there: the runtime, the window
// system's half (this folder), and the system's half (processes, system
// facts, power sources, devices, network interfaces, code signing,
// assessment mode: platform/system). The process entry fills it with the
// desktop's implementations, a test with a HeadlessMachine's
// (platform/headless).
//
// Lifetime: borrows every piece; they outlive whoever holds the Platform.
struct Platform {
    Runtime& runtime;
    Displays& displays;
    WindowSystem& windowSystem;
    DialogService& dialogs;
    Application& application;
    Workspace& workspace;
    Pasteboard& pasteboard;
    Input& input;
    PowerManagement& powerManagement;
    Resources& resources;
    // The system's half: the one installed as System::shared() when the
    // Platform is made, which code that holds no Platform (monitoring's
    // guards) reaches directly. A test installs its HeadlessSystem
    // (ScopedHeadlessSystem) before making the Platform, so both are one.
    System& system = System::shared();
};

}
