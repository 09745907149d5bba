#include "AppTestSupport.h"

#include "global/QVTSessionState.h"

namespace lorvane::testing_support {
namespace {

class ObserverTest : public ControllerTest { };

const RunningApplication kEditor { 4242, "org.example.editor", "Editor", "", "/usr/bin/editor" };

TEST_F(ObserverTest, EveryRegistrationDeliversToItsHandler)
{
    QVTController& qvt = born();
    qvt.applicationWillFinishLaunching();
    HeadlessWorkspace& workspace = machine_.workspace();
    HeadlessApplication& application = machine_.application();
    struct Case {
        std::string trigger;
        std::function<void()> fire;
        std::vector<std::string> delivered;
    };
    auto post = [this](std::string name) { return [this, name] { center_.post(name); }; };
    std::vector<Case> cases {
        { "application resigned active", [&] { application.didResignActive().notify(); },
            { "regainActiveStatus NSApplicationDidResignActiveNotification", "observeValueForKeyPath isActive" } },
        { "application activated", [&] { workspace.didActivateApplication().notify(kEditor); },
            { "regainActiveStatus NSWorkspaceDidActivateApplicationNotification" } },
        { "application unhidden", [&] { workspace.didUnhideApplication().notify(kEditor); },
            { "regainActiveStatus NSWorkspaceDidUnhideApplicationNotification" } },
        { "application launched", [&] { workspace.didLaunchApplication().notify(kEditor); },
            { "appLaunch NSWorkspaceDidLaunchApplicationNotification", "observeValueForKeyPath runningApplications" } },
        { "machine woke", [&] { workspace.didWake().notify(); },
            { "reassertLockdownAfterInterruption NSWorkspaceDidWakeNotification" } },
        { "screens woke", [&] { workspace.screensDidWake().notify(); },
            { "reassertLockdownAfterInterruption NSWorkspaceScreensDidWakeNotification" } },
        { "session came back", [&] { workspace.sessionDidBecomeActive().notify(); },
            { "reassertLockdownAfterInterruption NSWorkspaceSessionDidBecomeActiveNotification",
                "lockQVT NSWorkspaceSessionDidBecomeActiveNotification" } },
        { "session switched away", [&] { workspace.sessionDidResignActive().notify(); },
            { "lockQVT NSWorkspaceSessionDidResignActiveNotification" } },
        { "screen unlocked", [&] { workspace.screenIsUnlocked().notify(); },
            { "reassertLockdownAfterInterruption com.apple.screenIsUnlocked" } },
        { "application terminated", [&] { workspace.didTerminateApplication().notify(kEditor); },
            { "observeValueForKeyPath runningApplications", "observeValueForKeyPath isTerminated" } },
        { "Space changed", [&] { workspace.activeSpaceDidChange().notify(); },
            { "spaceSwitch NSWorkspaceActiveSpaceDidChangeNotification" } },
        { "program became active", [&] { application.didBecomeActive().notify(); },
            { "QVTgotActive NSApplicationDidBecomeActiveNotification", "observeValueForKeyPath isActive" } },
        { "presentation options changed", [&] { application.currentSystemPresentationOptionsChanged().notify(); },
            { "observeValueForKeyPath currentSystemPresentationOptions" } },
        { "screens changed", [&] { machine_.displays().screenParametersChanged().notify(); },
            { "adjustScreenLocking NSApplicationDidChangeScreenParametersNotification" } },
        { "quit", post("requestQuitNotification"), { "requestedQuit requestQuitNotification" } },
        { "main screen", post("mainScreenChanged"), { "changeMainScreen mainScreenChanged" } },
        { "exit", post("requestExitNotification"), { "exitQVT requestExitNotification" } },
        { "quit with confirmation", post("requestQuitWPwdNotification"),
            { "requestedQuitWPwd requestQuitWPwdNotification" } },
        { "restart", post("requestRestartNotification"), { "requestedRestart requestRestartNotification" } },
        // Kiosk mode changes the options in force, which the observer hears.
        { "kiosk", post("requestStartKioskMode"),
            { "startKioskMode requestStartKioskMode", "observeValueForKeyPath currentSystemPresentationOptions" } },
        { "reinforce", post("requestReinforceKioskMode"),
            { "requestedReinforceKioskMode requestReinforceKioskMode",
                "observeValueForKeyPath currentSystemPresentationOptions" } },
        { "about",
            [this, fire = post("requestShowAboutNotification")] {
                user_.answerModalRun([this](Window&) { machine_.windowSystem().stopModal(0); });
                fire();
            },
            { "requestedShowAbout requestShowAboutNotification" } },
        { "close about", post("requestCloseAboutWindowNotification"),
            { "closeAboutWindow requestCloseAboutWindowNotification" } },
        { "help", post("requestShowHelpNotification"), { "requestedShowHelp requestShowHelpNotification" } },
        { "plug-ins", post("switchPluginsOn"), { "switchPluginsOn switchPluginsOn" } },
        { "preferences closed", post("preferencesClosed"), { "preferencesClosed preferencesClosed" } },
        { "preferences closed, restart", post("preferencesClosedRestartQVT"),
            { "preferencesClosedRestartQVT preferencesClosedRestartQVT" } },
        { "mirroring", post("detectedBuiltinDisplayMirroring"),
            { "terminateQVTDueToScreenMirroringDetected detectedBuiltinDisplayMirroring" } },
    };
    for (std::string reason : { "detectedReOpeningExam", "detectedScreenSharing", "detectedSiri", "detectedDictation",
             "detectedProhibitedProcess", "detectedSIGSTOP", "detectedRequiredBuiltinDisplayMissing" })
        cases.push_back({ reason, post(reason), { "lockQVT " + reason } });
    // During the start a missing built-in display is told in an alert, which ends the start.
    cases.back().fire = [this, fire = cases.back().fire] {
        user_.answerAlert(kAlertFirstButtonReturn, "No Built-In Display Available!");
        fire();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        forgetTranscript();
        c.fire();
        runtime_.runUntilIdle();
        EXPECT_EQ(transcript(), c.delivered);
    }
    // Launches are counted by an event-driven watcher, never stalled.
    EXPECT_EQ(QVTSessionState::watcherKindForTesting("NewProcessStartUpWatchDog"),
        (QVTSessionState::WatcherKindForTesting { false, 0 }));
}

TEST_F(ObserverTest, NothingIsDeliveredOnceTheControllerIsGone)
{
    born();
    controller_.reset();
    forgetTranscript();
    machine_.workspace().didWake().notify();
    center_.post("requestQuitNotification");
    runtime_.runUntilIdle();
    EXPECT_TRUE(transcript().empty());
}

}
}
