#include "AppTestSupport.h"

#include "app/AboutWindowController.h"
#include "global/QVTSessionState.h"

namespace lorvane::testing_support {
namespace {

using Shown = HeadlessOperator::ShownDialog;

class AlertRegistryTest : public ControllerTest {
protected:
    // An alert made and run the way every caller does it; the handler keeps
    // the response and whether the alert was still listed when it ran, and
    // (unless told) never calls removeAlertWindow itself.
    struct Run {
        std::optional<ModalResponse> response;
        bool listedInHandler = true;
        int calls = 0;
        WindowHandle window;
    };
    std::shared_ptr<Run> runAlert(const std::string& message, bool handlerRemoves = false)
    {
        return runAlertOn(message, *mainBrowserWindow_, handlerRemoves);
    }
    std::shared_ptr<Run> runAlertOn(const std::string& message, Window& parent, bool handlerRemoves = false)
    {
        auto run = std::make_shared<Run>();
        Alert alert = controller().newAlert();
        run->window = alert.window;
        alert.messageText = message;
        alert.addButtonWithTitle("OK");
        alert.addButtonWithTitle("Cancel");
        controller().runModalAlert(alert, parent.handle(), [this, run, handlerRemoves](ModalResponse r) {
            ++run->calls;
            run->response = r;
            run->listedInHandler = listed(run->window);
            if (handlerRemoves)
                controller().removeAlertWindow(run->window);
        });
        return run;
    }

    bool listed(WindowHandle window)
    {
        const auto& windows = controller().modalAlertWindows();
        return std::find(windows.begin(), windows.end(), window) != windows.end();
    }
};

TEST_F(AlertRegistryTest, ModalAlertsLeaveTheRegistryOnEveryRoad)
{
    struct Case {
        const char* name;
        ModalResponse answer;
        bool handlerRemoves;
    } const kCases[] = {
        { "answered with the first button", kAlertFirstButtonReturn, false },
        { "cancelled with the second button", kAlertSecondButtonReturn, false },
        { "closed by the window system", kModalResponseAbort, false },
        { "handler removes it too", kAlertFirstButtonReturn, true },
    };
    born();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        user_.forgetShownDialogs();
        user_.answerAlert(c.answer, "Question");
        auto run = runAlert("Question", c.handlerRemoves);
        // Application-modal: answered before runModalAlert returned.
        EXPECT_EQ(run->calls, 1);
        EXPECT_EQ(run->response, c.answer);
        EXPECT_FALSE(run->listedInHandler) << "removed before the handler runs";
        EXPECT_TRUE(controller().modalAlertWindows().empty());
        ASSERT_EQ(user_.dialogsShown().size(), 1u);
        EXPECT_EQ(user_.dialogsShown()[0].kind, Shown::Kind::ModalAlert);
        runtime_.runUntilIdle();
        EXPECT_TRUE(controller().modalAlertWindows().empty());
    }
}

// An alert is answered before anything else of the program: it stands above
// every window the program shows, whatever the levels the settings in force
// give (new client settings just stored raise no level while the windows are
// still raised). One about another window than the exam's is a sheet on it.
TEST_F(AlertRegistryTest, AlertsStandAboveEveryWindowOfTheProgramAndStayWithTheirWindow)
{
    born();
    mainBrowserWindow_->setLevelExact(27);
    std::unique_ptr<Window> dock
        = machine_.windowSystem().createWindow({ "QVTDockWindow", Rect(0, 0, 1440, 40), WindowStyle::Borderless, {} });
    dock->setLevelExact(30);
    dock->orderFront();
    std::unique_ptr<Window> processList = machine_.windowSystem().createWindow(
        { "ProcessListWindow", Rect(400, 300, 640, 360), WindowStyle::Titled, {} });
    processList->setLevelExact(29);
    processList->orderFront();
    // The program's levels are not raised (as after new client settings were stored).
    ASSERT_FALSE(store().secureBoolForKey("org_tarnwick_elevateWindowLevels"));
    struct Case {
        const char* name;
        Window* parent;
        std::vector<int> shownLevels; // the levels of the dock and the running-processes window
        int level;
    } cases[] = {
        { "about the exam", mainBrowserWindow_.get(), { 30, 29 }, 30 },
        { "about the running-processes window", processList.get(), { 30, 29 }, 30 },
        { "above a window of a higher level", processList.get(), { 8, 1000 }, 1000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dock->setLevelExact(c.shownLevels[0]);
        processList->setLevelExact(c.shownLevels[1]);
        user_.forgetShownDialogs();
        std::optional<int> level;
        std::optional<Window*> sheetParent;
        user_.answerModalRun([&](Window& alert) {
            level = alert.level();
            sheetParent = machine_.windowSystem().sheetParent(alert);
            EXPECT_TRUE(user_.click(alert, "alertButton0"));
        });
        auto run = runAlertOn("Force Quit All Processes", *c.parent);
        EXPECT_EQ(run->response, kAlertFirstButtonReturn);
        EXPECT_EQ(level, c.level);
        if (c.parent == mainBrowserWindow_.get())
            EXPECT_FALSE(sheetParent) << "a window of its own over the exam";
        else
            EXPECT_EQ(sheetParent, std::optional<Window*>(c.parent));
        EXPECT_TRUE(controller().modalAlertWindows().empty());
    }
}

TEST_F(AlertRegistryTest, InAssessmentModeAlertsAreSheetsListedUntilAnswered)
{
    born();
    controller().setIsAACEnabled(true);
    auto first = runAlert("First");
    auto second = runAlert("Second");
    runtime_.runUntilIdle();
    // Both sheets are open (the second waits for its turn on the window) and listed.
    EXPECT_EQ(first->calls, 0);
    EXPECT_EQ(controller().modalAlertWindows(), (std::vector<WindowHandle> { first->window, second->window }));
    std::vector<Shown> sheets = user_.pendingSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].parent, mainBrowserWindow_->handle());
    ASSERT_TRUE(user_.endSheet(sheets[0].window, kAlertSecondButtonReturn));
    EXPECT_EQ(first->response, kAlertSecondButtonReturn);
    EXPECT_EQ(controller().modalAlertWindows(), std::vector<WindowHandle> { second->window });
    sheets = user_.pendingSheets();
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_TRUE(user_.endSheet(sheets[0].window, kAlertFirstButtonReturn));
    EXPECT_EQ(second->response, kAlertFirstButtonReturn);
    EXPECT_TRUE(controller().modalAlertWindows().empty());
}

TEST_F(AlertRegistryTest, AssessmentModeThatEndedKeepsSheets)
{
    born();
    controller().setIsAACEnabled(true);
    controller().setIsAACEnabled(false);
    EXPECT_TRUE(controller().wasAACEnabled());
    auto run = runAlert("Later");
    EXPECT_EQ(run->calls, 0);
    ASSERT_EQ(user_.pendingSheets().size(), 1u);
    ASSERT_TRUE(user_.endSheet(user_.pendingSheets()[0].window, kAlertFirstButtonReturn));
    EXPECT_TRUE(controller().modalAlertWindows().empty());
}

TEST_F(AlertRegistryTest, SheetAnsweredAfterItsWindowClosed)
{
    born();
    controller().setIsAACEnabled(true);
    auto run = runAlert("Orphan");
    ASSERT_EQ(user_.pendingSheets().size(), 1u);
    const WindowHandle sheet = user_.pendingSheets()[0].window;
    mainBrowserWindow_.reset();
    ASSERT_TRUE(user_.endSheet(sheet, kAlertFirstButtonReturn));
    EXPECT_EQ(run->calls, 1);
    EXPECT_TRUE(controller().modalAlertWindows().empty());
}

TEST_F(AlertRegistryTest, SheetWithoutAWindowRunsModally)
{
    born();
    controller().setIsAACEnabled(true);
    user_.answerAlert(kAlertFirstButtonReturn, "Nowhere");
    Alert alert = controller().newAlert();
    alert.messageText = "Nowhere";
    alert.addButtonWithTitle("OK");
    std::optional<ModalResponse> response;
    controller().runModalAlert(alert, WindowHandle(), [&](ModalResponse r) { response = r; });
    EXPECT_EQ(response, kAlertFirstButtonReturn);
    EXPECT_TRUE(controller().modalAlertWindows().empty());
}

TEST_F(AlertRegistryTest, AnAlertNeverRunLeavesTheRegistryAtTheEndOfTheTurn)
{
    born();
    const Alert dropped = controller().newAlert();
    EXPECT_EQ(controller().modalAlertWindows(), std::vector<WindowHandle> { dropped.window });
    runtime_.runUntilIdle();
    EXPECT_TRUE(controller().modalAlertWindows().empty());
    EXPECT_EQ(countLogged("was made but never shown"), 1u);
    // Removing it again is harmless.
    controller().removeAlertWindow(dropped.window);
    controller().removeAlertWindow(WindowHandle());
    EXPECT_TRUE(controller().modalAlertWindows().empty());
}

TEST_F(AlertRegistryTest, AnAlertRunLaterIsListedWhileItRuns)
{
    born();
    Alert alert = controller().newAlert();
    alert.messageText = "Late";
    alert.addButtonWithTitle("OK");
    runtime_.runUntilIdle();
    EXPECT_TRUE(controller().modalAlertWindows().empty());
    bool listedWhileRunning = false;
    user_.answerModalRun([&](Window& window) {
        listedWhileRunning = listed(window.handle());
        EXPECT_TRUE(user_.click(window, "alertButton0"));
    });
    controller().runModalAlert(alert, WindowHandle(), nullptr);
    EXPECT_TRUE(listedWhileRunning);
    EXPECT_TRUE(controller().modalAlertWindows().empty());
}

TEST_F(AlertRegistryTest, NewAlertClosesTheAboutWindow)
{
    born();
    controller().aboutWindowController().showAboutWindowForSeconds(2);
    ASSERT_TRUE(controller().aboutWindowController().isDisplayed());
    const Alert alert = controller().newAlert();
    EXPECT_FALSE(controller().aboutWindowController().isDisplayed());
    controller().removeAlertWindow(alert.window);
}

TEST_F(AlertRegistryTest, SettingsResetAlert)
{
    born();
    user_.answerAlert(kAlertFirstButtonReturn, "Local QVT Settings Have Been Reset");
    controller().presentPreferencesCorruptedError();
    ASSERT_EQ(user_.dialogsShown().size(), 1u);
    const Shown& shown = user_.dialogsShown()[0];
    EXPECT_EQ(shown.informativeText,
        "Local preferences were created by an incompatible QVT version, damaged or manipulated. They have been reset "
        "to the default settings. Ask your exam supporter to re-configure QVT correctly.");
    EXPECT_EQ(shown.buttons, std::vector<std::string> { "OK" });
    EXPECT_EQ(shown.alertStyle, AlertStyle::Critical);
    EXPECT_TRUE(controller().modalAlertWindows().empty());
    EXPECT_EQ(countLogged("Dismissed alert for local QVT settings have been reset"), 1u);
}

TEST_F(AlertRegistryTest, BluetoothAdviceIsShownOnlyWhenTheGuardGivesSome)
{
    struct Case {
        const char* name;
        int64_t result;
        std::optional<std::string> advice;
        bool terminating;
        bool shown;
    } const kCases[] = {
        { "input devices keep it on", MonitoringServices::kBluetoothInputDevicesVeto, "Use a wired keyboard.", false, true },
        { "refused", MonitoringServices::kBluetoothRefused, "Switch it off yourself.", false, true },
        { "no hardware", MonitoringServices::kBluetoothNoHardware, std::nullopt, false, false },
        { "switched off", MonitoringServices::kBluetoothTurnedOff, std::nullopt, false, false },
        { "advice while terminating", MonitoringServices::kBluetoothRefused, "Too late.", true, false },
    };
    born();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        user_.forgetShownDialogs();
        monitoring_.setBluetoothResult(c.result, "On");
        monitoring_.setBluetoothAdvice(c.result, c.advice);
        controller().setIsTerminating(c.terminating);
        if (c.shown)
            user_.answerAlert(kAlertFirstButtonReturn, "Please Switch Bluetooth Off");
        controller().enforceBluetoothPolicy();
        runtime_.runUntilIdle();
        ASSERT_EQ(user_.dialogsShown().size(), c.shown ? 1u : 0u);
        if (c.shown)
            EXPECT_EQ(user_.dialogsShown()[0].informativeText, *c.advice);
        EXPECT_TRUE(controller().modalAlertWindows().empty());
    }
}

TEST_F(AlertRegistryTest, BluetoothSwitchedOnAgainShowsTheRefusalAdvice)
{
    born();
    monitoring_.setBluetoothResult(MonitoringServices::kBluetoothAlreadyOff, "Off");
    monitoring_.setBluetoothAdvice(MonitoringServices::kBluetoothRefused, "Switch Bluetooth off.");
    controller().enforceBluetoothPolicy();
    controller().enforceBluetoothPolicy();
    runtime_.runUntilIdle();
    EXPECT_TRUE(user_.dialogsShown().empty());
    user_.answerAlert(kAlertFirstButtonReturn, "Please Switch Bluetooth Off");
    center_.post("QVTBluetoothCouldNotBeDisabledNotification");
    // Observed once, however often the policy ran.
    ASSERT_EQ(user_.dialogsShown().size(), 1u);
    EXPECT_EQ(user_.dialogsShown()[0].informativeText, "Switch Bluetooth off.");
}

TEST_F(AlertRegistryTest, CameraCheck)
{
    born();
    EXPECT_TRUE(controller().cameraSetupIsAcceptable());
    EXPECT_TRUE(user_.dialogsShown().empty());

    monitoring_.setCameraVerdict(MonitoringServices::kCameraVerdictVirtualCamera, { "OBS Virtual Camera" });
    user_.answerAlert(kAlertFirstButtonReturn, "Camera Check Failed");
    EXPECT_FALSE(controller().cameraSetupIsAcceptable());
    ASSERT_EQ(user_.dialogsShown().size(), 1u);
    EXPECT_EQ(user_.dialogsShown()[0].informativeText, "A virtual camera was found:\nOBS Virtual Camera");
    EXPECT_EQ(QVTSessionState::closingReason(), "Virtual camera connected");
    EXPECT_TRUE(controller().quittingMyself());
    EXPECT_TRUE(machine_.application().hasTerminated());
    EXPECT_TRUE(controller().modalAlertWindows().empty());
    EXPECT_EQ(countLogged("Virtual camera connected: OBS Virtual Camera. QVT will quit."), 1u);
}

TEST_F(AlertRegistryTest, ExternalCameraReason)
{
    born();
    monitoring_.setCameraVerdict(MonitoringServices::kCameraVerdictMoreThanOneCamera, { "A", "B" });
    user_.answerAlert(kAlertFirstButtonReturn, "Camera Check Failed");
    EXPECT_FALSE(controller().cameraSetupIsAcceptable());
    EXPECT_EQ(QVTSessionState::closingReason(), "External camera connected");
    EXPECT_EQ(countLogged("External camera connected: A, B. QVT will quit."), 1u);
}

}
}
