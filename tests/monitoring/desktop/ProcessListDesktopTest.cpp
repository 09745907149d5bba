// The running-processes window on the desktop (Xvfb, openbox, Qt): fifteen
// processes that could not be ended are all reached, with the wheel and with
// the keys, as the widget itself shows; screenshots kept as artefacts.

#include "monitoring/ProcessListViewController.h"

#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/QtDisplays.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/desktop/TableScrolling.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WindowDialogService.h"
#include "settings/headless/HeadlessApplicationController.h"
#include "settings/headless/HeadlessBrowserServices.h"
#include "settings/headless/HeadlessPreferencesWindowServices.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

TEST(ProcessListDesktopTest, FifteenProcessesAreAllReached)
{
    Runtime& runtime = desktop_testing::application().runtime();
    QtDisplays displays;
    QtWindowSystem windows(displays, runtime);
    WindowDialogService dialogs(windows);
    HeadlessBrowserServices browser;
    HeadlessPreferencesWindowServices preferences;
    HeadlessApplicationController alerts(dialogs, browser, preferences);

    ProcessListViewControllerDelegate delegate;
    // None of them ends.
    delegate.checkProcessesRunning = [](Value::Array listed) { return listed; };
    delegate.closeWithCallback = [] { };
    delegate.closeProcessListWindow = [] { };
    delegate.quitQVTOrSession = [] { };
    delegate.quitSession = [] { return false; };
    delegate.alerts = &alerts;
    delegate.windowSystem = &windows;
    ProcessListViewController controller(runtime, delegate, false);
    Value::Array records;
    for (int i = 0; i < 15; ++i) {
        records.push_back(Value(Value::Dictionary {
            { "PID", Value(int64_t { ::getpid() }) }, { "name", Value("helper-" + std::to_string(i)) } }));
    }
    controller.setRunningProcesses(std::move(records));
    ASSERT_TRUE(controller.viewDidLoad());
    Window* window = controller.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(desktop_testing::waitFor(runtime, [&] { return window->isVisible() && windows.nativeWindowId(*window) != 0; }, 20s));
    const std::string id = desktop_testing::hexId(windows.nativeWindowId(*window));
    (void)desktop_testing::runWhileLooping(
        runtime, "timeout 20 sh -c 'until xwininfo -id " + id + " | grep -q IsViewable; do sleep 0.1; done'", 30s);
    TableView* table = controller.processTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->numberOfRows(), 15u);
    desktop_testing::TableScrolling(runtime, windows, *window, *table).reachesItsLastRowWithTheWheelAndTheKeys(
        "running-processes");
    EXPECT_EQ(table->rows()[14][0].text, "helper-14");
    controller.closeWindow();
}

}
}
