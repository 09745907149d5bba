// The levels and the stacking of every kind of window the program opens
// during an exam with raised window levels: the application controller with
// the real browser window manager on the headless machine, born as the
// process entry makes it (the raised levels installed before the launch).

#include "app/QuitTestSupport.h"

#include "app/AboutWindowController.h"
#include "app/HUDController.h"
#include "app/QVTDockController.h"
#include "app/QVTOSXLockedViewController.h"
#include "browser/ClientApp.h"
#include "browser/QVTOSXBrowserController.h"
#include "browser/QVTWebView.h"
#include "monitoring/ProcessListViewController.h"
#include "platform/headless/HeadlessMediaAccess.h"
#include "platform/ui/WindowDialogService.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lorvane::testing_support {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStartURL = "https://exam.test/";
constexpr const char* kSettingsLink = "qvt://configs.test/start";

class WindowLevelsTest : public QuitTest {
protected:
    void SetUp() override
    {
        QuitTest::SetUp();
        // The window manager opens the exam's own main window.
        mainBrowserWindow_.reset();
        machine_.web().serve(kStartURL, { .title = "Exam" });
        machine_.web().serve("https://exam.test/other", { .title = "Other" });
        machine_.web().serve("http://configs.test/start", { .title = "Log in" });
        ASSERT_TRUE(machine_.mainEngine().initialize(app_, { .sandboxDisabled = true }, nullptr));
    }

    void TearDown() override
    {
        processList_.reset();
        // The engine borrows the main page's client, which the window manager owns.
        machine_.mainEngine().shutdown();
        QuitTest::TearDown();
    }

    std::unique_ptr<BrowserControllerServices> makeBrowserController(QVTController& controller) override
    {
        return std::make_unique<QVTOSXBrowserController>(controller, machine_.webPlatform(), mediaAccess_);
    }

    QVTOSXBrowserController& windowManager()
    {
        return static_cast<QVTOSXBrowserController&>(controller().browserController());
    }

    // The window stands at `level`, is shown, and the stacking follows the
    // levels: no window stands in front of one of a higher level.
    void expectStandsAt(const Window& window, int level)
    {
        EXPECT_EQ(window.level(), level) << HeadlessOperator::describe(window);
        EXPECT_TRUE(window.isVisible());
        const std::vector<Window*> ordered = machine_.windowSystem().orderedWindows();
        for (size_t front = 0; front + 1 < ordered.size(); ++front)
            EXPECT_GE(ordered[front]->level(), ordered[front + 1]->level())
                << ordered[front]->kind() << " in front of " << ordered[front + 1]->kind();
        // The exam's standing windows keep their levels under it.
        ASSERT_NE(windowManager().mainWindow(), nullptr);
        EXPECT_EQ(windowManager().mainWindow()->level(), 27);
        for (const auto& cover : controller().capWindows())
            EXPECT_EQ(cover->level(), 26);
        for (Window* dock : user_.windowsOfKind("QVTDockWindow"))
            EXPECT_EQ(dock->level(), QVTDockController::kDockWindowLevel);
    }

    // A modal run of the next window: it stands at `level` and has the
    // keyboard, then `leave` ends the run.
    void expectModalRunAt(int level, std::function<void(Window&)> leave)
    {
        user_.answerModalRun([this, level, leave = std::move(leave)](Window& window) {
            expectStandsAt(window, level);
            EXPECT_EQ(machine_.windowSystem().keyWindow(), &window);
            EXPECT_EQ(machine_.windowSystem().orderedWindows().front(), &window);
            leave(window);
        });
    }

    void cancelDialog(Window& dialog) { EXPECT_TRUE(user_.click(dialog, WindowDialogService::kPasswordCancelButton)); }

    Window& onlyWindowOfKind(std::string_view kind)
    {
        const std::vector<Window*> found = user_.windowsOfKind(kind);
        EXPECT_EQ(found.size(), 1u) << kind;
        return *found.front();
    }

    HeadlessMediaAccess mediaAccess_;
    ClientApp app_ { machine_.mainEngine(), runtime_ };
    std::unique_ptr<ProcessListViewController> processList_;
};

// Every kind of window, opened in a running exam, at its level of the table
// of levels: alerts, dialogs and panels at the raised modal-panel level 30,
// the about window and the running-processes window at 29, the temporary
// settings window one above the additional windows (29, 28), the lock screen
// at 1000; the exam's window at 27, its covers at 26, the dock at 30.
TEST_F(WindowLevelsTest, EveryWindowOfARaisedLevelExamStandsAtTheLevelOfItsKind)
{
    startExam([this] {
        set("startURL", Value(kStartURL));
        set("browserViewMode", Value(int64_t { 1 }));
        set("hashedQuitPassword", Value(hashOf("quit")));
        set("hashedAdminPassword", Value(hashOf("admin")));
        set("allowPreferencesWindow", Value(true));
        set("restartExamUseStartURL", Value(true));
        set("showBackToStartButton", Value(true));
        set("restartExamPasswordProtected", Value(true));
        set("examSessionReconfigureAllow", Value(true));
        set("examSessionReconfigureConfigURL", Value("qvt://configs.test/*"));
    });
    ASSERT_TRUE(store().secureBoolForKey("org_tarnwick_elevateWindowLevels"));
    ASSERT_FALSE(controller().capWindows().empty());
    ASSERT_NE(windowManager().mainWindow(), nullptr);
    EXPECT_TRUE(windowManager().mainBrowserWindowIsFullScreen());
    expectStandsAt(*windowManager().mainWindow(), 27);
    expectStandsAt(onlyWindowOfKind("QVTDockWindow"), 30);

    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const Case kCases[] = {
        { "alert",
            [&] {
                expectModalRunAt(30, [&](Window&) { machine_.windowSystem().stopModal(kAlertFirstButtonReturn); });
                Alert alert = controller().newAlert();
                alert.messageText = "Something happened";
                alert.addButtonWithTitle("OK");
                controller().runModalAlert(alert, windowManager().mainBrowserWindow(), nullptr);
            } },
        { "quit-password dialog",
            [&] {
                expectModalRunAt(30, [&](Window& dialog) { cancelDialog(dialog); });
                center_.post("requestExitNotification");
            } },
        { "administrator password dialog",
            [&] {
                expectModalRunAt(30, [&](Window& dialog) { cancelDialog(dialog); });
                controller().openPreferences();
            } },
        { "back-to-start password dialog",
            [&] {
                expectModalRunAt(30, [&](Window& dialog) { cancelDialog(dialog); });
                controller().restartButtonPressed();
            } },
        { "progress panel",
            [&] {
                HUDController& hud = controller().hudController();
                hud.showHUDProgressIndicator();
                expectStandsAt(*hud.progressIndicatorHUD(), 30);
                hud.hideHUDProgressIndicator();
            } },
        { "lock screen and the info panel after it",
            [&] {
                center_.post("detectedSIGSTOP");
                runtime_.runUntilIdle();
                ASSERT_TRUE(controller().lockdownWindows());
                Window& lock = *controller().lockdownWindows()->front();
                expectStandsAt(lock, kScreenSaverWindowLevel);
                EXPECT_EQ(machine_.windowSystem().keyWindow(), &lock);
                ASSERT_TRUE(user_.type(lock, QVTOSXLockedViewController::kPasswordField, "quit"));
                ASSERT_TRUE(user_.pressEnter(lock, QVTOSXLockedViewController::kPasswordField));
                EXPECT_FALSE(controller().lockdownWindows());
                ASSERT_NE(controller().informationHUD(), nullptr);
                expectStandsAt(*controller().informationHUD(), 30);
            } },
        { "about window",
            [&] {
                AboutWindowController& about = controller().aboutWindowController();
                about.showAboutWindowForSeconds(2);
                expectStandsAt(about.window(), 29);
                runtime_.advanceBy(2s);
            } },
        { "running-processes window",
            [&] {
                ProcessListViewControllerDelegate delegate;
                delegate.checkProcessesRunning = [](Value::Array processes) { return processes; };
                delegate.closeWithCallback = [] { };
                delegate.closeProcessListWindow = [] { };
                delegate.quitQVTOrSession = [] { };
                delegate.quitSession = [] { return false; };
                delegate.alerts = &controller();
                delegate.windowSystem = &machine_.windowSystem();
                processList_ = std::make_unique<ProcessListViewController>(runtime_, std::move(delegate), false);
                processList_->setRunningProcesses({ Value(Value::Dictionary {
                    { "name", Value("recorder") }, { "PID", Value(int64_t { 4242 }) } }) });
                ASSERT_TRUE(processList_->viewDidLoad());
                ASSERT_NE(processList_->window(), nullptr);
                expectStandsAt(*processList_->window(), 29);
                processList_->stopProcessWatcher();
                processList_.reset();
            } },
        { "additional browser window",
            [&] {
                QVTWebView* view = windowManager().openAndShowWebView();
                ASSERT_NE(view, nullptr);
                view->page().load({ .url = "https://exam.test/other" });
                runtime_.runUntilIdle();
                ASSERT_EQ(windowManager().openBrowserWindows().size(), 2u);
                expectStandsAt(*windowManager().openBrowserWindows().back(), 28);
            } },
        { "temporary settings window",
            [&] {
                controller().applicationOpenURLs({ kSettingsLink });
                runtime_.runUntilIdle();
                ASSERT_NE(windowManager().temporaryWebView(), nullptr);
                ASSERT_EQ(windowManager().openBrowserWindows().size(), 3u);
                Window& temporary = *windowManager().openBrowserWindows().back();
                expectStandsAt(temporary, 29);
                // The levels applied again (the kiosk mode reinforced) keep the table.
                center_.post("requestReinforceKioskMode");
                expectStandsAt(temporary, 29);
                expectStandsAt(*windowManager().openBrowserWindows()[1], 28);
            } },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.open();
        runtime_.runUntilIdle();
        EXPECT_EQ(user_.unusedAnswers(), 0u);
    }
}

}
}
