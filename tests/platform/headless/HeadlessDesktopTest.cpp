#include "MachineTestSupport.h"

#include "platform/core/BuildInfo.h"
#include "platform/headless/ScopedHeadlessSystem.h"

#include <chrono>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using testing_support::MachineTest;
using Strings = std::vector<std::string>;

class HeadlessDesktopTest : public MachineTest {
protected:
    // Counts screen-parameter changes.
    FeedSubscription countScreenChanges(int& changes)
    {
        return machine_.displays().screenParametersChanged().subscribe([&changes] { ++changes; });
    }

    RunningApplication launch(std::string bundleIdentifier, bool hidden = false)
    {
        RunningApplication application;
        application.bundleIdentifier = bundleIdentifier;
        application.localizedName = bundleIdentifier;
        application.hidden = hidden;
        return machine_.workspace().launch(application);
    }
};

// The Platform's system half is the installed shared system: the one the
// monitoring code reaches without a Platform.
TEST_F(HeadlessDesktopTest, ThePlatformsSystemIsTheSharedOne)
{
    EXPECT_EQ(&machine_.platform().system, &System::shared());
    ScopedHeadlessSystem headless;
    Platform platform = machine_.platform();
    EXPECT_EQ(&platform.system, &headless.system());
    EXPECT_EQ(&platform.system.processes(), &System::shared().processes());
}

TEST_F(HeadlessDesktopTest, ScreensFollowTheDisplaysAndTellOfEveryChangeLater)
{
    HeadlessDisplays& displays = machine_.displays();
    int changes = 0;
    FeedSubscription subscription = countScreenChanges(changes);
    runtime_.runUntilIdle();
    changes = 0;
    ASSERT_EQ(displays.screens().size(), 1u);
    EXPECT_EQ(displays.screens()[0].frame, Rect(0, 0, 1440, 900));
    EXPECT_EQ(displays.screens()[0].visibleFrame, Rect(0, 0, 1440, 876)) << "below the menu bar";

    const DisplayId external = displays.connectDisplay({ { 1920, 1080 }, false, 4268, "DELL U2720Q" });
    EXPECT_EQ(changes, 0) << "told on a later turn of the main loop";
    runtime_.runUntilIdle();
    EXPECT_EQ(changes, 1);
    std::vector<Screen> screens = displays.screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[1], (Screen { external, Rect(1440, 0, 1920, 1080), Rect(1440, 0, 1920, 1080) }));

    displays.mirrorDisplay(external, 1);
    EXPECT_EQ(displays.screens().size(), 1u) << "a mirror has no screen of its own";
    std::optional<std::vector<DisplayInfo>> online = displays.onlineDisplays(nullptr);
    ASSERT_TRUE(online && online->size() == 2u);
    EXPECT_TRUE((*online)[0].main && (*online)[0].builtin && (*online)[0].inMirrorSet);
    EXPECT_EQ((*online)[0].productName, "Color LCD");
    EXPECT_EQ((*online)[0].vendorNumber, 1552u);
    EXPECT_TRUE((*online)[1].inMirrorSet);
    EXPECT_EQ((*online)[1].bounds, Rect(0, 0, 1440, 900)) << "shows its master's picture";

    displays.mirrorDisplay(external, std::nullopt);
    displays.setMainDisplay(external);
    screens = displays.screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].displayId, external) << "the menu bar moved";
    EXPECT_EQ(screens[0].visibleFrame, Rect(0, 0, 1920, 1056));
    EXPECT_EQ(screens[1].frame, Rect(1920, 0, 1440, 900));

    displays.disconnectDisplay(external);
    EXPECT_EQ(displays.screens().size(), 1u);
    runtime_.runUntilIdle();
    EXPECT_EQ(changes, 5);
}

TEST_F(HeadlessDesktopTest, MirroringIsUndoneInOneConfiguration)
{
    HeadlessDisplays& displays = machine_.displays();
    const DisplayId projector = displays.connectDisplay({ { 1024, 768 }, false, 1, std::nullopt });
    displays.mirrorDisplay(projector, 1);
    displays.setHardwareMirrored(1, true);
    runtime_.runUntilIdle();
    int changes = 0;
    FeedSubscription subscription = countScreenChanges(changes);

    struct Case {
        const char* name;
        std::optional<HeadlessDisplays::ConfigurationStep> failing;
        const char* error;
    } cases[] = {
        { "begin refused", HeadlessDisplays::ConfigurationStep::Begin, "No configuration can begin." },
        { "mirroring refused", HeadlessDisplays::ConfigurationStep::ConfigureMirror,
            "The mirroring cannot be changed." },
        { "completing refused", HeadlessDisplays::ConfigurationStep::Complete,
            "The configuration cannot be completed." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        displays.failNextConfigurationStep(*c.failing);
        Error error;
        std::unique_ptr<DisplayConfiguration> configuration = displays.beginConfiguration(&error);
        bool done = configuration && configuration->configureMirrorOfDisplay(projector, std::nullopt, &error)
            && configuration->configureMirrorOfDisplay(1, std::nullopt, &error) && configuration->complete(&error);
        EXPECT_FALSE(done);
        EXPECT_EQ(error.domain, "CGError");
        EXPECT_EQ(error.localizedDescription, c.error);
    }
    {
        // Uncompleted: nothing changes.
        std::unique_ptr<DisplayConfiguration> configuration = displays.beginConfiguration(nullptr);
        ASSERT_TRUE(configuration->configureMirrorOfDisplay(projector, std::nullopt, nullptr));
    }
    {
        std::unique_ptr<DisplayConfiguration> configuration = displays.beginConfiguration(nullptr);
        EXPECT_FALSE(configuration->configureMirrorOfDisplay(99, std::nullopt, nullptr)) << "an unknown display";
        EXPECT_FALSE(configuration->configureMirrorOfDisplay(1, projector, nullptr)) << "a mirror as master";
        EXPECT_TRUE(configuration->complete(nullptr));
    }
    EXPECT_TRUE(displays.appliedMirrorChanges().empty());

    std::unique_ptr<DisplayConfiguration> configuration = displays.beginConfiguration(nullptr);
    ASSERT_TRUE(configuration->configureMirrorOfDisplay(projector, std::nullopt, nullptr));
    ASSERT_TRUE(configuration->configureMirrorOfDisplay(1, std::nullopt, nullptr));
    ASSERT_TRUE(configuration->complete(nullptr));
    EXPECT_FALSE(configuration->complete(nullptr)) << "once";
    const std::vector<DisplayInfo> online = displays.onlineDisplays(nullptr).value();
    for (const DisplayInfo& display : online)
        EXPECT_FALSE(display.inMirrorSet || display.inHardwareMirrorSet) << display.id;
    EXPECT_EQ(displays.appliedMirrorChanges(),
        (std::vector<HeadlessDisplays::MirrorChange> { { projector, std::nullopt }, { 1, std::nullopt } }));
    runtime_.runUntilIdle();
    EXPECT_EQ(changes, 1);

    displays.failNextListing();
    Error error;
    EXPECT_FALSE(displays.onlineDisplays(&error));
    EXPECT_EQ(error.code, 1000);
    EXPECT_TRUE(displays.onlineDisplays(nullptr)) << "only the next listing fails";
}

TEST_F(HeadlessDesktopTest, TheMenuBarTakesRoomOnlyWhileItShows)
{
    HeadlessApplication& application = machine_.application();
    HeadlessDisplays& displays = machine_.displays();
    application.setPresentationOptions(kPresentationHideDock | kPresentationHideMenuBar);
    EXPECT_FALSE(application.isMenuBarVisible());
    EXPECT_EQ(displays.screens()[0].visibleFrame, Rect(0, 0, 1440, 900));
    application.setPresentationOptions(kPresentationHideDock);
    EXPECT_TRUE(application.isMenuBarVisible());
    application.setMenuBarVisible(false);
    EXPECT_EQ(displays.screens()[0].visibleFrame, Rect(0, 0, 1440, 900));
    runtime_.runUntilIdle();
}

TEST_F(HeadlessDesktopTest, OneApplicationIsActiveAndEveryChangeIsTold)
{
    HeadlessWorkspace& workspace = machine_.workspace();
    HeadlessApplication& application = machine_.application();
    Strings events;
    std::vector<FeedSubscription> subscriptions;
    auto record = [&](std::string what) {
        return [&events, what](const RunningApplication& app) { events.push_back(what + " " + app.bundleIdentifier); };
    };
    subscriptions.push_back(workspace.didLaunchApplication().subscribe(record("launched")));
    subscriptions.push_back(workspace.didActivateApplication().subscribe(record("activated")));
    subscriptions.push_back(workspace.didUnhideApplication().subscribe(record("unhidden")));
    subscriptions.push_back(workspace.didTerminateApplication().subscribe(record("terminated")));
    subscriptions.push_back(application.didBecomeActive().subscribe([&] { events.push_back("program active"); }));
    subscriptions.push_back(application.didResignActive().subscribe([&] { events.push_back("program inactive"); }));
    subscriptions.push_back(application.currentSystemPresentationOptionsChanged().subscribe(
        [&] { events.push_back("options " + std::to_string(application.currentSystemPresentationOptions())); }));

    application.setPresentationOptions(0x1FA);
    runtime_.runUntilIdle();
    const RunningApplication browser = launch("org.example.browser");
    workspace.activate(browser.processIdentifier);
    EXPECT_FALSE(application.isActive());
    EXPECT_EQ(application.currentSystemPresentationOptions(), 0u) << "another application's options are in force";
    EXPECT_EQ(events, Strings { "options 506" }) << "nothing is told inside the calls";
    runtime_.runUntilIdle();
    EXPECT_EQ(events,
        (Strings { "options 506", "launched org.example.browser", "activated org.example.browser", "program inactive",
            "options 0" }));
    events.clear();

    workspace.hideOtherApplications();
    EXPECT_TRUE(application.isActive()) << "hiding the active application activates the program";
    EXPECT_TRUE(workspace.runningApplication(browser.processIdentifier)->hidden);
    EXPECT_TRUE(workspace.unhide(browser.processIdentifier));
    EXPECT_FALSE(workspace.unhide(999));
    runtime_.runUntilIdle();
    EXPECT_EQ(events,
        (Strings { "activated " + workspace.currentApplication().bundleIdentifier, "program active", "options 506",
            "unhidden org.example.browser" }));
    events.clear();

    const RunningApplication stubborn = launch("org.example.stubborn");
    workspace.setRefusesToQuit(stubborn.processIdentifier, true);
    EXPECT_TRUE(workspace.terminate(stubborn.processIdentifier)) << "the request was delivered";
    EXPECT_TRUE(workspace.runningApplication(stubborn.processIdentifier));
    workspace.setResistsForceTermination(stubborn.processIdentifier, true);
    EXPECT_FALSE(workspace.forceTerminate(stubborn.processIdentifier));
    EXPECT_TRUE(workspace.terminate(browser.processIdentifier));
    EXPECT_FALSE(workspace.terminate(workspace.currentApplication().processIdentifier));
    EXPECT_FALSE(workspace.runningApplication(browser.processIdentifier));
    runtime_.runUntilIdle();
    EXPECT_EQ(events, (Strings { "launched org.example.stubborn", "terminated org.example.browser" }));
}

TEST_F(HeadlessDesktopTest, ApplicationsAndExecutablesStartOnlyWhenInstalled)
{
    HeadlessWorkspace& workspace = machine_.workspace();
    RunningApplication preview;
    preview.bundleIdentifier = "org.example.preview";
    workspace.installApplication("/usr/lib/preview", preview);
    workspace.installExecutable("/usr/bin/helper");
    std::vector<std::string> outcomes;
    for (const char* path : { "/usr/lib/preview", "/usr/lib/missing" }) {
        workspace.launchApplication(path, [&outcomes](const Error* error) {
            outcomes.push_back(error ? error->localizedDescription : std::string("launched"));
        });
    }
    runtime_.runUntilIdle();
    EXPECT_EQ(outcomes, (Strings { "launched", "The application \"/usr/lib/missing\" cannot be found." }));
    EXPECT_EQ(workspace.runningApplications().back().bundlePath, "/usr/lib/preview");

    EXPECT_TRUE(workspace.startExecutable("/usr/bin/helper", { "" }, nullptr));
    Error error;
    EXPECT_FALSE(workspace.startExecutable("/usr/bin/missing", {}, &error));
    EXPECT_EQ(error.localizedDescription, "The program \"/usr/bin/missing\" cannot be found.");
    EXPECT_EQ(workspace.startedExecutables().size(), 1u);
    EXPECT_EQ(workspace.startedExecutables()[0].second, Strings { "" });

    workspace.setApplicationsForURLScheme("https", { "org.example.browser" });
    EXPECT_EQ(workspace.applicationsForURLScheme("https"), Strings { "org.example.browser" });
    EXPECT_TRUE(workspace.applicationsForURLScheme("ftp").empty());
}

TEST_F(HeadlessDesktopTest, TheWindowListHoldsEveryProgramsWindowsFrontToBack)
{
    HeadlessWorkspace& workspace = machine_.workspace();
    const RunningApplication sharing = launch("org.example.sharing");
    workspace.addWindow({ sharing.processIdentifier, "Sharing", "Overlay", 101, true });
    workspace.addWindow({ sharing.processIdentifier, "Sharing", "Hidden", 0, false });
    auto cover = showWindow("cover", 26);
    cover->setTitle("Cover");
    auto hidden = machine_.windowSystem().createWindow({ "hidden", Rect(0, 0, 10, 10) });

    std::vector<std::string> names;
    for (const WindowListEntry& entry : workspace.windowList(WindowListOption::OnScreenOnly))
        names.push_back(entry.ownerName + ": " + entry.name + " @" + std::to_string(entry.layer));
    EXPECT_EQ(names, (Strings { "Sharing: Overlay @101", std::string(buildinfo::kBundleName) + ": Cover @26" }));
    EXPECT_EQ(workspace.windowList(WindowListOption::All).size(), 4u);

    workspace.quit(sharing.processIdentifier);
    EXPECT_EQ(workspace.windowList(WindowListOption::All).size(), 2u) << "its windows went with it";
    runtime_.runUntilIdle();
}

class RecordingDelegate final : public ApplicationDelegate {
public:
    void applicationWillFinishLaunching() override { events.push_back("will finish"); }
    void applicationDidFinishLaunching() override { events.push_back("did finish"); }
    bool applicationOpenFile(const std::string& fileName) override
    {
        events.push_back("open " + fileName);
        return true;
    }
    void applicationOpenURLs(const std::vector<std::string>& urls) override
    {
        events.push_back("links " + urls.front());
    }
    TerminateReply applicationShouldTerminate() override
    {
        events.push_back("should terminate");
        return replies.empty() ? TerminateReply::Now : std::exchange(replies, {}).front();
    }
    void applicationWillTerminate() override { events.push_back("will terminate"); }

    Strings events;
    std::vector<TerminateReply> replies;
};

TEST_F(HeadlessDesktopTest, LaunchingHandsOverFilesAndLinksInOrder)
{
    HeadlessApplication& application = machine_.application();
    RecordingDelegate delegate;
    application.setDelegate(&delegate);
    application.openFile("/tmp/exam.qvt");
    application.openURLs({ "qvts://example.org/exam.qvt" });
    application.launch();
    application.openFile("/tmp/later.qvt");
    EXPECT_EQ(delegate.events,
        (Strings { "will finish", "open /tmp/exam.qvt", "links qvts://example.org/exam.qvt", "did finish" }));
    runtime_.runUntilIdle();
    EXPECT_EQ(delegate.events.back(), "open /tmp/later.qvt");
    application.setDelegate(nullptr);
}

TEST_F(HeadlessDesktopTest, TerminatingGoesThroughTheDelegatesGate)
{
    HeadlessApplication& application = machine_.application();
    RecordingDelegate delegate;
    application.setDelegate(&delegate);
    delegate.replies = { TerminateReply::Cancel };
    auto ticker = runtime_.scheduleMainTimer(1s, 1s, RunLoopMode::Default, [&] {
        if (runtime_.monotonicNow() >= Duration(3s))
            application.terminate();
    });
    application.run();
    EXPECT_EQ(runtime_.monotonicNow(), Duration(4s)) << "the first request was refused";
    EXPECT_TRUE(application.hasTerminated());
    EXPECT_EQ(delegate.events,
        (Strings { "will finish", "did finish", "should terminate", "should terminate", "will terminate" }));
    application.terminate();
    EXPECT_EQ(delegate.events.size(), 5u) << "a request after the end is ignored";
    application.setDelegate(nullptr);
}

// The application controller's key monitor and the lock-screen guard's tap.
TEST_F(HeadlessDesktopTest, KeysGoThroughTapsThenMonitorsThenTheKeyWindow)
{
    HeadlessInput& input = machine_.input();
    Strings seen;
    std::unique_ptr<KeyEventHook> monitor = input.addLocalKeyMonitor([&](const KeyEvent& event) {
        const bool leftOption = event.modifiers.has(ModifierFlags::kLeftOption);
        if (event.keyCode == kKeyCodeTab && leftOption) {
            seen.push_back(event.modifiers.has(ModifierFlags::kLeftShift) ? "previous" : "next");
            return KeyEventDisposition::Consume;
        }
        return KeyEventDisposition::Pass;
    });
    const KeyCombination lock { "l", { ModifierFlags::kLeftCommand } };
    const KeyCombination heldElsewhere { "Tab", { ModifierFlags::kLeftOption } };
    input.holdElsewhere(heldElsewhere);
    Strings grabbed;
    std::vector<KeyCombination> unsupported;
    std::unique_ptr<KeyEventHook> tap = input.grabKeyCombinations(
        { lock, heldElsewhere }, [&](const KeyCombination& pressed) { grabbed.push_back(pressed.keysym); }, &unsupported);
    ASSERT_TRUE(tap);
    EXPECT_EQ(unsupported, (std::vector<KeyCombination> { heldElsewhere }));
    auto page = showWindow("browser");
    page->makeKeyAndOrderFront();

    using Outcome = HeadlessInput::Delivery::Outcome;
    struct Case {
        const char* name;
        uint16_t key;
        uint32_t modifiers;
        Outcome outcome;
    } cases[] = {
        { "left Option-Tab", kKeyCodeTab, ModifierFlags::kLeftOption, Outcome::ConsumedByKeyMonitor },
        { "left Option-left Shift-Tab", kKeyCodeTab, ModifierFlags::kLeftOption | ModifierFlags::kLeftShift,
            Outcome::ConsumedByKeyMonitor },
        { "right Option-Tab reaches the page", kKeyCodeTab, ModifierFlags::kRightOption,
            Outcome::DeliveredToKeyWindow },
        { "Q", kKeyCodeQ, 0, Outcome::DeliveredToKeyWindow },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(user_.pressKey(c.key, { c.modifiers }).outcome, c.outcome);
    }
    EXPECT_EQ(seen, (Strings { "next", "previous" }));
    EXPECT_EQ(input.pressCombination({ "l", { ModifierFlags::kRightCommand } }).outcome, Outcome::SwallowedByGrab);
    // Not grabbed: it takes the way of every other key.
    EXPECT_EQ(input.pressCombination(heldElsewhere).outcome, Outcome::DeliveredToKeyWindow);
    EXPECT_EQ(grabbed, (Strings { "l" }));
    EXPECT_EQ(user_.pressKey(kKeyCodeTab).window, page->handle());

    // Another application in front: its keys pass the program's monitor by,
    // not the session's tap.
    const RunningApplication other = launch("org.example.other");
    machine_.workspace().activate(other.processIdentifier);
    EXPECT_EQ(user_.pressKey(kKeyCodeTab, { ModifierFlags::kLeftOption }),
        (HeadlessInput::Delivery { Outcome::DeliveredToApplication, {}, other.processIdentifier }));
    EXPECT_EQ(input.pressCombination(lock).outcome, Outcome::SwallowedByGrab);
    input.postKeyEvent({ kKeyCodeReturn, {} });
    ASSERT_EQ(input.postedKeyEvents().size(), 1u);
    EXPECT_EQ(input.postedKeyEvents()[0].second.processIdentifier, other.processIdentifier);

    // Holding the keyboard, the program gets every key although another is in front.
    std::unique_ptr<KeyEventHook> keyboard = input.grabKeyboard(nullptr);
    ASSERT_TRUE(keyboard);
    EXPECT_TRUE(input.keyboardGrabbed());
    EXPECT_EQ(user_.pressKey(kKeyCodeTab).outcome, Outcome::DeliveredToKeyWindow);
    keyboard.reset();
    EXPECT_EQ(user_.pressKey(kKeyCodeTab).outcome, Outcome::DeliveredToApplication);
    input.setKeyboardGrabRefused(true);
    Error error;
    EXPECT_FALSE(input.grabKeyboard(&error));
    EXPECT_NE(error.localizedDescription.find("unsupported"), std::string::npos);

    monitor.reset();
    tap.reset();
    machine_.application().activateIgnoringOtherApps();
    EXPECT_EQ(user_.pressKey(kKeyCodeTab, { ModifierFlags::kLeftOption }).outcome, Outcome::DeliveredToKeyWindow);
    EXPECT_EQ(seen.size(), 2u);
    runtime_.runUntilIdle();
}

TEST_F(HeadlessDesktopTest, WithoutAccessibilityTrustThereIsNoTap)
{
    HeadlessInput& input = machine_.input();
    input.setAccessibilityTrusted(false);
    EXPECT_FALSE(input.isAccessibilityTrusted(AccessibilityPrompt::No));
    EXPECT_EQ(input.accessibilityPrompts(), 0);
    EXPECT_FALSE(input.isAccessibilityTrusted(AccessibilityPrompt::Yes));
    EXPECT_EQ(input.accessibilityPrompts(), 1);
    std::vector<KeyCombination> unsupported;
    EXPECT_FALSE(input.grabKeyCombinations({ { "l", { ModifierFlags::kLeftCommand } } }, {}, &unsupported));
}

TEST_F(HeadlessDesktopTest, TheProgramCanRefuseIdleSleepButNotALidClosing)
{
    HeadlessPowerManagement& power = machine_.powerManagement();
    std::vector<SystemPowerMessage> messages;
    std::unique_ptr<SystemPowerRegistration> registration
        = power.registerForSystemPower([&](SystemPowerMessage message) {
              messages.push_back(message);
              return message == SystemPowerMessage::CanSystemSleep ? SleepReply::Cancel : SleepReply::Allow;
          });
    ASSERT_TRUE(registration);
    int wakes = 0, screenWakes = 0;
    FeedSubscription woke = machine_.workspace().didWake().subscribe([&] { ++wakes; });
    FeedSubscription screensWoke = machine_.workspace().screensDidWake().subscribe([&] { ++screenWakes; });

    EXPECT_FALSE(power.requestIdleSleep());
    EXPECT_FALSE(power.isAsleep());
    power.forceSleep();
    EXPECT_TRUE(power.isAsleep());
    power.wake();
    runtime_.runUntilIdle();
    EXPECT_EQ(messages,
        (std::vector<SystemPowerMessage> { SystemPowerMessage::CanSystemSleep, SystemPowerMessage::SystemWillSleep,
            SystemPowerMessage::SystemWillPowerOn, SystemPowerMessage::SystemHasPoweredOn }));
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(screenWakes, 1);

    registration.reset();
    EXPECT_TRUE(power.requestIdleSleep()) << "nobody refuses any more";
    power.wake();
    power.setRegistrationRefused(true);
    EXPECT_FALSE(power.registerForSystemPower([](SystemPowerMessage) { return SleepReply::Allow; }));

    std::optional<PowerAssertionId> assertion = power.preventDisplaySleep("Lorvane Kiosk Mode");
    ASSERT_TRUE(assertion);
    EXPECT_EQ(power.assertions().at(*assertion), "Lorvane Kiosk Mode");
    power.releaseAssertion(*assertion);
    EXPECT_TRUE(power.assertions().empty());
    power.setAssertionsRefused(true);
    EXPECT_FALSE(power.preventDisplaySleep("again"));
    runtime_.runUntilIdle();
}

TEST_F(HeadlessDesktopTest, ThePasteboardKeepsItemsWithEveryType)
{
    HeadlessPasteboard& pasteboard = machine_.pasteboard();
    const PasteboardItem rich { { { "text/html", toData("<b>x</b>") },
        { std::string(kPasteboardTypeString), toData("x") } } };
    const PasteboardItem image { { { "image/png", Data { 0x89, 0x50 } } } };
    ASSERT_TRUE(pasteboard.writeItems({ rich, image }));
    ASSERT_TRUE(pasteboard.writeString("plain"));
    EXPECT_EQ(pasteboard.strings(), (Strings { "x", "plain" }));
    EXPECT_EQ(pasteboard.items().size(), 3u);
    EXPECT_EQ(pasteboard.items()[0], rich);
    pasteboard.clearContents();
    EXPECT_TRUE(pasteboard.items().empty());
}

TEST_F(HeadlessDesktopTest, ResourcesFallBackToTheKey)
{
    HeadlessResources& resources = machine_.resources();
    resources.setLocalizedString("NewUpdateAvailable", "A new version is available");
    resources.addImage({ "QVTShutDownIcon", { 64, 64 } });
    EXPECT_EQ(resources.localizedString("NewUpdateAvailable"), "A new version is available");
    EXPECT_EQ(resources.localizedString("Quit Lorvane"), "Quit Lorvane");
    EXPECT_EQ(resources.image("QVTShutDownIcon"), (Image { "QVTShutDownIcon", { 64, 64 } }));
    EXPECT_FALSE(resources.image("AboutQVT"));
}

}
}
