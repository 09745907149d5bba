#include "platform/desktop/DesktopMachine.h"

#include "platform/core/BuildInfo.h"
#include "platform/desktop/DesktopApplication.h"
#include "platform/desktop/DesktopMainEngine.h"
#include "platform/desktop/DesktopPageEngine.h"
#include "platform/desktop/DesktopResources.h"
#include "platform/desktop/QtApplication.h"
#include "platform/desktop/QtDisplays.h"
#include "platform/desktop/QtInput.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/desktop/QtPowerManagement.h"
#include "platform/desktop/QtSessionEvents.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/desktop/X11Workspace.h"
#include "platform/ui/WindowDialogService.h"

#include <QCoreApplication>

#include <unistd.h>

namespace lorvane {

namespace {

RunningApplication thisProgram()
{
    RunningApplication program;
    program.processIdentifier = static_cast<int32_t>(::getpid());
    program.bundleIdentifier = buildinfo::kBundleIdentifier;
    program.localizedName = buildinfo::kBundleName;
    program.executablePath = QCoreApplication::applicationFilePath().toStdString();
    program.bundlePath = QCoreApplication::applicationDirPath().toStdString();
    return program;
}

}

struct DesktopMachine::Services {
    explicit Services(Runtime& runtime)
        : runtime(runtime)
        , windowSystem(displays, runtime)
        , dialogs(windowSystem)
        , application(runtime, windowSystem)
        , workspace(runtime, thisProgram())
        , sessionEvents(workspace, runtime)
        , resources(DesktopResources::defaultFolder())
        , mainEngine([this](WindowHandle handle) { return windowSystem.contentWidget(handle); })
        , pageEngine([this](WindowHandle handle) { return windowSystem.contentWidget(handle); })
    {
        windowSystem.setResources(&resources);
    }

    ~Services() { windowSystem.setResources(nullptr); }

    Runtime& runtime;
    QtDisplays displays;
    QtWindowSystem windowSystem;
    WindowDialogService dialogs;
    QtApplication application;
    X11Workspace workspace;
    QtSessionEvents sessionEvents;
    QtPasteboard pasteboard;
    QtInput input;
    QtPowerManagement powerManagement;
    DesktopResources resources;
    DesktopMainEngine mainEngine;
    DesktopPageEngine pageEngine;
};

DesktopMachine::DesktopMachine(DesktopApplication& application)
    : services_(std::make_unique<Services>(application.runtime()))
{
}

DesktopMachine::~DesktopMachine() = default;

Platform DesktopMachine::platform()
{
    Services& s = *services_;
    return Platform { s.runtime, s.displays, s.windowSystem, s.dialogs, s.application, s.workspace, s.pasteboard,
        s.input, s.powerManagement, s.resources };
}

WebPlatform DesktopMachine::webPlatform() { return { services_->mainEngine, services_->pageEngine }; }
QtApplication& DesktopMachine::application() { return services_->application; }
QtWindowSystem& DesktopMachine::windowSystem() { return services_->windowSystem; }
DesktopMainEngine& DesktopMachine::mainEngine() { return services_->mainEngine; }
DesktopPageEngine& DesktopMachine::pageEngine() { return services_->pageEngine; }

bool DesktopMachine::engineSandboxMustBeOff() { return ::geteuid() == 0; }

}
