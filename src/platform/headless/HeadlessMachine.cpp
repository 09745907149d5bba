#include "platform/headless/HeadlessMachine.h"

#include "platform/core/Assert.h"

#include <cstdio>
#include <utility>

namespace lorvane {

HeadlessMachine::HeadlessMachine(Runtime& runtime)
    : runtime_(runtime)
    , failureHandler_([](const std::string& problem) {
        std::fprintf(stderr, "HeadlessMachine: %s\n", problem.c_str());
        LORVANE_ASSERT(!"the program showed what nobody answers");
    })
    , displays_(runtime)
    , windowSystem_(runtime, displays_)
    , dialogs_(windowSystem_)
    , workspace_(runtime, HeadlessWorkspace::defaultCurrentApplication())
    , application_(runtime, workspace_)
    , input_(windowSystem_, application_, workspace_)
    , powerManagement_(workspace_)
    , operator_(windowSystem_, input_, application_, runtime)
    , mainEngine_(runtime, web_)
    , pageEngine_(runtime, web_, pasteboard_)
{
    auto report = [this](const std::string& problem) { failureHandler_(problem); };
    windowSystem_.setFailureHandler(report);
    operator_.setFailureHandler(report);
    pageEngine_.setFailureHandler(report);
    displays_.setMenuBarVisibility([this] { return application_.isMenuBarVisible(); });
    (void)displays_.connectDisplay({ { 1440, 900 }, true, 1552, "Color LCD" });
    workspace_.setOwnWindows([this](WindowListOption option) {
        std::vector<WindowListEntry> entries;
        const RunningApplication self = workspace_.currentApplication();
        std::vector<Window*> windows = windowSystem_.orderedWindows();
        if (option == WindowListOption::All) {
            for (Window* window : windowSystem_.allWindows()) {
                if (!window->isVisible() && !window->isClosed())
                    windows.push_back(window);
            }
        }
        for (Window* window : windows) {
            entries.push_back(
                { self.processIdentifier, self.localizedName, window->title(), window->level(), window->isVisible() });
        }
        return entries;
    });
}

HeadlessMachine::~HeadlessMachine()
{
    workspace_.setOwnWindows(nullptr);
    displays_.setMenuBarVisibility(nullptr);
}

void HeadlessMachine::setFailureHandler(std::function<void(const std::string& problem)> handler)
{
    LORVANE_ASSERT(handler);
    failureHandler_ = std::move(handler);
}

Platform HeadlessMachine::platform()
{
    return { runtime_, displays_, windowSystem_, dialogs_, application_, workspace_, pasteboard_, input_,
        powerManagement_, resources_ };
}

}
