#include "URLFilterStoreTest.h"
#include "app/Recorder.h"
#include "browser/CEFBrowser.h"
#include "browser/ClientApp.h"
#include "browser/QVTBrowserController.h"
#include "global/QVTSessionState.h"
#include "platform/core/Base64.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/core/Unicode.h"
#include "platform/headless/HeadlessMainEngine.h"
#include "platform/headless/HeadlessMediaAccess.h"
#include "platform/headless/HeadlessWeb.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/web/EngineCommandLine.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace lorvane {
namespace {

using Switches = std::vector<EngineCommandLine::Switch>;

// The switches every engine process carries, in order, without the debugging port.
const Switches kSwitchesWithoutDebugging {
    { "enable-media-stream", std::nullopt },
    { "use-fake-ui-for-media-stream", std::nullopt },
    { "auto-select-desktop-capture-source", "Entire screen" },
    { "disable-web-security", std::nullopt },
    { "allow-running-insecure-content", std::nullopt },
    { "enable-experimental-web-platform-features", std::nullopt },
    { "enable-gpu-rasterization", std::nullopt },
    { "disable-background-timer-throttling", std::nullopt },
    { "disable-renderer-backgrounding", std::nullopt },
    { "disable-backgrounding-occluded-windows", std::nullopt },
    { "force-webrtc-ip-handling-policy", "disable_non_proxied_udp" },
    { "log-level", "0" },
};

// A probe file at `path`, as a recording leaves it (the folder made when missing).
void leaveProbe(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// The main page's engine glue on the headless main engine, with an exam's
// settings in memory.
class MainPageEngineTest : public testing_support::URLFilterStoreTest {
protected:
    void SetUp() override
    {
        URLFilterStoreTest::SetUp();
        QVTSessionState::resetForTesting();
        std::filesystem::create_directories(Paths::temporaryFolder());
        web_.serve("https://exam.test/", { .title = "Exam", .frames = { "https://exam.test/a", "https://other.test/b" } });
        web_.serve("https://exam.test/a", {});
        web_.serve("https://other.test/b", {});
        web_.serve("https://exam.test/next", {});
        web_.serve("https://exam.test/quit", {});
        web_.serve("https://evil.test/", {});
        observation_ = NotificationCenter::defaultCenter().addObserver(
            "", nullptr, [this](const NotificationCenter::Notification& note) { notifications_.push_back(note.name); });
    }

    void TearDown() override
    {
        observation_.reset();
        QVTSessionState::resetForTesting();
        URLFilterStoreTest::TearDown();
    }

    void set(std::string_view name, Value value) { store().setSecureObject(std::move(value), prefixKey(name)); }
    void run() { runtime_.runUntilIdle(); }

    // Starts the engine and launches the main page in window 7.
    EngineBrowser launch(const std::string& url = "https://exam.test/")
    {
        EXPECT_TRUE(engine_.initialize(app_, { .sandboxDisabled = true }, nullptr));
        Error error;
        EXPECT_TRUE(cefBrowser_.launchURL(WindowHandle(7), Size { 1024.7, 700.2 }, url, &error)) << error.summary();
        run();
        EXPECT_TRUE(cefBrowser_.browser());
        return cefBrowser_.browser().value_or(EngineBrowser {});
    }

    EngineFrame mainFrame() { return engine_.mainFrame(*cefBrowser_.browser()); }

    VirtualRuntime runtime_;
    HeadlessWeb web_;
    HeadlessMainEngine engine_ { runtime_, web_ };
    HeadlessMediaAccess mediaAccess_;
    ClientApp app_ { engine_, runtime_ };
    std::unique_ptr<QVTBrowserController> browserController_ = std::make_unique<QVTBrowserController>();
    CEFBrowser cefBrowser_ { engine_, mediaAccess_, [this] { return browserController_.get(); } };
    std::vector<std::string> notifications_;
    NotificationCenter::Observation observation_;
};

TEST_F(MainPageEngineTest, EveryEngineProcessGetsTheSwitchTableAndTheDebuggingPortOnlyWithTheDeveloperConsole)
{
    for (const bool developerConsole : { false, true }) {
        SCOPED_TRACE(developerConsole ? "developer console allowed" : "developer console not allowed");
        set("allowDeveloperConsole", Value(developerConsole));
        Switches expected = kSwitchesWithoutDebugging;
        if (developerConsole) {
            expected.push_back({ "remote-debugging-port", "9222" });
            expected.push_back({ "remote-allow-origins", "*" });
        }
        HeadlessMainEngine engine(runtime_, web_);
        ClientApp app(engine, runtime_);
        for (const char* type : { "gpu-process", "utility" })
            EXPECT_EQ(engine.executeSubprocess(app, { "lorvane", std::string("--type=") + type }), 0);
        ASSERT_TRUE(engine.initialize(app, {}, nullptr));
        CEFBrowser launcher(engine, mediaAccess_, [] { return nullptr; });
        ASSERT_TRUE(launcher.launchURL(WindowHandle(7), Size { 800, 600 }, "https://exam.test/", nullptr));
        run();

        std::set<std::string> types;
        for (const HeadlessEngineProcess& process : engine.processes()) {
            SCOPED_TRACE(process.type);
            types.insert(process.type);
            Switches own = process.commandLine.switches();
            if (!process.type.empty()) {
                ASSERT_FALSE(own.empty());
                EXPECT_EQ(own.front(), (EngineCommandLine::Switch { "type", process.type }));
                own.erase(own.begin());
            }
            EXPECT_EQ(own, expected);
            EXPECT_FALSE(process.commandLine.hasSwitch("ignore-certificate-errors"));
        }
        EXPECT_EQ(types, (std::set<std::string> { "", "gpu-process", "utility", "renderer" }));
        EXPECT_GE(countLogged("commandline strings lorvane --type=renderer --enable-media-stream"), 1u);
        engine.shutdown();
    }
}

TEST_F(MainPageEngineTest, TheMainWindowShowsTheStartURLInItsWholeContentWithTheThreeFeaturesOn)
{
    launch();
    ASSERT_EQ(engine_.browsers().size(), 1u);
    const HeadlessEngineBrowser& browser = engine_.browsers()[0];
    EXPECT_EQ(browser.host, WindowHandle(7));
    EXPECT_EQ(browser.bounds, Rect(0, 0, 1024, 700));
    EXPECT_EQ(browser.url, "https://exam.test/");
    EXPECT_EQ(browser.settings.javaScript, EngineFeatureState::Enabled);
    EXPECT_EQ(browser.settings.javaScriptAccessClipboard, EngineFeatureState::Enabled);
    EXPECT_EQ(browser.settings.webGL, EngineFeatureState::Enabled);
    EXPECT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/");
    EXPECT_EQ(countLogged("[CEFBrowser] CEF Browser starting - URL: https://exam.test/"), 1u);
    EXPECT_EQ(countLogged("[CEFBrowser] Current screen recording permission status: GRANTED"), 1u);
}

TEST_F(MainPageEngineTest, ABrowserTheEngineCannotMakeIsReportedNotTakenForSuccess)
{
    ASSERT_TRUE(engine_.initialize(app_, {}, nullptr));
    engine_.setBrowserCreationFails(true);
    Error error;
    EXPECT_FALSE(cefBrowser_.launchURL(WindowHandle(7), Size { 800, 600 }, "https://exam.test/", &error));
    EXPECT_FALSE(error.localizedDescription.empty());
    EXPECT_EQ(countLogged("[CEFBrowser] The exam page's browser could not be made"), 1u);
    run();
    EXPECT_FALSE(cefBrowser_.browser());
}

TEST_F(MainPageEngineTest, EveryContextOfEveryFrameGetsAFreshIdentifierAndTheRecordingProbe)
{
    mediaAccess_.setScreenCaptureAllowed(false);
    launch();
    EXPECT_EQ(countLogged("[CEFBrowser] Current screen recording permission status: DENIED"), 1u);
    // The probe file appears before the next document, where the start-up probe writes it.
    leaveProbe(Recorder::probeFilePath());
    engine_.userNavigates(mainFrame(), "https://exam.test/next");
    run();

    const std::regex identifier("[0-9A-F]{3}(:[0-9A-F]{3}){5}");
    std::set<std::string> identifiers;
    ASSERT_EQ(engine_.contexts().size(), 4u); // the page, its two frames, the next page
    for (size_t index = 0; index < engine_.contexts().size(); ++index) {
        const HeadlessScriptContext& context = engine_.contexts()[index];
        SCOPED_TRACE(context.url);
        ASSERT_EQ(context.globals.count("qvtSecureVariable"), 1u);
        const std::string text = context.globals.at("qvtSecureVariable").asString();
        EXPECT_TRUE(std::regex_match(text, identifier)) << text;
        identifiers.insert(text);
        EXPECT_EQ(context.globals.at("canRecordScreen"), Value(index == 3));
    }
    EXPECT_EQ(identifiers.size(), 4u);
}

TEST_F(MainPageEngineTest, TheProbeWaitOffTheMainThreadLooksEvery50MillisecondsForAtMost2Seconds)
{
    const Duration start = runtime_.monotonicNow();
    EXPECT_FALSE(app_.getCanRecordScreen(ClientApp::ProbeWait::UpTo2Seconds));
    EXPECT_EQ(runtime_.monotonicNow() - start, std::chrono::seconds(2));
    EXPECT_EQ(countLogged("Cannot Record Screen"), 1u);

    leaveProbe(Recorder::probeFilePath());
    const Duration again = runtime_.monotonicNow();
    EXPECT_TRUE(app_.getCanRecordScreen(ClientApp::ProbeWait::UpTo2Seconds));
    EXPECT_EQ(runtime_.monotonicNow(), again);
    EXPECT_EQ(countLogged("Can Record Screen"), 1u);
}

TEST_F(MainPageEngineTest, OnlyTheProbeInTheUsersOwnRuntimeFolderSaysTheScreenCanBeRecorded)
{
    // Anyone on the machine may leave a file of that name in the shared temporary folder.
    leaveProbe(std::filesystem::path(Paths::temporaryFolder()) / "test.mp4");
    EXPECT_FALSE(app_.getCanRecordScreen(ClientApp::ProbeWait::No));
    leaveProbe(Recorder::probeFilePath());
    EXPECT_TRUE(app_.getCanRecordScreen(ClientApp::ProbeWait::No));
    EXPECT_EQ(std::filesystem::path(Recorder::probeFilePath()).parent_path(), Paths::runtimeFolder());
}

TEST_F(MainPageEngineTest, ChangeTextInJSRunsInTheMainFrameForOneTextArgumentOnly)
{
    launch();
    const std::optional<EngineFrame> subFrame = engine_.frameForURL("https://other.test/b");
    ASSERT_TRUE(subFrame);
    EXPECT_EQ(engine_.callNativeFunction(*subFrame, "ChangeTextInJS", { Value("abc") }), true);
    EXPECT_EQ(engine_.callNativeFunction(mainFrame(), "ChangeTextInJS", { Value("") }), true);
    EXPECT_EQ(engine_.callNativeFunction(mainFrame(), "ChangeTextInJS", { Value(int64_t { 5 }) }), false);
    EXPECT_EQ(engine_.callNativeFunction(mainFrame(), "ChangeTextInJS", {}), false);
    EXPECT_EQ(engine_.callNativeFunction(mainFrame(), "ChangeTextInJS", { Value("a"), Value("b") }), false);

    ASSERT_EQ(engine_.executedScripts().size(), 2u);
    EXPECT_EQ(engine_.executedScripts()[0].frame, mainFrame());
    EXPECT_EQ(engine_.executedScripts()[0].code, "ChangeText('abc');");
    EXPECT_EQ(engine_.executedScripts()[0].scriptURL, "https://exam.test/");
    EXPECT_EQ(engine_.executedScripts()[0].startLine, 0);
    EXPECT_EQ(engine_.executedScripts()[1].code, "ChangeText('');");
    ASSERT_EQ(engine_.extensions().size(), 1u);
    EXPECT_EQ(engine_.extensions()[0].source.size(), 172u);
}

TEST_F(MainPageEngineTest, ChangeTextInJSHandsHostileTextsToTheMainFrameExactlyAsNodeReadsThem)
{
    const std::string texts[] = {
        "abc",
        "",
        "it's",
        "'); document.title = 'owned'; ('",
        "\\'); evil(); //",
        "back\\slash \\u0041 \\x41 \\",
        "line\nbreak\r\nand\rreturn",
        "\xE2\x80\xA8separators\xE2\x80\xA9",
        "</script><script>evil()</script><!--",
        "\"double\" `back` ${template}",
        std::string("nul\0byte\ttab\x01\x7f", 14),
        "pr\xC3\xBC" "fung \xE8\xA9\xA6\xE9\xA8\x93 \xF0\x9F\x98\x80",
        "bad \xFF\xFE utf-8 \xC3",
    };
    std::ostringstream program;
    program << "const vm = require('vm');\n"
               "const scripts = [\n";
    for (const std::string& text : texts) {
        const std::string script = "ChangeText(" + ClientApp::javaScriptStringLiteral(text) + ");";
        EXPECT_EQ(script.find_first_of("\n\r"), std::string::npos) << script;
        program << "  Buffer.from('" << base64::encode(Data(script.begin(), script.end())) << "', 'base64').toString('latin1'),\n";
    }
    program << "];\n"
               "for (const script of scripts) {\n"
               "  const seen = [];\n"
               "  try {\n"
               "    vm.runInNewContext(script, { ChangeText: (text) => seen.push(text), document: {}, evil: () => seen.push('EVIL') });\n"
               "    console.log(seen.length === 1 ? Buffer.from(seen[0], 'utf8').toString('hex') : 'CALLS ' + seen.length);\n"
               "  } catch (error) { console.log('ERROR ' + error.message); }\n"
               "}\n";
    const testing::SubprocessResult result = testing::runSubprocess({ "node", "-e", program.str() });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const std::string expected = unicode::replacingInvalidUtf8(text);
        EXPECT_EQ(line, hexString(Data(expected.begin(), expected.end())));
    }
}

TEST_F(MainPageEngineTest, APopupLoadsIntoTheMainFrameAndOpensNoWindowEvenInAStorm)
{
    launch();
    for (int index = 0; index < 50; ++index)
        engine_.scriptOpensPopup(mainFrame(), index % 2 ? "https://exam.test/next" : "https://exam.test/a");
    engine_.scriptOpensPopup(*engine_.frameForURL("https://other.test/b"), "https://exam.test/next");
    run();
    EXPECT_EQ(engine_.browsers().size(), 1u);
    EXPECT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/next");
}

TEST_F(MainPageEngineTest, MediaRequestsAreGrantedExactlyAsAsked)
{
    launch();
    const MediaPermissions requests[] = {
        { .deviceAudioCapture = true, .deviceVideoCapture = true },
        { .desktopVideoCapture = true },
        { .deviceAudioCapture = true, .desktopAudioCapture = true },
    };
    for (const MediaPermissions& requested : requests)
        engine_.requestMediaAccess(mainFrame(), "https://other.test", requested);
    run();
    ASSERT_EQ(engine_.mediaRequests().size(), std::size(requests));
    for (size_t index = 0; index < std::size(requests); ++index)
        EXPECT_EQ(engine_.mediaRequests()[index].granted, requests[index]);
}

TEST_F(MainPageEngineTest, AQuitLinkInTheMainPageQuitsAndLoadsNothing)
{
    struct Case {
        const char* name;
        const char* quitURL;
        bool confirm;
        const char* target;
        std::optional<std::string> notification;
    };
    const Case cases[] = {
        { "quit link with confirmation", "https://exam.test/quit/", true, "https://exam.test/quit",
            "requestQuitWPwdNotification" },
        { "quit link without confirmation", "https://exam.test/quit", false, "https://exam.test/quit//",
            "requestQuitNotification" },
        { "another URL", "https://exam.test/quit", true, "https://exam.test/next", std::nullopt },
        { "no quit link", "", true, "https://exam.test/quit", std::nullopt },
    };
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("quitURL", Value(c.quitURL));
        set("quitURLConfirm", Value(c.confirm));
        engine_.loadURL(mainFrame(), "https://exam.test/");
        run();
        notifications_.clear();
        engine_.userNavigates(mainFrame(), c.target);
        run();
        if (c.notification) {
            EXPECT_EQ(notifications_, std::vector<std::string>({ *c.notification }));
            EXPECT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/");
            EXPECT_TRUE(QVTSessionState::exitQVTFromBrowser());
            EXPECT_EQ(QVTSessionState::closingReason(), "Quit URL");
            QVTSessionState::resetForTesting();
        } else {
            EXPECT_FALSE(QVTSessionState::exitQVTFromBrowser());
            EXPECT_TRUE(notifications_.empty());
            EXPECT_EQ(engine_.frameURL(mainFrame()), c.target);
        }
    }
}

TEST_F(MainPageEngineTest, AProhibitedURLInTheMainPageIsRefusedWhileTheFilterIsOn)
{
    const Value rules(Value::Array { Value(Value::Dictionary { { "active", Value(true) },
        { "expression", Value("exam.test") }, { "regex", Value(false) }, { "action", Value(int64_t { 1 }) } }) });
    set("URLFilterRules", rules);
    set("startURL", Value("https://exam.test/"));
    web_.serve("https://exam.test/to-evil", { .redirectTo = "https://evil.test/" });
    launch();

    // Off: the page goes anywhere.
    engine_.userNavigates(mainFrame(), "https://evil.test/");
    run();
    EXPECT_EQ(engine_.frameURL(mainFrame()), "https://evil.test/");

    set("URLFilterEnable", Value(true));
    ASSERT_FALSE(filter.updateFilterRules());
    engine_.loadURL(mainFrame(), "https://exam.test/");
    run();
    ASSERT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/");
    for (const char* target : { "https://evil.test/", "https://exam.test/to-evil", "not a url" }) {
        SCOPED_TRACE(target);
        engine_.userNavigates(mainFrame(), target);
        engine_.scriptOpensPopup(mainFrame(), target);
        run();
        EXPECT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/");
    }
    EXPECT_GE(countLogged("URL filter: the exam page may not load https://evil.test/"), 1u);
    EXPECT_EQ(QVTSessionState::blockedDomains(), std::vector<std::string>({ "evil.test" }));
    // Sub-frames of a permitted page load as the page wants.
    EXPECT_TRUE(engine_.frameForURL("https://other.test/b"));
    engine_.userNavigates(mainFrame(), "https://exam.test/next");
    run();
    EXPECT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/next");
}

TEST_F(MainPageEngineTest, ACertificateErrorOfTheMainPageReachesTheBrowserControllerWhichRefusesIt)
{
    web_.serve("https://self-signed.test/", {});
    web_.setCertificate("self-signed.test", { .chain = { Data { 1, 2 } }, .trustedBySystem = false });
    launch();
    engine_.userNavigates(mainFrame(), "https://self-signed.test/");
    run();
    ASSERT_EQ(engine_.certificateErrors().size(), 1u);
    EXPECT_EQ(engine_.certificateErrors()[0].decision, ServerTrustDecision::Refuse);
    EXPECT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/");
    EXPECT_EQ(countLogged("Refused the certificate of self-signed.test (port 443) for https://self-signed.test/"), 1u);

    browserController_.reset();
    engine_.userNavigates(mainFrame(), "https://self-signed.test/");
    run();
    EXPECT_EQ(engine_.certificateErrors().back().decision, ServerTrustDecision::Refuse);
    EXPECT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/");
}

}
}
