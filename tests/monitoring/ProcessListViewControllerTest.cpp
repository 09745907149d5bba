// The running-processes window of the conditional start, on the headless
// machine and the virtual runtime, shown through the monitoring seam.

#include "monitoring/ProcessListViewController.h"

#include "MonitoringTestSupport.h"
#include "monitoring/QVTMonitoringServices.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "settings/headless/HeadlessApplicationController.h"
#include "settings/headless/HeadlessBrowserServices.h"
#include "settings/headless/HeadlessPreferencesWindowServices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

class ProcessListViewControllerTest : public testing_support::MonitoringTest {
protected:
    void SetUp() override
    {
        MonitoringTest::SetUp();
        desktop_.setFailureHandler([](const std::string& problem) { ADD_FAILURE() << problem; });
    }
    void TearDown() override
    {
        EXPECT_EQ(desktop_.theOperator().unusedAnswers(), 0u);
        services_.closeProcessListWindow();
        runtime().runUntilIdle();
        MonitoringTest::TearDown();
    }

    // The delegate as the application controller fills it; every call counted.
    MonitoringServices::ProcessListWindowDelegate delegate()
    {
        MonitoringServices::ProcessListWindowDelegate delegate;
        delegate.checkProcessesRunning = [this](Value::Array listed) {
            ++checks_;
            std::erase_if(listed, [this](const Value& process) {
                return !machine().processes().isRunning(static_cast<int32_t>(process.find("PID")->integerValue()));
            });
            return listed;
        };
        delegate.closeWithCallback = [this] { ++resumed_; };
        delegate.closeProcessListWindow = [this] { services_.closeProcessListWindow(); };
        delegate.quitQVTOrSession = [this] { ++quits_; };
        delegate.quitSession = [] { return false; };
        delegate.alerts = &controller_;
        delegate.windowSystem = &desktop_.windowSystem();
        return delegate;
    }
    static Value record(int32_t pid, const std::string& name)
    {
        return Value(Value::Dictionary { { "PID", Value(int64_t { pid }) }, { "name", Value(name) } });
    }
    RunningApplication application(int32_t pid, const std::string& path)
    {
        machine().processes().addProcess({ .pid = pid, .executablePath = path });
        return RunningApplication { .processIdentifier = pid, .bundleIdentifier = "app." + std::to_string(pid),
            .localizedName = "App " + std::to_string(pid), .executablePath = path };
    }
    Window* window()
    {
        for (Window* window : desktop_.windowSystem().orderedWindows()) {
            if (window->kind() == ProcessListViewController::kWindowKind)
                return window;
        }
        return nullptr;
    }
    Button* button(std::string_view identifier) { return window() ? window()->contentView().find<Button>(identifier) : nullptr; }
    TableView* table()
    {
        return window() ? window()->contentView().find<TableView>(ProcessListViewController::kProcessListTable) : nullptr;
    }
    size_t rowsShown() { return table() ? table()->numberOfRows() : 0; }

    HeadlessMachine desktop_ { runtime() };
    QVTMonitoringServices services_ { desktop_.input() };
    HeadlessBrowserServices browser_;
    HeadlessPreferencesWindowServices preferences_ { WindowHandle() };
    HeadlessApplicationController controller_ { desktop_.dialogs(), browser_, preferences_ };
    int checks_ = 0;
    int resumed_ = 0;
    int quits_ = 0;
};

TEST_F(ProcessListViewControllerTest, NothingToListResumesAtOnceWithoutACheck)
{
    services_.showProcessListWindow({}, {}, delegate());
    EXPECT_EQ(resumed_, 1);
    EXPECT_EQ(window(), nullptr);
    runtime().advanceBy(2s);
    EXPECT_EQ(checks_, 0);
}

TEST_F(ProcessListViewControllerTest, ResumesOnceEverythingEndedAndChecksFourTimesASecond)
{
    auto& processes = machine().processes();
    const int32_t obs = processes.addProcess({ .pid = 6001, .executablePath = "/usr/bin/obs" });
    const RunningApplication zoom = application(6002, "/opt/zoom/zoom");
    services_.showProcessListWindow({ zoom }, { record(obs, "obs") }, delegate());
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->level(), ProcessListViewController::kWindowLevel);
    TableView* table = window()->contentView().find<TableView>(ProcessListViewController::kProcessListTable);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->numberOfRows(), 2u);
    EXPECT_EQ(table->rows()[0], (TableRow { TableCell { "App 6002" }, TableCell { "app.6002" }, TableCell { "/opt/zoom/zoom" } }))
        << "applications come first";
    EXPECT_EQ(table->rows()[1][0].text, "obs");
    runtime().advanceBy(1s);
    EXPECT_EQ(checks_, 4);
    processes.removeProcess(obs);
    runtime().advanceBy(250ms);
    EXPECT_EQ(resumed_, 0) << "the application still runs";
    processes.removeProcess(zoom.processIdentifier);
    runtime().advanceBy(250ms);
    EXPECT_EQ(resumed_, 1);
    const int checks = checks_;
    runtime().advanceBy(2s);
    EXPECT_EQ(checks_, checks) << "no check once closed";
}

// Fifteen processes that could not be ended: every one is reached, with the
// wheel and with the keys, and the list keeps its place while it is checked
// again four times a second.
TEST_F(ProcessListViewControllerTest, EveryRowIsReachedByScrolling)
{
    auto& processes = machine().processes();
    Value::Array records;
    for (int32_t i = 0; i < 15; ++i) {
        const int32_t pid = processes.addProcess({ .pid = 6200 + i, .executablePath = "/usr/bin/tool" + std::to_string(i) });
        records.push_back(record(pid, "tool" + std::to_string(i)));
    }
    services_.showProcessListWindow({}, records, delegate());
    ASSERT_NE(table(), nullptr);
    ASSERT_EQ(rowsShown(), 15u);
    ASSERT_LT(table()->visibleRowCount(), 15u) << "the window shows fewer rows than it lists";
    EXPECT_FALSE(table()->isRowVisible(14));
    HeadlessOperator& user = desktop_.theOperator();
    EXPECT_FALSE(user.clickTableRow(*window(), ProcessListViewController::kProcessListTable, 14)) << "out of view";

    ASSERT_TRUE(user.scrollTable(*window(), ProcessListViewController::kProcessListTable, 3));
    ASSERT_TRUE(user.scrollTable(*window(), ProcessListViewController::kProcessListTable, 30));
    EXPECT_TRUE(table()->isRowVisible(14));
    runtime().advanceBy(1s);
    EXPECT_TRUE(table()->isRowVisible(14)) << "the checks keep the place";
    EXPECT_TRUE(user.clickTableRow(*window(), ProcessListViewController::kProcessListTable, 14)) << user.lastRefusal();

    ASSERT_TRUE(user.scrollTable(*window(), ProcessListViewController::kProcessListTable, -30));
    ASSERT_TRUE(user.clickTableRow(*window(), ProcessListViewController::kProcessListTable, 0)) << user.lastRefusal();
    EXPECT_FALSE(table()->isRowVisible(14));
    ASSERT_TRUE(user.pressTableKey(*window(), ProcessListViewController::kProcessListTable, TableKey::End));
    EXPECT_EQ(table()->selectedRow(), 14);
    EXPECT_TRUE(table()->isRowVisible(14));
    EXPECT_EQ(table()->rows()[14][0].text, "tool14");
}

TEST_F(ProcessListViewControllerTest, EndedApplicationsLeaveTheListAtOnce)
{
    const RunningApplication first = application(6101, "/opt/a/a");
    const RunningApplication second = application(6102, "/opt/b/b");
    services_.showProcessListWindow({ first, second }, {}, delegate());
    services_.processListWindowDidTerminateApplications({ first });
    runtime().runUntilIdle();
    EXPECT_EQ(resumed_, 0);
    EXPECT_EQ(rowsShown(), 1u);
    services_.processListWindowDidTerminateApplications({ second });
    runtime().runUntilIdle();
    EXPECT_EQ(resumed_, 1);
}

TEST_F(ProcessListViewControllerTest, ButtonLabelFollowsWhatIsListedAndTheSetting)
{
    struct Case {
        const char* name;
        bool withApplication;
        bool autoQuitSetting;
        const char* title;
    } const kCases[] = {
        { "processes only, setting off", false, false, "Force Quit All Processes" },
        { "application, setting off", true, false, "Quit All Applications" },
        { "application, setting on", true, true, "Force Quit All Processes" },
    };
    int32_t pid = 6200;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        setSetting("autoQuitApplications", Value(c.autoQuitSetting));
        std::vector<RunningApplication> applications;
        if (c.withApplication)
            applications.push_back(application(++pid, "/opt/x/x"));
        const int32_t process = machine().processes().addProcess({ .pid = ++pid, .executablePath = "/usr/bin/y" });
        services_.showProcessListWindow(applications, { record(process, "y") }, delegate());
        ASSERT_NE(button(ProcessListViewController::kForceQuitButton), nullptr);
        EXPECT_EQ(button(ProcessListViewController::kForceQuitButton)->title(), c.title);
        EXPECT_EQ(button(ProcessListViewController::kQuitQVTSessionButton)->title(), "Quit QVT");
        services_.closeProcessListWindow();
    }
}

TEST_F(ProcessListViewControllerTest, PoliteQuitFirstThenConfirmedForceQuit)
{
    setSetting("autoQuitApplications", Value(false));
    const RunningApplication editor = application(6301, "/opt/editor/editor");
    services_.showProcessListWindow({ editor }, {}, delegate());
    button(ProcessListViewController::kForceQuitButton)->performClick();
    ASSERT_EQ(machine().processes().sentSignals().size(), 1u);
    EXPECT_EQ(machine().processes().sentSignals()[0].signal, ProcessSignal::Terminate);
    EXPECT_EQ(button(ProcessListViewController::kForceQuitButton)->title(), "Force Quit All Processes");
    // The editor asks its user about an unsaved document and keeps running.
    machine().processes().addProcess({ .pid = editor.processIdentifier, .executablePath = editor.executablePath });

    desktop_.theOperator().answerAlert(kAlertSecondButtonReturn, "Force Quit All Processes");
    button(ProcessListViewController::kForceQuitButton)->performClick();
    EXPECT_TRUE(machine().processes().isRunning(editor.processIdentifier)) << "Cancel changes nothing";

    desktop_.theOperator().answerAlert(kAlertFirstButtonReturn, "Force Quit All Processes");
    button(ProcessListViewController::kForceQuitButton)->performClick();
    EXPECT_FALSE(machine().processes().isRunning(editor.processIdentifier));
    runtime().advanceBy(1s);
    EXPECT_GE(resumed_, 1);
}

TEST_F(ProcessListViewControllerTest, SurvivorOfAForceQuitIsReportedASecondLater)
{
    auto& processes = machine().processes();
    const int32_t stubborn = processes.addProcess({ .pid = 6401, .executablePath = "/usr/bin/stubborn" });
    processes.failSignals(stubborn, EIO);
    const int32_t other = processes.addProcess({ .pid = 6402, .executablePath = "/usr/bin/other" });
    services_.showProcessListWindow({}, { record(stubborn, "stubborn"), record(other, "other") }, delegate());
    desktop_.theOperator().answerAlert(kAlertFirstButtonReturn, "Force Quit All Processes");
    button(ProcessListViewController::kForceQuitButton)->performClick();
    EXPECT_FALSE(processes.isRunning(other));
    desktop_.theOperator().answerAlert(kAlertFirstButtonReturn, "Force Quitting Processes Failed");
    runtime().advanceBy(999ms);
    EXPECT_EQ(desktop_.theOperator().unusedAnswers(), 1u) << "not before the second is over";
    runtime().advanceBy(1ms);
    EXPECT_EQ(resumed_, 0);
    EXPECT_EQ(quits_, 0) << "OK keeps the window";
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(rowsShown(), 1u);

    desktop_.theOperator().answerAlert(kAlertFirstButtonReturn, "Force Quit All Processes");
    desktop_.theOperator().answerAlert(kAlertSecondButtonReturn, "Force Quitting Processes Failed");
    button(ProcessListViewController::kForceQuitButton)->performClick();
    runtime().advanceBy(1s);
    EXPECT_EQ(quits_, 1) << "the second button quits";
}

TEST_F(ProcessListViewControllerTest, OnlyTheFailureAlertsSecondButtonQuits)
{
    struct Case {
        const char* name;
        // Answers the "Force Quitting Processes Failed" alert.
        std::function<void(HeadlessOperator&, HeadlessProcesses&, int32_t survivor)> answer;
        int quits;
        int resumed;
    };
    const Case kCases[] = {
        { "OK leaves the window for another try",
            [](HeadlessOperator& user, HeadlessProcesses&, int32_t) {
                user.answerAlert(kAlertFirstButtonReturn, "Force Quitting Processes Failed");
            },
            0, 0 },
        { "the second button quits",
            [](HeadlessOperator& user, HeadlessProcesses&, int32_t) {
                user.answerAlert(kAlertSecondButtonReturn, "Force Quitting Processes Failed");
            },
            1, 0 },
        { "the survivor ends by itself while the alert is up: the window's close ends the alert and the start goes on",
            [](HeadlessOperator& user, HeadlessProcesses& processes, int32_t survivor) {
                user.answerModalRun([&processes, survivor](Window&) { processes.removeProcess(survivor); });
            },
            0, 1 },
    };
    int32_t pid = 6500;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        quits_ = 0;
        resumed_ = 0;
        auto& processes = machine().processes();
        const int32_t survivor = processes.addProcess({ .pid = ++pid, .executablePath = "/usr/bin/stubborn" });
        processes.failSignals(survivor, EPERM);
        services_.showProcessListWindow({}, { record(survivor, "stubborn") }, delegate());
        desktop_.theOperator().answerAlert(kAlertFirstButtonReturn, "Force Quit All Processes");
        button(ProcessListViewController::kForceQuitButton)->performClick();
        c.answer(desktop_.theOperator(), processes, survivor);
        runtime().advanceBy(1s);
        runtime().runUntilIdle();
        EXPECT_EQ(desktop_.theOperator().unusedAnswers(), 0u);
        EXPECT_EQ(quits_, c.quits);
        EXPECT_EQ(resumed_, c.resumed);
        if (c.quits == 0 && c.resumed == 0)
            EXPECT_NE(window(), nullptr) << "the window stays";
        services_.closeProcessListWindow();
        processes.removeProcess(survivor);
        runtime().runUntilIdle();
    }
}

TEST_F(ProcessListViewControllerTest, CloseButtonQuitsWhileRowsRemain)
{
    auto& processes = machine().processes();
    const int32_t obs = processes.addProcess({ .pid = 6601, .executablePath = "/usr/bin/obs" });
    services_.showProcessListWindow({}, { record(obs, "obs") }, delegate());
    Window* shown = window();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(desktop_.theOperator().clickCloseButton(*shown)) << desktop_.theOperator().lastRefusal();
    runtime().runUntilIdle();
    EXPECT_EQ(quits_, 1) << "closing with rows left quits the program or the session";
    EXPECT_EQ(window(), nullptr) << "the owner closed the window";
    EXPECT_EQ(resumed_, 0) << "the start does not go on";
}

}
}
