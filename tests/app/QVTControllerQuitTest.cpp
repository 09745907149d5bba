// The roads to the end of the program, the termination gate with its exit
// hold, the restore that gives the machine back, and the restart, on the
// headless machine and the virtual runtime.

#include "QuitTestSupport.h"

#include "app/AboutWindowController.h"
#include "app/QVTSessionLogging.h"
#include "platform/system/TerminationSignals.h"
#include "global/QVTSessionState.h"
#include "platform/headless/HeadlessPasteboard.h"
#include "platform/ui/Label.h"
#include "support/VectorFile.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lorvane::testing_support {
namespace {

using namespace std::chrono_literals;

const std::string kQuitPassword = "Ausgang 7";
using ShownKind = HeadlessOperator::ShownDialog::Kind;

// What a road acts on.
struct RoadContext {
    HeadlessOperator& user;
    HeadlessMachine& machine;
    NotificationCenter& center;
    HeadlessPreferencesController* preferences;
    std::function<void(std::string_view, const Value&)> set;
};

struct Road {
    const char* name;
    bool quitPassword; // a quit password hash is set
    std::function<void(RoadContext&)> before; // before the start
    std::function<void(RoadContext&)> quit; // scripts the answers and takes the road
    std::string closingReason;
    std::vector<std::string> dialogs; // message texts of every dialog shown, in order
};

class QuitRoadTest : public QuitTest, public ::testing::WithParamInterface<Road> {
protected:
    RoadContext context()
    {
        (void)controller().preferencesController();
        return RoadContext { user_, machine_, center_, preferences_,
            [this](std::string_view name, const Value& value) { set(name, value); } };
    }
};

const Road kRoads[] = {
    { "DockQuitButton", true, {},
        [](RoadContext& test) {
            test.user.answerPassword(kQuitPassword, "Enter quit password:");
            test.center.post("requestExitNotification");
        },
        "Quit password entered", { "Enter quit password:" } },
    { "MainWindowCloseWithoutQuitPassword", false, {},
        [](RoadContext& test) {
            test.user.answerAlert(kAlertFirstButtonReturn, "Quit Lorvane");
            test.center.post("requestExitNotification");
        },
        "Quit confirmed by candidate", { "Quit Lorvane" } },
    { "QuitLinkWithConfirmation", true, {},
        [](RoadContext& test) {
            QVTSessionState::setExitQVTFromBrowser(true);
            test.user.answerAlert(kAlertFirstButtonReturn, "Quit Lorvane");
            test.center.post("requestQuitWPwdNotification");
        },
        "Quit URL - confirmed by candidate", { "Quit Lorvane" } },
    { "QuitLinkWithoutConfirmation", true, {},
        [](RoadContext& test) {
            test.center.post("requestQuitNotification");
        },
        "Quit requested", {} },
    { "PreferencesWindowQuit", false, {},
        [](RoadContext& test) {
            // The confirmed quit goes to the open preferences window, which
            // asks about its changes and then posts the immediate quit.
            test.preferences->setPreferencesAreOpen(true);
            test.user.answerAlert(kAlertFirstButtonReturn, "Quit Lorvane");
            test.center.post("requestExitNotification");
            EXPECT_FALSE(test.machine.application().hasTerminated());
            const auto& calls = test.preferences->calls();
            EXPECT_NE(std::find(calls.begin(), calls.end(), "quitQVT"), calls.end());
            test.center.post("requestQuitNotification");
        },
        "Quit confirmed by candidate", { "Quit Lorvane" } },
    { "FailedStartOnTheHeldCommandKey",
        false,
        [](RoadContext& test) {
            test.set("enableAppSwitcherCheck", Value(true));
            test.machine.input().holdModifiers(ModifierFlags { ModifierFlags::kLeftCommand });
            test.user.answerAlert(kAlertFirstButtonReturn, "Holding Super Key Not Allowed!");
        },
        {}, "Command key held down while QVT was restarting", { "Holding Super Key Not Allowed!" } },
};

// Every road ends in the same restore, step by step, whatever dialog it
// needed: the log goes to the storage server and is sealed, the system
// settings the exam changed are the user's again, the exam's interrupted
// record goes, the clipboard is empty and the terminated program runs again.
TEST_P(QuitRoadTest, EndsInTheWholeRestore)
{
    const Road& road = GetParam();
    system_->processes().addProcess({ .pid = 5002, .executablePath = "/usr/bin/x11vnc" });
    monitoring_.setProhibitedBSDProcesses({ "x11vnc" });
    monitoring_.setProhibitedProcesses({ Value(Value::Dictionary { { "executable", Value(std::string("x11vnc")) },
        { "strongKill", Value(true) }, { "active", Value(true) } }) });
    machine_.workspace().installExecutable("/usr/bin/x11vnc");
    startExam([&] {
        set("tenantAlias", Value(std::string("acme")));
        set("assessmentUid", Value(std::string("final")));
        if (road.quitPassword)
            set("hashedQuitPassword", Value(hashOf(kQuitPassword)));
        if (road.before) {
            RoadContext roadContext = context();
            road.before(roadContext);
        }
    });
    if (road.quit) {
        ASSERT_FALSE(machine_.application().hasTerminated());
        EXPECT_EQ(systemSetting(QVTSystemManager::kAssistantDomain, QVTSystemManager::kAssistantEnabledKey), Value(false))
            << "the lockdown switched the voice assistant off";
        // With a quit password the start recorded the exam as interrupted
        // until it ends regularly.
        ASSERT_EQ(recordedAsInterrupted(), road.quitPassword);
        (void)machine_.pasteboard().writeString("exam answer");
        EXPECT_TRUE(machine_.input().keyboardGrabbed()) << "the exam holds the keyboard";
        EXPECT_TRUE(machine_.windowSystem().keepsWindowsShown()) << "the exam keeps its windows shown";
        EXPECT_TRUE(machine_.input().refusesSentInput()) << "the exam refuses input other programs send";
        forgetTranscript();
        RoadContext roadContext = context();
        road.quit(roadContext);
    }
    runtime_.runUntilIdle();

    ASSERT_TRUE(machine_.application().hasTerminated());
    EXPECT_FALSE(machine_.input().keyboardGrabbed()) << "the restore gave the keyboard back";
    EXPECT_FALSE(machine_.windowSystem().keepsWindowsShown()) << "the restore let the windows go";
    EXPECT_FALSE(machine_.input().refusesSentInput()) << "the restore takes sent input again";
    std::vector<std::string> expected = kRestoreSteps;
    if (!road.quit)
        expected.insert(expected.begin() + 1, "terminate: failed start explained (Holding Super Key Not Allowed!)");
    std::vector<std::string> steps = restoreTranscript();
    if (!road.quit)
        steps.erase(steps.begin(), steps.end() - static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(QVTSessionState::closingReason(), road.closingReason);
    std::vector<std::string> dialogs;
    for (const auto& dialog : user_.dialogsShown())
        dialogs.push_back(dialog.messageText);
    EXPECT_EQ(dialogs, road.dialogs);
    EXPECT_EQ(monitoringCalls({ "stopBlockingLockScreenShortcut", "restoreBluetoothStateAfterSession", "logSessionMetadata" }),
        (std::vector<std::string> { "stopBlockingLockScreenShortcut", "restoreBluetoothStateAfterSession",
            "logSessionMetadata" }));

    // The log: uploaded with the session's identifiers, then sealed.
    auto upload = server_.request(1);
    ASSERT_TRUE(upload) << "the current log was not uploaded";
    EXPECT_TRUE((*upload)["path"].get<std::string>().starts_with("/Uploaded/acme/final/QvtClient"));
    EXPECT_EQ(sealedArchives().size(), 1u);

    // The machine as the user left it.
    EXPECT_EQ(systemSetting(QVTSystemManager::kAssistantDomain, QVTSystemManager::kAssistantEnabledKey), Value(true));
    EXPECT_EQ(systemSetting(QVTSystemManager::kDictationDomain, QVTSystemManager::kDictationEnabledKey), Value(true));
    EXPECT_EQ(systemSetting(QVTSystemManager::kTouchBarDomain, QVTSystemManager::kTouchBarGlobalKey),
        Value(std::string("appWithControlStrip")));
    EXPECT_FALSE(controller().systemManager().restorePending());
    if (road.quit) {
        EXPECT_EQ(systemSetting(QVTSystemManager::kScreenCaptureDomain, QVTSystemManager::kScreenCaptureLocationKey),
            Value(userScreenshots()));
        EXPECT_FALSE(recordedAsInterrupted()) << "an exam that ended regularly is no longer recorded as interrupted";
        EXPECT_TRUE(machine_.pasteboard().strings().empty());
        EXPECT_EQ(machine_.workspace().startedExecutables(),
            (std::vector<std::pair<std::string, std::vector<std::string>>> { { "/usr/bin/x11vnc", { "" } } }));
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, QuitRoadTest, ::testing::ValuesIn(kRoads),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// The quit password through the dialog: cancel and wrong passwords keep the
// exam running (with the alert for a wrong one); the right one ends it, also
// when the stored hash is written in upper case.
TEST_F(QuitTest, QuitPasswordChecks)
{
    std::string upperCaseHash = hashOf(kQuitPassword);
    std::transform(upperCaseHash.begin(), upperCaseHash.end(), upperCaseHash.begin(), ::toupper);
    startExam([&] { set("hashedQuitPassword", Value(upperCaseHash)); });

    struct Attempt {
        const char* name;
        std::optional<std::string> typed; // nullopt: Cancel
        bool quits;
    } attempts[] = {
        { "cancel", std::nullopt, false },
        { "empty", "", false },
        { "wrong case", "ausgang 7", false },
        { "right", kQuitPassword, true },
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        size_t shown = user_.dialogsShown().size();
        if (attempt.typed)
            user_.answerPassword(*attempt.typed, "Enter quit password:");
        else
            user_.cancelPassword("Enter quit password:");
        if (attempt.typed && !attempt.quits)
            user_.answerAlert(kAlertFirstButtonReturn, "Wrong Quit Password");
        center_.post("requestExitNotification");
        runtime_.runUntilIdle();
        EXPECT_EQ(machine_.application().hasTerminated(), attempt.quits);
        EXPECT_EQ(user_.dialogsShown().size() - shown, attempt.typed && !attempt.quits ? 2u : 1u);
        EXPECT_EQ(user_.dialogsShown()[shown].kind, ShownKind::PasswordDialog);
        EXPECT_TRUE(controller().modalAlertWindows().empty());
    }
    EXPECT_EQ(QVTSessionState::closingReason(), "Quit password entered");
}

TEST_F(QuitTest, QuitNotAllowedDoesNothing)
{
    startExam([&] { set("hashedQuitPassword", Value(hashOf(kQuitPassword))); });
    set("allowQuit", Value(false));
    center_.post("requestExitNotification");
    runtime_.runUntilIdle();
    EXPECT_TRUE(user_.dialogsShown().empty());
    EXPECT_FALSE(machine_.application().hasTerminated());
}

// A terminate request the program did not decide is refused; a confirmation
// that was cancelled changes nothing.
TEST_F(QuitTest, RefusedAndCancelledQuitsKeepTheExam)
{
    startExam();
    machine_.application().terminate();
    EXPECT_FALSE(machine_.application().hasTerminated());
    user_.answerAlert(kAlertSecondButtonReturn, "Quit Lorvane");
    center_.post("requestQuitWPwdNotification");
    runtime_.runUntilIdle();
    EXPECT_FALSE(machine_.application().hasTerminated());
    EXPECT_TRUE(QVTSessionState::closingReason().empty());
}

// With the exam page service contacted, the first quit holds the exit for
// ten seconds behind one black window per screen; a terminate request meanwhile
// is refused; then the program ends, the windows gone first.
TEST_F(QuitTest, ExitHoldWhenTheExamPageHadAClient)
{
    machine_.displays().connectDisplay({ .size = { 1920, 1080 } });
    startExam();
    monitoring_.setExamPageHasConnected(true);
    center_.post("requestQuitNotification");
    runtime_.runUntilIdle();
    EXPECT_FALSE(machine_.application().hasTerminated());
    ASSERT_TRUE(controller().exitHoldActive());
    ASSERT_EQ(controller().exitHoldWindows().size(), 2u);
    for (const auto& window : controller().exitHoldWindows()) {
        EXPECT_EQ(window->level(), kScreenSaverWindowLevel);
        EXPECT_EQ(window->collectionBehavior(), 17u);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->backgroundColor(), Color::blackColor());
        auto* label = window->contentView().find<Label>("exitHoldLabel");
        ASSERT_TRUE(label);
        EXPECT_EQ(label->stringValue(), "Lorvane is closing, please wait\u2026");
    }
    EXPECT_TRUE(logged("Holding exit 10 s so the assessment app can collect the closing reason: Quit requested"));

    center_.post("requestQuitNotification");
    runtime_.advanceBy(9900ms);
    EXPECT_FALSE(machine_.application().hasTerminated()) << "the hold lasts ten seconds";
    runtime_.advanceBy(100ms);
    EXPECT_TRUE(machine_.application().hasTerminated());
    for (const auto& window : controller().exitHoldWindows())
        EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(restoreTranscript(), kRestoreSteps);
}

TEST_F(QuitTest, NoExitHoldWithoutAnExamPageClient)
{
    startExam();
    center_.post("requestQuitNotification");
    runtime_.runUntilIdle();
    EXPECT_TRUE(machine_.application().hasTerminated());
    EXPECT_TRUE(controller().exitHoldWindows().empty());
}

// Two quit requests end the program once; a quit while the restart waits for
// the Command key ends it without opening the exam again.
TEST_F(QuitTest, QuitTwiceOrDuringARestartEndsOnce)
{
    startExam([&] { set("enableAppSwitcherCheck", Value(true)); });
    size_t opened = browser().calls().size();
    machine_.input().holdModifiers(ModifierFlags { ModifierFlags::kLeftCommand });
    // The restart waits in the Command key alert; the quit arrives meanwhile.
    user_.answerModalRun(
        [this](Window&) {
            machine_.input().holdModifiers(ModifierFlags {});
            center_.post("requestQuitNotification");
            center_.post("requestQuitNotification");
            machine_.windowSystem().stopModal(kAlertFirstButtonReturn);
        },
        1s);
    center_.post("requestRestartNotification");
    runtime_.advanceBy(5s);
    EXPECT_TRUE(machine_.application().hasTerminated());
    std::vector<std::string> reopened;
    for (size_t i = opened; i < browser().calls().size(); ++i) {
        if (browser().calls()[i].starts_with("openMainBrowserWindow"))
            reopened.push_back(browser().calls()[i]);
    }
    EXPECT_TRUE(reopened.empty()) << "the restart stopped at the quit";
    EXPECT_EQ(restoreTranscript(), kRestoreSteps) << "one restore";
}

// An assessment session begun in this run is ended before the program ends,
// also when assessment mode was switched off since.
TEST_F(QuitTest, AssessmentSessionEndsBeforeTheProgram)
{
    startExam([&] { set("enableMacOSAAC", Value(true)); });
    ASSERT_TRUE(controller().wasAACEnabled());
    controller().setIsAACEnabled(false);
    center_.post("requestQuitNotification");
    runtime_.runUntilIdle();
    EXPECT_TRUE(logged("Terminating QVT after ending Assessment Mode"));
    EXPECT_TRUE(machine_.application().hasTerminated());
}

// A quit link while an alert is open ends the program once, behind it.
TEST_F(QuitTest, QuitWhileAnAlertIsOpen)
{
    startExam();
    user_.answerModalRun([this](Window&) {
        center_.post("requestQuitNotification");
        machine_.windowSystem().stopModal(kAlertFirstButtonReturn);
    });
    Alert alert = controller().newAlert();
    alert.messageText = "Bluetooth";
    alert.addButtonWithTitle("OK");
    controller().runModalAlert(alert, WindowHandle(), [](ModalResponse) { });
    runtime_.runUntilIdle();
    EXPECT_TRUE(machine_.application().hasTerminated());
    EXPECT_EQ(restoreTranscript(), kRestoreSteps);
}

// A storage server that never answers: the quit ends after the upload's
// time-out, restores everything and seals the log, which is kept.
TEST_F(QuitTest, UploadServerThatNeverAnswers)
{
    QVTSessionLogging::setCurrentLogUploadTimeoutForTesting(1.0);
    server_.setAnswer({ { "stallSeconds", 60 } });
    startExam();
    auto started = std::chrono::steady_clock::now();
    center_.post("requestQuitNotification");
    runtime_.runUntilIdle();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    QVTSessionLogging::setCurrentLogUploadTimeoutForTesting(std::nullopt);
    EXPECT_TRUE(machine_.application().hasTerminated());
    EXPECT_EQ(restoreTranscript(), kRestoreSteps);
    EXPECT_TRUE(logged("S3 UPLOAD TIMED OUT"));
    EXPECT_EQ(sealedArchives().size(), 1u) << "the log is sealed, not lost";
    EXPECT_EQ(systemSetting(QVTSystemManager::kAssistantDomain, QVTSystemManager::kAssistantEnabledKey), Value(true));
}

// The browser exam key goes to the clipboard when the settings ask for it,
// as 64 lowercase hexadecimal digits, and only a whole key does.
TEST_F(QuitTest, BrowserExamKeyOnTheClipboard)
{
    struct Case {
        const char* name;
        bool copy;
        Data stored;
        std::vector<std::string> clipboard;
    } cases[] = {
        { "copied", true, Data(32, 0xAB), { [] {
             std::string hex;
             for (int i = 0; i < 32; ++i)
                 hex += "ab";
             return hex;
         }() } },
        { "not asked for", false, Data(32, 0xAB), {} },
        { "a short key", true, Data(16, 0xAB), {} },
        { "no key", true, Data(), {} },
    };
    startExam();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().setSecureBool(c.copy, prefixKey("copyBrowserExamKeyToClipboardWhenQuitting"));
        store().setSecureObject(Value(c.stored), kBrowserExamKeyKey);
        (void)machine_.pasteboard().writeString("candidate text");
        controller().clearPasteboardCopyingBrowserExamKey();
        EXPECT_EQ(machine_.pasteboard().strings(), c.clipboard);
    }
}

// A restart re-runs the start-up chain once with the new settings and opens
// their start page; holding Command (forbidden) keeps it waiting in the alert
// until the key is up.
TEST_F(QuitTest, RestartRunsTheChainOnceWithTheNewSettings)
{
    startExam([&] { set("enableAppSwitcherCheck", Value(true)); });
    const std::string newStart = "https://exam.example.org/second";
    set("startURL", Value(newStart));
    set("hashedQuitPassword", Value(hashOf(kQuitPassword)));
    size_t calls = browser().calls().size();
    machine_.input().holdModifiers(ModifierFlags { ModifierFlags::kLeftCommand });
    int alerts = 0;
    user_.answerModalRun([&](Window&) {
        ++alerts;
        machine_.windowSystem().stopModal(kAlertFirstButtonReturn);
    });
    user_.answerModalRun([&](Window&) {
        ++alerts;
        machine_.input().holdModifiers(ModifierFlags {});
        machine_.windowSystem().stopModal(kAlertFirstButtonReturn);
    });
    center_.post("requestRestartNotification");
    runtime_.advanceBy(3s);
    EXPECT_EQ(alerts, 2) << "asked again until the key was up";
    std::vector<std::string> opened;
    for (size_t i = calls; i < browser().calls().size(); ++i) {
        if (browser().calls()[i].starts_with("openMainBrowserWindow"))
            opened.push_back(browser().calls()[i]);
    }
    EXPECT_EQ(opened, (std::vector<std::string> { "openMainBrowserWindow " + newStart }));
    EXPECT_FALSE(controller().restarting());
    EXPECT_EQ(controller().currentExamStartURL(), newStart) << "recorded while the quit password protects it";
    EXPECT_FALSE(machine_.application().hasTerminated());
}

// The exam protected by a quit password ends properly: its next start is
// not that of an interrupted exam.
TEST_F(QuitTest, AnExamThatEndedRegularlyIsNotInterruptedAtItsNextStart)
{
    startExam([&] { set("hashedQuitPassword", Value(hashOf(kQuitPassword))); });
    ASSERT_TRUE(recordedAsInterrupted()) << "the running exam is recorded";
    center_.post("requestQuitNotification");
    runtime_.runUntilIdle();
    ASSERT_TRUE(machine_.application().hasTerminated());

    machine_.application().setDelegate(nullptr);
    controller_.reset();
    restart();
    born();
    EXPECT_FALSE(recordedAsInterrupted());
    EXPECT_FALSE(controller().qvtLockedViewController().isStartingLockedExam());
}

// The signals that would end the process: during an exam SIGINT and SIGQUIT
// change nothing; SIGTERM ends it through the restore as an interrupted exam,
// without the exit hold (the session gives little time), its record kept for
// its next start.
TEST_F(QuitTest, SignalsEndAnExamOnlyAsInterrupted)
{
    startExam([&] { set("hashedQuitPassword", Value(hashOf(kQuitPassword))); });
    monitoring_.setExamPageHasConnected(true);
    ASSERT_TRUE(controller().examRunning());
    for (TerminationSignal ignored : { TerminationSignal::Interrupt, TerminationSignal::Quit }) {
        SCOPED_TRACE(terminationSignalName(ignored));
        ASSERT_TRUE(system_->terminationSignals().deliver(ignored));
        runtime_.runUntilIdle();
        EXPECT_FALSE(machine_.application().hasTerminated());
        EXPECT_TRUE(controller().examRunning());
        EXPECT_TRUE(logged(std::string(terminationSignalName(ignored)) + " ignored: an exam is running"));
    }

    ASSERT_TRUE(system_->terminationSignals().deliver(TerminationSignal::Terminate));
    runtime_.runUntilIdle();
    EXPECT_TRUE(machine_.application().hasTerminated());
    EXPECT_TRUE(controller().exitHoldWindows().empty());
    std::vector<std::string> steps = kRestoreSteps;
    std::replace(steps.begin(), steps.end(), std::string("restore 10: interrupted-exam record removed"),
        std::string("restore 10: the exam was interrupted, its record stays"));
    EXPECT_EQ(restoreTranscript(), steps);
    EXPECT_EQ(sealedArchives().size(), 1u);
    EXPECT_TRUE(recordedAsInterrupted());
    EXPECT_TRUE(controller().examInterrupted());
    EXPECT_EQ(QVTSessionState::closingReason(), "Exam interrupted (SIGTERM)");
    EXPECT_TRUE(logged("SIGTERM received: the session ends the exam, which counts as interrupted"));
}

TEST_F(QuitTest, HangupEndsAnExamAsInterrupted)
{
    startExam();
    ASSERT_TRUE(system_->terminationSignals().deliver(TerminationSignal::Hangup));
    runtime_.runUntilIdle();
    EXPECT_TRUE(machine_.application().hasTerminated());
    EXPECT_TRUE(controller().examInterrupted());
    EXPECT_EQ(QVTSessionState::closingReason(), "Exam interrupted (SIGHUP)");
}

// Before an exam runs, Ctrl+C quits as any quit does.
TEST_F(QuitTest, InterruptBeforeTheExamQuits)
{
    born();
    machine_.application().setDelegate(&controller());
    ASSERT_FALSE(controller().examRunning());
    ASSERT_TRUE(system_->terminationSignals().deliver(TerminationSignal::Interrupt));
    runtime_.runUntilIdle();
    EXPECT_TRUE(machine_.application().hasTerminated());
    EXPECT_FALSE(controller().examInterrupted());
    EXPECT_EQ(QVTSessionState::closingReason(), "Quit requested (SIGINT)");
    machine_.application().setDelegate(nullptr);
    controller_.reset();
    // No controller: the signals take their default action again.
    EXPECT_FALSE(system_->terminationSignals().deliver(TerminationSignal::Terminate));
}

// The next start of an exam a signal ended locks it, its lock log telling why.
TEST_F(QuitTest, AnExamEndedBySignalIsInterruptedAtItsNextStart)
{
    startExam([&] { set("hashedQuitPassword", Value(hashOf(kQuitPassword))); });
    ASSERT_TRUE(system_->terminationSignals().deliver(TerminationSignal::Terminate));
    runtime_.runUntilIdle();
    ASSERT_TRUE(machine_.application().hasTerminated());

    machine_.application().setDelegate(nullptr);
    controller_.reset();
    restart();
    born();
    EXPECT_TRUE(controller().qvtLockedViewController().isStartingLockedExam());
    controller().conditionallyLockExam();
    runtime_.runUntilIdle();
    EXPECT_TRUE(controller().lockdownWindows().has_value());
    EXPECT_NE(controller().qvtLockedViewController().resignActiveLogString().string().find(
                  "The exam was interrupted: the program was ended (SIGTERM)"),
        std::string::npos);
}

// A termination signal while an alert of the quit road is open answers it:
// the alert closes by itself and the road goes on to the restore and the
// sealed log, also behind the alert that explains a failed start, when the
// program is already ending.
TEST_F(QuitTest, ATerminationSignalClosesTheAlertThatExplainsAFailedStart)
{
    user_.answerModalRun([this](Window&) { ASSERT_TRUE(system_->terminationSignals().deliver(TerminationSignal::Terminate)); });
    startExam([&] {
        set("enableAppSwitcherCheck", Value(true));
        machine_.input().holdModifiers(ModifierFlags { ModifierFlags::kLeftCommand });
    });
    runtime_.runUntilIdle();
    ASSERT_TRUE(machine_.application().hasTerminated());
    std::vector<std::string> expected = kRestoreSteps;
    expected.insert(expected.begin() + 1, "terminate: failed start explained (Holding Super Key Not Allowed!)");
    std::vector<std::string> steps = restoreTranscript();
    ASSERT_GE(steps.size(), expected.size());
    steps.erase(steps.begin(), steps.end() - static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(sealedArchives().size(), 1u);
    EXPECT_TRUE(logged("SIGTERM received while an alert of the quit is open"));
    EXPECT_TRUE(controller().modalAlertWindows().empty());
}

// A settings file that fails the start ("Opening Settings Failed") ends the
// program once its alert is answered: a termination signal while the alert
// is open closes it, and the program ends through the restore with the
// failed start's status instead of waiting for an answer.
TEST_F(QuitTest, ATerminationSignalClosesTheAlertOfASettingsFileThatFailedTheStart)
{
    const std::string corrupt = (root_ / "exam.qvt").string();
    std::ofstream(corrupt) << "not a settings file";
    std::string shownWhenSignalled;
    user_.answerModalRun([&](Window& window) {
        shownWhenSignalled = user_.dialogsShown().empty() ? "" : user_.dialogsShown().back().messageText;
        ASSERT_TRUE(system_->terminationSignals().deliver(TerminationSignal::Terminate));
    });
    startExam([&] { machine_.application().openFile(corrupt); });
    runtime_.runUntilIdle();
    EXPECT_EQ(shownWhenSignalled, "Opening Settings Failed");
    ASSERT_TRUE(machine_.application().hasTerminated());
    EXPECT_EQ(controller().exitStatus(), 1);
    EXPECT_TRUE(controller().modalAlertWindows().empty());
    EXPECT_EQ(machine_.windowSystem().modalWindow(), nullptr);
    EXPECT_TRUE(logged("SIGTERM received while an alert of the quit is open"));
    EXPECT_EQ(restoreTranscript().back(), kRestoreSteps.back());
    EXPECT_EQ(sealedArchives().size(), 1u);
    EXPECT_EQ(QVTSessionState::closingReason(), "Config file could not be decrypted");
}

TEST_F(QuitTest, ATerminationSignalClosesTheQuitConfirmationAndEndsTheExamAsInterrupted)
{
    startExam();
    user_.answerModalRun([this](Window&) { ASSERT_TRUE(system_->terminationSignals().deliver(TerminationSignal::Hangup)); });
    center_.post("requestExitNotification");
    runtime_.runUntilIdle();
    ASSERT_TRUE(machine_.application().hasTerminated());
    EXPECT_EQ(user_.dialogsShown().size(), 1u);
    EXPECT_EQ(QVTSessionState::closingReason(), "Exam interrupted (SIGHUP)");
    EXPECT_EQ(restoreTranscript().back(), kRestoreSteps.back());
    EXPECT_EQ(sealedArchives().size(), 1u);
}

// An exam killed during its run, started again and quit before its page
// opened (here from the running-processes window, while a prohibited
// program runs) keeps its mark: that quit ended no exam, and the next start
// is still locked.
TEST_F(QuitTest, AQuitBeforeTheExamOpenedKeepsTheMarkOfAnInterruptedRun)
{
    auto protectedExam = [&] { set("hashedQuitPassword", Value(hashOf(kQuitPassword))); };
    startExam(protectedExam);
    ASSERT_TRUE(recordedAsInterrupted());
    nextRun(); // the kill: nothing of the quit runs

    system_->processes().addProcess({ .pid = 5002, .executablePath = "/usr/bin/chat" });
    monitoring_.setProhibitedBSDProcesses({ "chat" });
    monitoring_.setProhibitedProcesses({ Value(Value::Dictionary { { "executable", Value(std::string("chat")) },
        { "active", Value(true) } }) });
    startExam(protectedExam);
    ASSERT_TRUE(monitoring_.processListWindowIsOpen()) << "the start waits for the prohibited program";
    ASSERT_FALSE(controller().currentExamStartURL()) << "no exam page opened";
    controller().quitQVTOrSession();
    runtime_.runUntilIdle();
    ASSERT_TRUE(machine_.application().hasTerminated());
    EXPECT_TRUE(recordedAsInterrupted());

    nextRun();
    born();
    EXPECT_TRUE(controller().qvtLockedViewController().isStartingLockedExam());
}

// The list of interrupted exams is a file of the candidate's: deleted after a
// kill, the next start still finds the interrupted exam in the log the
// killed run left unsealed, puts it back on the list and locks; a run of
// another exam that ends properly before then leaves that log unsealed.
TEST_F(QuitTest, AnInterruptedExamWhoseListWasDeletedIsFoundInItsLogAndLocks)
{
    startExam([&] { set("hashedQuitPassword", Value(hashOf(kQuitPassword))); });
    ASSERT_TRUE(recordedAsInterrupted());
    const std::string exam = startURL();
    nextRun(); // the kill
    // The candidate empties the list of interrupted exams.
    store().setPersistedSecureObject(Value(Value::Array()), kAdditionalResourcesKey);
    ASSERT_FALSE(recordedAsInterrupted());

    startExam([&] {
        set("hashedQuitPassword", Value(hashOf(kQuitPassword)));
        set("startURL", Value(std::string("https://other.example/exam")));
    });
    ASSERT_FALSE(controller().lockdownWindows().has_value()) << "another exam";
    center_.post("requestQuitNotification");
    runtime_.runUntilIdle();
    ASSERT_TRUE(machine_.application().hasTerminated());
    EXPECT_TRUE(logged("mark an exam as interrupted: they stay unsealed"));
    nextRun();
    store().setPersistedSecureObject(Value(Value::Array()), kAdditionalResourcesKey);

    // The start as far as the exam's main window, which asks first.
    born();
    set("hashedQuitPassword", Value(hashOf(kQuitPassword)));
    set("startURL", Value(exam));
    controller().initializeLogger();
    controller().conditionallyLockExam();
    runtime_.runUntilIdle();
    ASSERT_TRUE(controller().lockdownWindows().has_value()) << "the re-opened exam locks";
    EXPECT_TRUE(logged("but the log of an earlier session marks it as interrupted"));
    EXPECT_NE(controller().qvtLockedViewController().resignActiveLogString().string().find(
                  "found in the log of an earlier session"),
        std::string::npos);
}

// A Command key held but allowed at the start is no failed start: the quit
// explains nothing.
TEST_F(QuitTest, AllowedCommandKeyAtTheStartIsNoFailedStart)
{
    machine_.input().holdModifiers(ModifierFlags { ModifierFlags::kLeftCommand });
    startExam([&] { set("enableAppSwitcherCheck", Value(false)); });
    ASSERT_FALSE(machine_.application().hasTerminated());
    machine_.input().holdModifiers(ModifierFlags {});
    center_.post("requestQuitNotification");
    runtime_.runUntilIdle();
    EXPECT_TRUE(machine_.application().hasTerminated());
    EXPECT_TRUE(user_.dialogsShown().empty());
    EXPECT_EQ(restoreTranscript(), kRestoreSteps);
}

// The identifiers a launch link of an earlier start left in the client
// settings name nothing of this start, which had no link: its log carries
// no side file and is uploaded under no tenant.
TEST_F(QuitTest, AStartWithoutALaunchLinkFilesItsLogUnderNoEarlierLinksTenant)
{
    // The earlier start, whose launch link left them in the client settings.
    born();
    set("tenantAlias", Value(std::string("acme")));
    set("assessmentUid", Value(std::string("earlier exam")));
    controller_.reset();
    restart();
    ASSERT_EQ(store().secureStringForKey(prefixKey("tenantAlias")), "acme");

    startExam();
    const std::string path = uploadPathOfQuit();
    EXPECT_TRUE(path.starts_with("/Uploaded/QvtClient")) << path;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Paths::logsFolder(), error))
        EXPECT_NE(entry.path().extension(), ".sessionmeta") << entry.path();
    EXPECT_FALSE(store().secureObjectForKey(prefixKey("tenantAlias")));
}

// A launch link that cannot be decoded, handed to a running exam, changes
// nothing: the page and the session's identifiers stay those of the link the
// exam started with, and its log goes to that link's tenant at quit.
TEST_F(QuitTest, ABrokenLaunchLinkHandedToARunningExamChangesNothing)
{
    std::vector<testing::TestVector> links
        = testing::readVectorFile(std::string(LORVANE_FIXTURES_DIR) + "/launch-links/launch-links.txt");
    auto plain = std::find_if(links.begin(), links.end(), [](const auto& link) { return link.text("Name") == "plain link"; });
    ASSERT_NE(plain, links.end());
    startExam([&] { machine_.application().openURLs({ plain->text("Link") }); });
    ASSERT_EQ(controller().assessmentURL(), plain->text("StartURL"));
    ASSERT_EQ(store().secureStringForKey(prefixKey("tenantAlias")), "tenant-a");

    for (const char* broken : { "qvtx:notbase64!!", "qvtx:", "qvtx:eyJhIjoxfQ==", "qvtx:%%%not base64" }) {
        SCOPED_TRACE(broken);
        machine_.application().openURLs({ broken });
        runtime_.runUntilIdle();
        EXPECT_EQ(controller().assessmentURL(), plain->text("StartURL"));
        EXPECT_EQ(store().secureStringForKey(prefixKey("tenantAlias")), "tenant-a");
        EXPECT_EQ(store().secureStringForKey(prefixKey("assessmentUid")), "exam-4711");
    }

    const std::string path = uploadPathOfQuit();
    EXPECT_TRUE(path.starts_with("/Uploaded/tenant-a/")) << path;
}

// A quit after a start that went well explains nothing: no alert is made,
// none is listed as open, the about window is left alone.
TEST_F(QuitTest, ARegularQuitMakesNoAlert)
{
    startExam();
    ASSERT_FALSE(logged("Adding modal alert window"));
    controller().aboutWindowController().showAboutWindowForSeconds(30);
    center_.post("requestQuitNotification");
    runtime_.runUntilIdle();
    ASSERT_TRUE(machine_.application().hasTerminated());
    EXPECT_FALSE(logged("Adding modal alert window"));
    EXPECT_FALSE(logged("made but never shown"));
    EXPECT_TRUE(controller().aboutWindowController().isDisplayed());
}

// The process dies between the lockdown and the quit: the next start puts
// the user's settings back before it caches them, and removes the stale
// screenshot folder; its own quit restores the same originals.
TEST_F(QuitTest, CrashAfterTheLockdownIsRestoredAtTheNextStart)
{
    startExam();
    ASSERT_EQ(systemSetting(QVTSystemManager::kAssistantDomain, QVTSystemManager::kAssistantEnabledKey), Value(false));
    ASSERT_EQ(systemSetting(QVTSystemManager::kTouchBarDomain, QVTSystemManager::kTouchBarGlobalKey),
        Value(std::string("fullControlStrip")));
    std::string redirected = controller().systemManager().scTempPath();
    ASSERT_TRUE(QVTSystemManager::isRedirectionFolderName(redirected));
    std::string folder = Paths::temporaryFolder() + "/" + redirected;
    ASSERT_TRUE(std::filesystem::is_directory(folder));

    // The crash: nothing of the quit runs; the stored settings stay.
    machine_.application().setDelegate(nullptr);
    controller_.reset();
    restart();
    QVTController::initialize(neighbours());
    controller_ = std::make_unique<QVTController>(machine_.platform(), neighbours(), center_);
    controller_->init();
    EXPECT_TRUE(logged("The system settings of the last run were not restored"));
    EXPECT_EQ(systemSetting(QVTSystemManager::kAssistantDomain, QVTSystemManager::kAssistantEnabledKey), Value(true));
    EXPECT_EQ(systemSetting(QVTSystemManager::kDictationDomain, QVTSystemManager::kDictationEnabledKey), Value(true));
    EXPECT_EQ(systemSetting(QVTSystemManager::kTouchBarDomain, QVTSystemManager::kTouchBarGlobalKey),
        Value(std::string("appWithControlStrip")));
    EXPECT_EQ(store().persistedSecureBoolForKey(QVTSystemManager::kCachedSiriKey), true)
        << "the user's value is cached, not the exam's";

    controller_->systemManager().preventScreenCapture();
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the last run's folder is removed";
    EXPECT_TRUE(logged("Looks like QVT didn't quit properly when running last time."));
    EXPECT_EQ(controller_->systemManager().scLocation(), userScreenshots());
    EXPECT_TRUE(controller_->systemManager().restoreScreenCapture());
    EXPECT_EQ(systemSetting(QVTSystemManager::kScreenCaptureDomain, QVTSystemManager::kScreenCaptureLocationKey),
        Value(userScreenshots()));
}

}
}
