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

// The switches every engine process carries, in order.
const Switches kSwitches {
    { "enable-media-stream", std::nullopt },
    { "use-fake-ui-for-media-stream", std::nullopt },
    { "auto-select-desktop-capture-source", "Entire screen" },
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

    // What the program around the main page answers.
    ClientHandler::Neighbours neighbours()
    {
        return {
            .browserController = [this] { return browserController_.get(); },
            .privateClipboardText = [this] { return privateClipboardText_; },
            .openSettingsLink = [this](const std::string& url) { settingsLinks_.push_back(url); },
            .chooseFiles =
                [this](FileSelection, OnceReply<std::vector<std::string>> reply) {
                    if (!filesToUpload_.empty())
                        reply(filesToUpload_);
                },
        };
    }

    VirtualRuntime runtime_;
    HeadlessWeb web_;
    HeadlessMainEngine engine_ { runtime_, web_ };
    HeadlessMediaAccess mediaAccess_;
    ClientApp app_ { engine_, runtime_ };
    std::unique_ptr<QVTBrowserController> browserController_ = std::make_unique<QVTBrowserController>();
    std::optional<std::string> privateClipboardText_;
    std::vector<std::string> settingsLinks_;
    std::vector<std::string> filesToUpload_;
    CEFBrowser cefBrowser_ { engine_, runtime_, mediaAccess_, neighbours() };
    std::vector<std::string> notifications_;
    NotificationCenter::Observation observation_;
};

TEST_F(MainPageEngineTest, EveryEngineProcessGetsTheSwitchTableWithNoDebuggingPortAndWebSecurityOn)
{
    for (const bool developerConsole : { false, true }) {
        SCOPED_TRACE(developerConsole ? "developer console allowed" : "developer console not allowed");
        set("allowDeveloperConsole", Value(developerConsole));
        const Switches& expected = kSwitches;
        HeadlessMainEngine engine(runtime_, web_);
        ClientApp app(engine, runtime_);
        for (const char* type : { "gpu-process", "utility" })
            EXPECT_EQ(engine.executeSubprocess(app, { "lorvane", std::string("--type=") + type }), 0);
        ASSERT_TRUE(engine.initialize(app, {}, nullptr));
        CEFBrowser launcher(engine, runtime_, mediaAccess_, {});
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
            for (const char* door : { "ignore-certificate-errors", "remote-debugging-port", "remote-allow-origins",
                     "disable-web-security", "allow-running-insecure-content" })
                EXPECT_FALSE(process.commandLine.hasSwitch(door)) << door;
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

// An engine that asks for the globals once per document and gives them to
// every frame of it: each frame still has an identifier of its own.
TEST_F(MainPageEngineTest, WhereOneSetOfGlobalsServesADocumentEachFrameStillDrawsItsOwnIdentifier)
{
    engine_.setCapabilities({ .perContextGlobals = false });
    launch();
    engine_.userNavigates(mainFrame(), "https://exam.test/next");
    run();

    const std::regex identifier("[0-9A-F]{3}(:[0-9A-F]{3}){5}");
    std::set<std::string> identifiers;
    ASSERT_EQ(engine_.contexts().size(), 4u); // the page, its two frames, the next page
    for (const HeadlessScriptContext& context : engine_.contexts()) {
        SCOPED_TRACE(context.url);
        const std::string text = context.globals.at("qvtSecureVariable").asString();
        EXPECT_TRUE(std::regex_match(text, identifier)) << text;
        identifiers.insert(text);
    }
    EXPECT_EQ(identifiers.size(), 4u);
    const std::vector<std::string>& events = engine_.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                  [](const std::string& event) { return event.starts_with("onContextCreated"); }),
        2);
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
    // The start page's frame of other.test is refused as well.
    EXPECT_EQ(QVTSessionState::blockedDomains(), std::vector<std::string>({ "other.test", "evil.test" }));
    engine_.userNavigates(mainFrame(), "https://exam.test/next");
    run();
    EXPECT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/next");
}

// The exam page (https://exam.test/) holds a frame of its own host and one of
// other.test; its sub-resources are of both hosts, and the exam page
// service's WebSocket; it starts a service worker of its own host.
class MainPageFilterTest : public MainPageEngineTest {
protected:
    void SetUp() override
    {
        MainPageEngineTest::SetUp();
        web_.serve("https://exam.test/", { .title = "Exam",
                                             .frames = { "https://exam.test/a", "https://other.test/b" },
                                             .resources = { "https://exam.test/style.css", "https://other.test/image.png",
                                                 "wss://other.test/socket", "ws://127.0.0.1:8706/",
                                                 "data:image/png;base64,AAAA", "https://exam.test/moved.js" },
                                             .workers = { "https://exam.test/worker.js" } });
        web_.serve("https://exam.test/a", { .frames = { "https://other.test/framed" } });
        web_.serve("https://exam.test/moved.js", { .redirectTo = "https://other.test/script.js" });
        const Value rules(Value::Array { Value(Value::Dictionary { { "active", Value(true) },
            { "expression", Value("exam.test") }, { "regex", Value(false) }, { "action", Value(int64_t { 1 }) } }) });
        set("URLFilterRules", rules);
        set("startURL", Value("https://exam.test/"));
        set("URLFilterEnable", Value(true));
        ASSERT_FALSE(filter.updateFilterRules());
    }
};

TEST_F(MainPageFilterTest, EveryFrameIsFilteredAndWithTheContentFilterEverySubResource)
{
    struct Case {
        const char* name;
        bool contentFilter;
        std::set<std::string> resources;
    };
    const Case cases[] = {
        { "content filter off: sub-resources go anywhere", false,
            { "https://exam.test/style.css", "https://other.test/image.png", "wss://other.test/socket",
                "ws://127.0.0.1:8706/", "data:image/png;base64,AAAA", "https://exam.test/moved.js",
                "https://other.test/script.js", "https://exam.test/worker.js" } },
        // A worker's own connections would pass no filter: even one of the
        // permitted host does not start.
        { "content filter on: only the permitted host, the exam page service and documents of the engine", true,
            { "https://exam.test/style.css", "ws://127.0.0.1:8706/", "data:image/png;base64,AAAA",
                "https://exam.test/moved.js" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("URLFilterEnableContentFilter", Value(c.contentFilter));
        ASSERT_FALSE(filter.updateFilterRules());
        HeadlessMainEngine engine(runtime_, web_);
        ClientApp app(engine, runtime_);
        ASSERT_TRUE(engine.initialize(app, {}, nullptr));
        CEFBrowser launcher(engine, runtime_, mediaAccess_, neighbours());
        ASSERT_TRUE(launcher.launchURL(WindowHandle(7), Size { 800, 600 }, "https://exam.test/", nullptr));
        run();
        std::set<std::string> frames;
        for (const EngineFrame& frame : engine.frames(*launcher.browser()))
            frames.insert(engine.frameURL(frame));
        // A sub-frame of a refused host loads nothing, nor do its own frames.
        EXPECT_EQ(frames, (std::set<std::string> { "https://exam.test/", "https://exam.test/a", "" }));
        std::set<std::string> sent;
        for (const HeadlessResourceLoad& load : engine.resourceLoads()) {
            if (!load.cancelled)
                sent.insert(load.url);
        }
        EXPECT_EQ(sent, c.resources);
        engine.shutdown();
    }
    EXPECT_GE(countLogged("URL filter: the exam page may not load https://other.test/b"), 2u);
    EXPECT_EQ(countLogged("URL filter: the exam page may not load https://other.test/image.png"), 1u);
    EXPECT_EQ(countLogged("URL filter: the exam page may not load https://other.test/script.js"), 1u);
    EXPECT_EQ(countLogged("URL filter: the exam page may not start the worker https://exam.test/worker.js"), 1u);
    EXPECT_EQ(QVTSessionState::blockedDomains(), std::vector<std::string>({ "other.test" }));
}

// A frame whose document reaches no server is the page's own making: it loads
// under the filter with the content filter on and off; where it then goes is
// filtered as any frame's navigation. The main frame gets no such pass.
TEST_F(MainPageFilterTest, FramesThatReachNoServerLoadAndWhereTheyGoIsFiltered)
{
    const std::string data = "data:text/html,<p>the page's own</p>";
    const std::string blob = "blob:https://exam.test/0e9f2b1c-4f4e-4c1a-9d7e-2a1f0c3b5d6e";
    const std::string srcdoc = "about:srcdoc";
    web_.serve("https://exam.test/own-frames", { .frames = { data, blob, srcdoc } });
    for (const std::string& document : { data, blob, srcdoc })
        web_.serve(document, {});
    set("startURL", Value("https://exam.test/own-frames"));
    launch("https://exam.test/own-frames");
    for (bool contentFilter : { false, true }) {
        SCOPED_TRACE(contentFilter);
        set("URLFilterEnableContentFilter", Value(contentFilter));
        ASSERT_FALSE(filter.updateFilterRules());
        engine_.loadURL(mainFrame(), "https://exam.test/own-frames");
        run();
        ASSERT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/own-frames");
        for (const std::string& document : { data, blob, srcdoc }) {
            SCOPED_TRACE(document);
            const std::optional<EngineFrame> frame = engine_.frameForURL(document);
            ASSERT_TRUE(frame);
            EXPECT_FALSE(frame->isMain);
        }
        engine_.userNavigates(*engine_.frameForURL(data), "https://other.test/b");
        engine_.userNavigates(*engine_.frameForURL(blob), "https://exam.test/a");
        run();
        EXPECT_TRUE(engine_.frameForURL(data)) << "a frame's way to a refused host is refused";
        EXPECT_FALSE(engine_.frameForURL("https://other.test/b"));
        EXPECT_TRUE(engine_.frameForURL("https://exam.test/a"));
    }
    // The main frame's own documents pass the filter, whatever their scheme.
    engine_.userNavigates(mainFrame(), data);
    run();
    EXPECT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/own-frames");
    EXPECT_EQ(countLogged("URL filter: the exam page may not load " + data), 1u);
    EXPECT_EQ(countLogged("URL filter: the exam page may not load " + blob), 0u);
    EXPECT_EQ(countLogged("URL filter: the exam page may not load https://other.test/b"), 2u);
}

TEST_F(MainPageFilterTest, ALinkInAFrameToARefusedHostLoadsNothing)
{
    launch();
    const std::optional<EngineFrame> frame = engine_.frameForURL("https://exam.test/a");
    ASSERT_TRUE(frame);
    engine_.userNavigates(*frame, "https://other.test/linked");
    engine_.userNavigates(*frame, "https://exam.test/next");
    run();
    EXPECT_FALSE(engine_.frameForURL("https://other.test/linked"));
    EXPECT_TRUE(engine_.frameForURL("https://exam.test/next"));
    EXPECT_EQ(countLogged("URL filter: the exam page may not load https://other.test/linked"), 1u);
}

TEST_F(MainPageEngineTest, NoFrameOpensALocalFileTheEnginesOwnPagesOrAnotherProgramsScheme)
{
    const char* refused[] = {
        "file:///etc/passwd",
        "FILE:///etc/",
        "chrome://gpu",
        "chrome-devtools://devtools/bundled/inspector.html",
        "devtools://devtools/bundled/inspector.html",
        "view-source:https://exam.test/",
        "about:blank#blocked",
        "foo://exam.test/x",
        "mailto:someone@exam.test",
        "javascript:alert(1)",
        "filesystem:https://exam.test/temporary/x",
    };
    for (const bool urlFilter : { false, true }) {
        SCOPED_TRACE(urlFilter ? "URL filter on" : "URL filter off");
        set("URLFilterEnable", Value(urlFilter));
        set("URLFilterRules", Value(Value::Array { Value(Value::Dictionary { { "active", Value(true) },
            { "expression", Value(urlFilter ? "exam.test" : "*") }, { "regex", Value(false) },
            { "action", Value(int64_t { 1 }) } }) }));
        ASSERT_FALSE(filter.updateFilterRules());
        for (const char* url : refused) {
            SCOPED_TRACE(url);
            web_.serve(url, {});
            const std::string initial = "https://exam.test/";
            HeadlessMainEngine engine(runtime_, web_);
            ClientApp app(engine, runtime_);
            ASSERT_TRUE(engine.initialize(app, {}, nullptr));
            CEFBrowser launcher(engine, runtime_, mediaAccess_, neighbours());
            ASSERT_TRUE(launcher.launchURL(WindowHandle(7), Size { 800, 600 }, initial, nullptr));
            run();
            const EngineFrame main = engine.mainFrame(*launcher.browser());
            const EngineFrame sub = *engine.frameForURL("https://exam.test/a");
            engine.userNavigates(main, url);
            engine.userNavigates(sub, url);
            engine.scriptOpensPopup(main, url);
            run();
            EXPECT_EQ(engine.frameURL(main), initial);
            EXPECT_EQ(engine.frameURL(sub), "https://exam.test/a");
            EXPECT_FALSE(engine.frameForURL(url));
            engine.shutdown();
        }
    }
    EXPECT_GE(countLogged("The exam page may not open file:///etc/passwd"), 2u);
    EXPECT_TRUE(settingsLinks_.empty());
}

TEST_F(MainPageEngineTest, ASettingsLinkInThePageGoesToTheProgramWhenTheFilterLetsItThrough)
{
    launch();
    engine_.userNavigates(mainFrame(), "qvt://exam.test/exam.qvt");
    engine_.userNavigates(*engine_.frameForURL("https://exam.test/a"), "QVTS://exam.test/other.qvt");
    run();
    EXPECT_EQ(settingsLinks_, (std::vector<std::string> { "qvt://exam.test/exam.qvt", "QVTS://exam.test/other.qvt" }));
    EXPECT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/");

    set("URLFilterEnable", Value(true));
    set("URLFilterRules", Value(Value::Array { Value(Value::Dictionary { { "active", Value(true) },
        { "expression", Value("exam.test") }, { "regex", Value(false) }, { "action", Value(int64_t { 1 }) } }) }));
    ASSERT_FALSE(filter.updateFilterRules());
    engine_.userNavigates(mainFrame(), "qvt://evil.test/exam.qvt");
    run();
    EXPECT_EQ(settingsLinks_.size(), 2u);
}

TEST_F(MainPageEngineTest, ThePageCannotCloseTheExamsWindowTheProgramCan)
{
    const EngineBrowser browser = launch();
    for (int attempt = 0; attempt < 3; ++attempt)
        engine_.scriptClosesWindow(browser);
    run();
    EXPECT_FALSE(engine_.browsers()[0].closed);
    EXPECT_EQ(engine_.frameURL(mainFrame()), "https://exam.test/");
    EXPECT_EQ(countLogged("The exam page asked to close its window: it stays open"), 3u);

    cefBrowser_.close();
    run();
    EXPECT_TRUE(engine_.browsers()[0].closed);
    EXPECT_FALSE(cefBrowser_.browser());
}

TEST_F(MainPageEngineTest, AnEndedRendererIsLoggedAndThePageComesBackAtOnceOrAfterAGrowingWaitWhenItKeepsEnding)
{
    // Renderer ends at these seconds of virtual time give reloads at those.
    struct Case {
        const char* name;
        std::vector<int> endsAt;
        std::vector<double> reloadsAt;
    };
    const Case cases[] = {
        { "one end: at once", { 5 }, { 5 } },
        { "ends far apart: each at once", { 5, 20, 40 }, { 5, 20, 40 } },
        // Each end comes right after the reload before it: 1, 2, 4 ... 30 s.
        { "ends at once again and again: the wait doubles", { 5, 5, 6, 8, 12, 20, 36, 66, 96 },
            { 5, 6, 8, 12, 20, 36, 66, 96, 126 } },
        { "a quiet spell starts afresh", { 5, 5, 6, 30 }, { 5, 6, 8, 30 } },
    };
    const RenderProcessEnd killed { RenderProcessEnd::Kind::Killed, 9 };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        VirtualRuntime runtime;
        HeadlessMainEngine engine(runtime, web_);
        ClientApp app(engine, runtime);
        CEFBrowser browser(engine, runtime, mediaAccess_, neighbours());
        ASSERT_TRUE(engine.initialize(app, { .sandboxDisabled = true }, nullptr));
        ASSERT_TRUE(browser.launchURL(WindowHandle(7), Size { 1024, 700 }, "https://exam.test/", nullptr));
        runtime.runUntilIdle();
        const EngineBrowser handle = *browser.browser();
        std::vector<double> reloadsAt;
        size_t eventsSeen = 0;
        const auto collectReloads = [&] {
            const std::vector<std::string>& events = engine.events();
            for (; eventsSeen < events.size(); ++eventsSeen) {
                if (events[eventsSeen] == "reload browser" + std::to_string(handle.identifier))
                    reloadsAt.push_back(std::chrono::duration<double>(runtime.monotonicNow()).count());
            }
        };
        // Whole seconds of virtual time, each end at its second; every wait is
        // whole seconds too, so each reload is seen at the second it is due.
        const int last = testCase.endsAt.back() + 31;
        for (int second = 0; second <= last; ++second) {
            runtime.advanceTo(std::chrono::seconds(second));
            collectReloads();
            for (int at : testCase.endsAt) {
                if (at != second)
                    continue;
                engine.renderProcessEnds(handle, killed);
                runtime.advanceTo(std::chrono::seconds(second));
                collectReloads();
            }
        }
        EXPECT_EQ(reloadsAt, testCase.reloadsAt);
        EXPECT_EQ(engine.frameURL(engine.mainFrame(handle)), "https://exam.test/");
    }
    EXPECT_GE(countLogged("The exam page's renderer was killed (exit code 9): the page is loaded again"), 4u);
    EXPECT_GE(countLogged("The exam page's renderer was killed (exit code 9) again soon after the page was loaded "
                          "again: it is loaded again in 30 s"),
        1u);
}

TEST_F(MainPageEngineTest, TheContextMenuHoldsOnlyInspectElementAndOnlyWithTheDeveloperConsole)
{
    const EngineBrowser browser = launch();
    for (const bool developerConsole : { false, true }) {
        set("allowDeveloperConsole", Value(developerConsole));
        engine_.userOpensContextMenu(browser);
        run();
    }
    ASSERT_EQ(engine_.contextMenus().size(), 2u);
    EXPECT_EQ(engine_.contextMenus()[0].shownItems, std::vector<ContextMenuItem>());
    EXPECT_EQ(engine_.contextMenus()[1].shownItems,
        std::vector<ContextMenuItem>({ { kContextMenuTagInspectElement, "Inspect Element" } }));
}

TEST_F(MainPageEngineTest, FileControlsAndPastesGetWhatTheProgramGives)
{
    const EngineBrowser browser = launch();
    engine_.userOpensFileDialog(browser, FileSelection::Single);
    run();
    filesToUpload_ = { "/home/candidate/Downloads/answer.txt" };
    engine_.userOpensFileDialog(browser, FileSelection::Single);
    run();
    ASSERT_EQ(engine_.fileDialogs().size(), 2u);
    EXPECT_EQ(engine_.fileDialogs()[0].chosenFiles, std::vector<std::string>());
    EXPECT_EQ(engine_.fileDialogs()[1].chosenFiles, filesToUpload_);

    engine_.userPastes(browser);
    run();
    EXPECT_TRUE(engine_.insertedTexts().empty()) << "nothing was copied inside";
    privateClipboardText_ = "copied inside";
    engine_.userPastes(browser);
    run();
    ASSERT_EQ(engine_.insertedTexts().size(), 1u);
    EXPECT_EQ(engine_.insertedTexts()[0].text, "copied inside");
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
