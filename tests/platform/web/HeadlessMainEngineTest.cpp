#include "platform/headless/HeadlessMainEngine.h"
#include "platform/headless/HeadlessMachine.h"
#include "platform/headless/HeadlessWeb.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/web/EngineAppHooks.h"
#include "platform/web/EngineClient.h"
#include "platform/web/EngineCommandLine.h"
#include "platform/web/Page.h"
#include "platform/web/PageDelegate.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace lorvane {
namespace {

using Events = std::vector<std::string>;

constexpr const char* kExtensionSource
    = "var app;if (!app) app = {};(function() { app.ChangeTextInJS = function(text) { native function "
      "ChangeTextInJS(); return ChangeTextInJS(text); };})();";

// The native side of the test extension: runs ChangeText in the calling
// browser's main frame.
class ChangeTextHandler final : public NativeFunctionHandler {
public:
    explicit ChangeTextHandler(MainEngine& engine)
        : engine_(engine)
    {
    }

    bool execute(const NativeCall& call) override
    {
        if (call.name != "ChangeTextInJS" || call.arguments.size() != 1 || !call.arguments[0].isString())
            return false;
        const EngineFrame main = engine_.mainFrame(call.browser);
        engine_.executeJavaScript(
            main, "ChangeText('" + call.arguments[0].asString() + "');", engine_.frameURL(main), 0);
        return true;
    }

private:
    MainEngine& engine_;
};

// Application hooks that add two switches, register the extension and give
// every context a numbered identifier.
class TestHooks final : public EngineAppHooks {
public:
    explicit TestHooks(MainEngine& engine)
        : engine_(engine)
    {
    }

    std::vector<std::string> processTypes;
    std::optional<bool> extensionAccepted;
    int contexts = 0;

    void onBeforeCommandLineProcessing(const std::string& processType, EngineCommandLine& commandLine) override
    {
        processTypes.push_back(processType);
        commandLine.appendSwitch("enable-media-stream");
        commandLine.appendSwitchWithValue("remote-debugging-port", "9222");
    }
    void onWebKitInitialized(ExtensionRegistrar& registrar) override
    {
        extensionAccepted
            = registrar.registerExtension("v8/app", kExtensionSource, std::make_unique<ChangeTextHandler>(engine_));
    }
    void onContextCreated(EngineBrowser, EngineFrame, ScriptContext& context) override
    {
        context.setGlobal("qvtSecureVariable", "id-" + std::to_string(++contexts));
        context.setGlobal("canRecordScreen", false);
        context.setRandomTextGlobal("frameIdentifier", "################", "0123456789abcdef");
    }

private:
    MainEngine& engine_;
};

// A client that holds its first browser, loads pop-ups into the main frame
// when it cancels them, and grants what pages ask for.
class TestClient final : public EngineClient {
public:
    explicit TestClient(MainEngine& engine)
        : engine_(engine)
    {
    }

    std::optional<EngineBrowser> held;
    WindowHandle heldHost;
    bool cancelsPopups = true;
    bool keepsOpen = false;
    bool dropsMediaRequests = false;
    std::vector<EngineBrowser> created;
    std::vector<EngineBrowser> closed;
    std::vector<std::pair<EngineBrowser, RenderProcessEnd>> renderProcessEnds;
    struct Navigation {
        EngineFrame frame;
        std::string url;
        bool isRedirect = false;
    };
    std::vector<Navigation> navigations;
    // Navigations to this URL are cancelled.
    std::string cancelledURL;
    // Workers of this script are refused.
    std::string refusedWorkerURL;
    std::vector<std::string> workersAsked;
    // The answer to certificate errors; none: the reply is kept.
    std::optional<ServerTrustDecision> certificateDecision = ServerTrustDecision::Refuse;
    OnceReply<ServerTrustDecision> pendingCertificateReply;
    std::vector<std::string> certificateHosts;

    void onAfterCreated(EngineBrowser browser) override
    {
        created.push_back(browser);
        if (!held) {
            held = browser;
            heldHost = engine_.hostWindow(browser);
        }
    }
    bool doClose(EngineBrowser) override { return keepsOpen; }
    void onBeforeClose(EngineBrowser browser) override
    {
        closed.push_back(browser);
        if (engine_.hostWindow(browser) == heldHost)
            held.reset();
    }
    void onRenderProcessTerminated(EngineBrowser browser, const RenderProcessEnd& end) override
    {
        renderProcessEnds.push_back({ browser, end });
    }
    bool onBeforeBrowse(EngineBrowser, EngineFrame frame, const std::string& url, bool isRedirect) override
    {
        navigations.push_back({ frame, url, isRedirect });
        return url == cancelledURL;
    }
    void onCertificateError(EngineBrowser, EngineFrame, const std::string&, const ServerTrustChallenge& challenge,
        OnceReply<ServerTrustDecision> reply) override
    {
        certificateHosts.push_back(challenge.host);
        if (certificateDecision)
            reply(*certificateDecision);
        else
            pendingCertificateReply = std::move(reply);
    }
    void onAuthenticationChallenge(
        EngineBrowser, const AuthenticationChallenge& challenge, OnceReply<AuthenticationAnswer> reply) override
    {
        challenges.push_back(challenge);
        if (!logInAnswers.empty()) {
            reply(logInAnswers.front());
            logInAnswers.erase(logInAnswers.begin());
        }
    }
    bool onBeforePopup(EngineBrowser browser, EngineFrame, const std::string& targetURL) override
    {
        if (cancelsPopups)
            engine_.loadURL(engine_.mainFrame(browser), targetURL);
        return cancelsPopups;
    }
    void onRequestMediaAccessPermission(EngineBrowser, EngineFrame, const std::string&, MediaPermissions requested,
        OnceReply<MediaPermissions> reply) override
    {
        if (!dropsMediaRequests)
            reply(requested);
    }
    bool onBeforeResourceLoad(EngineBrowser, EngineFrame, const std::string& url) override
    {
        return url == cancelledURL;
    }
    bool onBeforeWorkerStart(EngineBrowser, EngineFrame, const std::string& url) override
    {
        workersAsked.push_back(url);
        return url == refusedWorkerURL;
    }
    void onScriptAlert(EngineBrowser, const std::string&, const std::string&, OnceReply<void> reply) override
    {
        reply();
    }
    void onScriptConfirm(EngineBrowser, const std::string&, const std::string&, OnceReply<bool> reply) override
    {
        reply(true);
    }
    // Prompts: the reply is dropped.
    void onScriptPrompt(EngineBrowser, const std::string&, const std::string&, const std::string&,
        OnceReply<std::optional<std::string>>) override
    {
    }
    void onFileDialog(EngineBrowser, FileSelection, OnceReply<std::vector<std::string>> reply) override
    {
        if (!chosenFiles.empty())
            reply(chosenFiles);
    }
    std::vector<ContextMenuItem> onBeforeContextMenu(EngineBrowser, std::vector<ContextMenuItem> defaults) override
    {
        // The last entry, and one the engine does not have.
        return { defaults.back(), { 999, "Made up" } };
    }
    void onPaste(EngineBrowser browser) override { engine_.insertText(browser, "pasted"); }

    // The answer to file controls; none: the reply is dropped.
    std::vector<std::string> chosenFiles;
    // The answers to log-ins in turn; none left: the reply is dropped.
    std::vector<AuthenticationAnswer> logInAnswers;
    std::vector<AuthenticationChallenge> challenges;

private:
    MainEngine& engine_;
};

class HeadlessMainEngineTest : public ::testing::Test {
protected:
    HeadlessMainEngineTest()
        : engine_(runtime_, web_)
        , hooks_(engine_)
        , client_(engine_)
    {
        web_.serve(
            "https://exam.test/", { .title = "Exam", .frames = { "https://exam.test/a", "https://exam.test/b" } });
        web_.serve("https://exam.test/a", {});
        web_.serve("https://exam.test/b", {});
        web_.serve("https://exam.test/next", {});
    }

    void run() { runtime_.runUntilIdle(); }

    EngineBrowser start(const std::string& url = "https://exam.test/")
    {
        EXPECT_TRUE(engine_.initialize(hooks_, { .sandboxDisabled = true }, nullptr));
        return open(url);
    }

    EngineBrowser open(const std::string& url)
    {
        const EngineBrowserSettings settings { EngineFeatureState::Enabled, EngineFeatureState::Enabled,
            EngineFeatureState::Enabled };
        const std::optional<EngineBrowser> browser
            = engine_.createBrowser(WindowHandle(3), Rect(0, 0, 1024, 700), client_, url, settings, nullptr);
        EXPECT_TRUE(browser.has_value());
        run();
        return browser.value_or(EngineBrowser {});
    }

    VirtualRuntime runtime_;
    HeadlessWeb web_;
    HeadlessMainEngine engine_;
    TestHooks hooks_;
    TestClient client_;
};

TEST_F(HeadlessMainEngineTest, EveryProcessGetsTheProgramsSwitchesAndTheFirstBrowserStartsTheRenderProcess)
{
    const EngineBrowser browser = start();

    ASSERT_EQ(engine_.processes().size(), 2u);
    EXPECT_EQ(engine_.processes()[0].type, "");
    EXPECT_EQ(engine_.processes()[0].commandLine.commandLineString(),
        "lorvane --enable-media-stream --remote-debugging-port=9222");
    EXPECT_EQ(engine_.processes()[1].type, "renderer");
    EXPECT_EQ(engine_.processes()[1].commandLine.commandLineString(),
        "lorvane --type=renderer --enable-media-stream --remote-debugging-port=9222");
    EXPECT_EQ(hooks_.processTypes, std::vector<std::string>({ "", "renderer" }));
    EXPECT_TRUE(engine_.settings().sandboxDisabled);

    ASSERT_EQ(engine_.extensions().size(), 1u);
    EXPECT_EQ(engine_.extensions()[0].name, "v8/app");
    EXPECT_EQ(engine_.extensions()[0].nativeFunctions, std::vector<std::string>({ "ChangeTextInJS" }));
    EXPECT_EQ(hooks_.extensionAccepted, true);

    const std::string main = "browser" + std::to_string(browser.identifier) + "/main";
    const Events expected { "onBeforeCommandLineProcessing browser", "onAfterCreated " + main.substr(0, main.find('/')),
        "onBeforeCommandLineProcessing renderer", "onWebKitInitialized", "registerExtension v8/app",
        "onBeforeBrowse " + main + " https://exam.test/", "load " + main + " https://exam.test/", "onContextCreated " + main + " https://exam.test/" };
    ASSERT_GE(engine_.events().size(), expected.size());
    EXPECT_EQ(Events(engine_.events().begin(), engine_.events().begin() + expected.size()), expected);

    const HeadlessEngineBrowser& record = engine_.browsers().at(0);
    EXPECT_EQ(record.host, WindowHandle(3));
    EXPECT_EQ(record.bounds, Rect(0, 0, 1024, 700));
    EXPECT_EQ(record.settings.javaScriptAccessClipboard, EngineFeatureState::Enabled);
    EXPECT_EQ(client_.held, browser);

    open("https://exam.test/next");
    EXPECT_EQ(engine_.processes().size(), 2u) << "one render process serves every browser";
    EXPECT_EQ(engine_.extensions().size(), 1u);
}

TEST_F(HeadlessMainEngineTest, TheProcessEntryRunsAsTheSubProcessItsArgumentsName)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> types;
        size_t extensions;
    } const kCases[] = {
        { "the browser process", { "lorvane", "--lang=en" }, -1, {}, 0 },
        { "a render process", { "lorvane", "--type=renderer" }, 0, { "renderer" }, 1 },
        { "the GPU process", { "lorvane", "--type=gpu-process" }, 0, { "gpu-process" }, 0 },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HeadlessMainEngine engine(runtime_, web_);
        TestHooks hooks(engine);

        EXPECT_EQ(engine.executeSubprocess(hooks, c.arguments), c.status);

        EXPECT_EQ(hooks.processTypes, c.types);
        EXPECT_EQ(engine.extensions().size(), c.extensions);
        EXPECT_FALSE(engine.isInitialized());
        if (!c.types.empty())
            EXPECT_TRUE(engine.processes().at(0).commandLine.hasSwitch("remote-debugging-port"));
    }
}

TEST_F(HeadlessMainEngineTest, EveryFramesContextGetsItsGlobalsFromTheHookOrFromItsDocument)
{
    for (const bool perContext : { true, false }) {
        SCOPED_TRACE(perContext ? "a hook call per context" : "one hook call per document");
        HeadlessMainEngine engine(runtime_, web_);
        engine.setCapabilities({ .perContextGlobals = perContext });
        TestHooks hooks(engine);
        TestClient client(engine);
        ASSERT_TRUE(engine.initialize(hooks, {}, nullptr));
        ASSERT_TRUE(engine.createBrowser({}, {}, client, "https://exam.test/", {}, nullptr));
        run();

        const std::vector<HeadlessScriptContext>& contexts = engine.contexts();
        ASSERT_EQ(contexts.size(), 3u);
        EXPECT_TRUE(contexts[0].frame.isMain);
        EXPECT_EQ(contexts[1].url, "https://exam.test/a");
        EXPECT_EQ(contexts[2].url, "https://exam.test/b");
        EXPECT_EQ(hooks.contexts, perContext ? 3 : 1);
        for (const HeadlessScriptContext& context : contexts)
            EXPECT_EQ(context.globals.at("canRecordScreen"), Value(false));
        EXPECT_EQ(contexts[0].globals.at("qvtSecureVariable"), Value("id-1"));
        EXPECT_EQ(contexts[2].globals.at("qvtSecureVariable"), Value(perContext ? "id-3" : "id-1"));
        // A random text is every context's own, however the globals are given.
        std::set<std::string> drawn;
        for (const HeadlessScriptContext& context : contexts) {
            const std::string text = context.globals.at("frameIdentifier").asString();
            EXPECT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{16}"))) << text;
            drawn.insert(text);
        }
        EXPECT_EQ(drawn.size(), contexts.size());
        engine.shutdown();
    }
}

TEST_F(HeadlessMainEngineTest, ANativeCallFromAnyFrameRunsItsScriptInTheMainFrame)
{
    const EngineBrowser browser = start();
    const EngineFrame subFrame = engine_.frameForURL("https://exam.test/b").value();
    EXPECT_EQ(engine_.frameURL(subFrame), "https://exam.test/b");

    EXPECT_EQ(engine_.callNativeFunction(subFrame, "ChangeTextInJS", { Value("abc") }), true);
    EXPECT_EQ(engine_.callNativeFunction(subFrame, "ChangeTextInJS", { Value(int64_t(4)) }), false);
    EXPECT_EQ(engine_.callNativeFunction(subFrame, "ChangeTextInJS", {}), false);
    EXPECT_EQ(engine_.callNativeFunction(subFrame, "Undeclared", { Value("abc") }), std::nullopt);

    ASSERT_EQ(engine_.executedScripts().size(), 1u);
    const HeadlessExecutedScript& script = engine_.executedScripts()[0];
    EXPECT_EQ(script.frame, engine_.mainFrame(browser));
    EXPECT_EQ(script.code, "ChangeText('abc');");
    EXPECT_EQ(script.scriptURL, "https://exam.test/");
    EXPECT_EQ(script.startLine, 0);
    ASSERT_EQ(engine_.nativeCalls().size(), 3u);
    EXPECT_EQ(engine_.nativeCalls()[0].call.frame, subFrame);
    EXPECT_EQ(engine_.nativeCalls()[0].call.browser, browser);
    EXPECT_EQ(engine_.events().back(), "no native function Undeclared");
}

TEST_F(HeadlessMainEngineTest, WithoutSynchronousNativeFunctionsTheCallRunsLaterAndItsAnswerIsLost)
{
    engine_.setCapabilities({ .synchronousNativeFunctions = false });
    start();
    const EngineFrame main = engine_.frameForURL("https://exam.test/").value();

    EXPECT_EQ(engine_.callNativeFunction(main, "ChangeTextInJS", { Value("later") }), std::nullopt);
    EXPECT_TRUE(engine_.executedScripts().empty());
    EXPECT_FALSE(engine_.nativeCalls()[0].handled.has_value());
    run();

    EXPECT_EQ(engine_.nativeCalls()[0].handled, true);
    ASSERT_EQ(engine_.executedScripts().size(), 1u);
    EXPECT_EQ(engine_.executedScripts()[0].code, "ChangeText('later');");
}

TEST_F(HeadlessMainEngineTest, APopupTheClientCancelsOpensNoWindowAndOneItLetsGoDoes)
{
    const EngineBrowser browser = start();
    const EngineFrame subFrame = engine_.frameForURL("https://exam.test/a").value();

    engine_.scriptOpensPopup(subFrame, "https://exam.test/next");
    run();
    EXPECT_EQ(engine_.browsers().size(), 1u);
    EXPECT_EQ(engine_.frameURL(engine_.mainFrame(browser)), "https://exam.test/next");
    EXPECT_TRUE(engine_.frames(browser).size() == 1u) << "the new document has no sub-frames";

    client_.cancelsPopups = false;
    engine_.scriptOpensPopup(engine_.mainFrame(browser), "https://exam.test/a");
    run();
    ASSERT_EQ(engine_.browsers().size(), 2u);
    EXPECT_TRUE(engine_.browsers()[1].isPopup);
    EXPECT_EQ(engine_.browsers()[1].url, "https://exam.test/a");
    EXPECT_EQ(client_.created.size(), 2u);
    EXPECT_EQ(client_.held, browser) << "only the first browser is held";
}

TEST_F(HeadlessMainEngineTest, MediaRequestsRecordWhatTheClientGranted)
{
    start();
    const EngineFrame main = engine_.frameForURL("https://exam.test/").value();
    const MediaPermissions cameraAndMicrophone { .deviceAudioCapture = true, .deviceVideoCapture = true };

    engine_.requestMediaAccess(main, "https://exam.test", cameraAndMicrophone);
    run();
    client_.dropsMediaRequests = true;
    engine_.requestMediaAccess(main, "https://exam.test", { .desktopVideoCapture = true });
    run();

    ASSERT_EQ(engine_.mediaRequests().size(), 2u);
    EXPECT_EQ(engine_.mediaRequests()[0].origin, "https://exam.test");
    EXPECT_EQ(engine_.mediaRequests()[0].granted, cameraAndMicrophone);
    EXPECT_EQ(engine_.mediaRequests()[1].granted, MediaPermissions {}) << "a dropped reply grants nothing";
}

TEST_F(HeadlessMainEngineTest, ClosingAsksTheClientAndAClosedBrowserIgnoresCalls)
{
    const EngineBrowser browser = start();
    const EngineFrame main = engine_.mainFrame(browser);

    client_.keepsOpen = true;
    engine_.closeBrowser(browser);
    run();
    EXPECT_TRUE(client_.closed.empty());
    EXPECT_FALSE(engine_.browsers()[0].closed);

    client_.keepsOpen = false;
    engine_.closeBrowser(browser);
    run();
    EXPECT_EQ(client_.closed, std::vector<EngineBrowser>({ browser }));
    EXPECT_FALSE(client_.held.has_value());
    EXPECT_TRUE(engine_.browsers()[0].closed);

    engine_.executeJavaScript(main, "late()", "", 0);
    engine_.loadURL(main, "https://exam.test/next");
    run();
    EXPECT_TRUE(engine_.executedScripts().empty());
    EXPECT_EQ(engine_.frameURL(main), "");
    EXPECT_EQ(engine_.mainFrame(browser), EngineFrame {});
}

TEST_F(HeadlessMainEngineTest, APageClosingItsWindowAsksTheClientWhichMayKeepIt)
{
    const EngineBrowser browser = start();
    client_.keepsOpen = true;
    engine_.scriptClosesWindow(browser);
    run();
    EXPECT_TRUE(client_.closed.empty());
    EXPECT_EQ(engine_.frameURL(engine_.mainFrame(browser)), "https://exam.test/");

    client_.keepsOpen = false;
    engine_.scriptClosesWindow(browser);
    run();
    EXPECT_EQ(client_.closed, std::vector<EngineBrowser>({ browser }));
}

TEST_F(HeadlessMainEngineTest, AnEndedRenderProcessTakesThePagesFramesAndAReloadBringsThemBack)
{
    const EngineBrowser browser = start();
    ASSERT_EQ(engine_.frames(browser).size(), 3u);
    const RenderProcessEnd killed { RenderProcessEnd::Kind::Killed, 9 };
    engine_.renderProcessEnds(browser, killed);
    run();
    ASSERT_EQ(client_.renderProcessEnds.size(), 1u);
    EXPECT_EQ(client_.renderProcessEnds[0].first, browser);
    EXPECT_EQ(client_.renderProcessEnds[0].second, killed);
    EXPECT_EQ(engine_.frames(browser).size(), 1u);

    const size_t before = client_.navigations.size();
    engine_.reload(browser);
    run();
    ASSERT_GT(client_.navigations.size(), before);
    EXPECT_EQ(client_.navigations[before].url, "https://exam.test/");
    EXPECT_TRUE(client_.navigations[before].frame.isMain);
    EXPECT_EQ(engine_.frames(browser).size(), 3u);
}

TEST_F(HeadlessMainEngineTest, EverySubResourceAndItsRedirectsAskTheClient)
{
    web_.serve("https://exam.test/", { .resources = { "https://exam.test/style.css", "https://exam.test/moved.png",
                                          "https://other.test/refused.js" } });
    web_.serve("https://exam.test/moved.png", { .redirectTo = "https://other.test/image.png" });
    client_.cancelledURL = "https://other.test/refused.js";
    const EngineBrowser browser = start();
    std::vector<std::pair<std::string, bool>> loads;
    for (const HeadlessResourceLoad& load : engine_.resourceLoads()) {
        EXPECT_EQ(load.frame, engine_.mainFrame(browser));
        loads.emplace_back(load.url, load.cancelled);
    }
    EXPECT_EQ(loads, (std::vector<std::pair<std::string, bool>> { { "https://exam.test/style.css", false },
                         { "https://exam.test/moved.png", false }, { "https://other.test/image.png", false },
                         { "https://other.test/refused.js", true } }));
}

TEST_F(HeadlessMainEngineTest, AWorkersScriptLoadsLikeASubResourceAndItsStartAsksTheClient)
{
    web_.serve("https://exam.test/", { .workers = { "https://exam.test/cancelled.js", "https://exam.test/refused.js",
                                          "https://exam.test/started.js" } });
    client_.cancelledURL = "https://exam.test/cancelled.js";
    client_.refusedWorkerURL = "https://exam.test/refused.js";
    start();
    std::vector<std::pair<std::string, bool>> loads;
    for (const HeadlessResourceLoad& load : engine_.resourceLoads())
        loads.emplace_back(load.url, load.cancelled);
    EXPECT_EQ(loads, (std::vector<std::pair<std::string, bool>> { { "https://exam.test/cancelled.js", true },
                         { "https://exam.test/refused.js", true }, { "https://exam.test/started.js", false } }));
    // A script that never loads starts nothing to ask about.
    EXPECT_EQ(client_.workersAsked,
        (std::vector<std::string> { "https://exam.test/refused.js", "https://exam.test/started.js" }));
}

TEST_F(HeadlessMainEngineTest, FileControlsContextMenusAndPastesGoToTheClient)
{
    const EngineBrowser browser = start();
    engine_.userOpensFileDialog(browser, FileSelection::Multiple);
    run();
    client_.chosenFiles = { "/home/candidate/answer.txt" };
    engine_.userOpensFileDialog(browser, FileSelection::Single);
    run();
    ASSERT_EQ(engine_.fileDialogs().size(), 2u);
    EXPECT_EQ(engine_.fileDialogs()[0].selection, FileSelection::Multiple);
    EXPECT_EQ(engine_.fileDialogs()[0].chosenFiles, std::vector<std::string>()) << "a dropped reply chooses nothing";
    EXPECT_EQ(engine_.fileDialogs()[1].chosenFiles, client_.chosenFiles);

    engine_.userOpensContextMenu(browser);
    run();
    ASSERT_EQ(engine_.contextMenus().size(), 1u);
    EXPECT_EQ(engine_.contextMenus()[0].defaultItems.back().tag, kContextMenuTagInspectElement);
    EXPECT_EQ(engine_.contextMenus()[0].shownItems,
        std::vector<ContextMenuItem>({ { kContextMenuTagInspectElement, "Inspect Element" } }));

    engine_.userPastes(browser);
    run();
    ASSERT_EQ(engine_.insertedTexts().size(), 1u);
    EXPECT_EQ(engine_.insertedTexts()[0].text, "pasted");
}

TEST_F(HeadlessMainEngineTest, ShutdownClosesTheOpenBrowsersAndEndsEveryCall)
{
    const EngineBrowser first = start();
    const EngineBrowser second = open("https://exam.test/next");
    engine_.requestMediaAccess(engine_.mainFrame(first), "https://exam.test", { .deviceAudioCapture = true });

    engine_.shutdown();
    run();

    EXPECT_EQ(client_.closed, std::vector<EngineBrowser>({ first, second }));
    EXPECT_TRUE(engine_.mediaRequests().empty()) << "nothing is called after shutdown";
    EXPECT_TRUE(engine_.isShutDown());
    Error error;
    EXPECT_FALSE(engine_.createBrowser({}, {}, client_, "https://exam.test/", {}, &error));
    EXPECT_EQ(error.domain, "lorvane.web");
}

TEST_F(HeadlessMainEngineTest, AnEngineThatCannotStartOrMakeTheBrowserSaysSo)
{
    Error error;
    EXPECT_FALSE(engine_.createBrowser({}, {}, client_, "https://exam.test/", {}, &error)) << "before initialize";
    EXPECT_FALSE(error.localizedDescription.empty());

    engine_.setInitializationFails(true);
    error = {};
    EXPECT_FALSE(engine_.initialize(hooks_, {}, &error));
    EXPECT_FALSE(error.localizedDescription.empty());
    EXPECT_FALSE(engine_.isInitialized());

    engine_.setInitializationFails(false);
    ASSERT_TRUE(engine_.initialize(hooks_, {}, nullptr));
    engine_.setBrowserCreationFails(true);
    error = {};
    EXPECT_FALSE(engine_.createBrowser(WindowHandle(3), {}, client_, "https://exam.test/", {}, &error));
    EXPECT_FALSE(error.localizedDescription.empty());
    run();
    EXPECT_TRUE(client_.created.empty());
}

TEST_F(HeadlessMainEngineTest, AFailedDocumentMakesNoContext)
{
    start("https://nowhere.test/");

    EXPECT_TRUE(engine_.contexts().empty());
    EXPECT_EQ(engine_.events().back(), "load failed browser1/main https://nowhere.test/");
}

TEST(HeadlessMachineWebTest, TheMachinesEnginesShareItsNetworkAndReportMisuseToIt)
{
    VirtualRuntime runtime;
    HeadlessMachine machine(runtime);
    std::vector<std::string> problems;
    machine.setFailureHandler([&](const std::string& problem) { problems.push_back(problem); });
    machine.web().serve("https://exam.test/", { .title = "Exam" });
    WebPlatform web = machine.webPlatform();
    EXPECT_EQ(&web.mainEngine, &machine.mainEngine());
    EXPECT_EQ(&web.pageEngine, &machine.pageEngine());

    class NestingDelegate final : public PageDelegate {
    public:
        explicit NestingDelegate(Runtime& runtime)
            : runtime_(runtime)
        {
        }
        RequestVerdict willSendRequest(Page&, const WebFrame&, const WebRequest&, HttpHeaders&) override
        {
            bool done = false;
            runtime_.mainQueue().async([&done] { done = true; });
            (void)runtime_.runMainLoopUntil([&done] { return done; }, kForever);
            return RequestVerdict::Send;
        }
        void decideNavigation(Page&, const NavigationAction&, OnceReply<NavigationPolicy> reply) override
        {
            reply(NavigationPolicy::Use);
        }
        void decideNewWindow(Page&, const NavigationAction&, const std::string&, OnceReply<NavigationPolicy>) override
        {
        }
        Page* createPageForScript(Page&, const WebRequest&) override { return nullptr; }
        void decideResponse(Page&, const WebFrame&, const WebResponse&, OnceReply<ResponseDecision> reply) override
        {
            reply(ResponseDecision::use());
        }
        void didStartProvisionalLoad(Page&, const WebFrame&, const WebRequest&) override { }
        void didReceiveServerRedirect(Page&, const WebFrame&, const WebRequest&) override { }
        void didCommitLoad(Page&, const WebFrame&) override { }
        void didReceiveTitle(Page&, const WebFrame&, const std::string& title) override { titles.push_back(title); }
        void didFinishLoad(Page&, const WebFrame&) override { }
        void didFailLoad(Page&, const WebFrame&, LoadPhase, const LoadError&, const WebRequest&) override { }
        void runScriptAlert(Page&, const WebFrame&, const std::string&, OnceReply<void>) override { }
        void runScriptConfirm(Page&, const WebFrame&, const std::string&, OnceReply<bool>) override { }
        void runScriptPrompt(Page&, const WebFrame&, const std::string&, const std::string&,
            OnceReply<std::optional<std::string>>) override
        {
        }
        void runOpenPanel(Page&, FileSelection, OnceReply<std::vector<std::string>>) override { }
        void exceededDatabaseQuota(
            Page&, const WebFrame&, const std::string&, const std::string&, std::function<void(uint64_t)>) override
        {
        }
        void didReceiveAuthenticationChallenge(
            Page&, const AuthenticationChallenge&, OnceReply<AuthenticationAnswer>) override
        {
        }
        void didCancelAuthenticationChallenge(Page&, uint64_t) override { }
        std::vector<ContextMenuItem> contextMenuItems(Page&, std::vector<ContextMenuItem>) override { return {}; }
        bool performKeyEquivalent(Page&, const KeyEquivalent&) override { return false; }

        std::vector<std::string> titles;

    private:
        Runtime& runtime_;
    } delegate(runtime);

    PageEngineCapabilities capabilities;
    capabilities.modalLoopsInSynchronousHooks = false;
    machine.pageEngine().setCapabilities(capabilities);
    std::unique_ptr<Page> page = web.pageEngine.createPage(delegate, WindowHandle());
    page->load({ .url = "https://exam.test/" });
    runtime.runUntilIdle();

    EXPECT_EQ(delegate.titles, std::vector<std::string>({ "Exam" }));
    EXPECT_EQ(problems,
        std::vector<std::string>({ "willSendRequest ran a nested main loop, which this engine does not allow" }));
}

TEST_F(HeadlessMainEngineTest, EveryNavigationIsToldBeforeItBeginsAndTheClientMayCancelIt)
{
    web_.serve("https://exam.test/old", { .redirectTo = "https://exam.test/next" });
    const EngineBrowser browser = start();
    const EngineFrame main = engine_.mainFrame(browser);
    ASSERT_EQ(client_.navigations.size(), 3u); // the main frame, then its two sub-frames
    EXPECT_TRUE(client_.navigations[0].frame.isMain);
    EXPECT_EQ(client_.navigations[0].url, "https://exam.test/");
    EXPECT_FALSE(client_.navigations[1].frame.isMain);
    EXPECT_EQ(client_.navigations[1].url, "https://exam.test/a");

    client_.cancelledURL = "https://exam.test/next";
    engine_.userNavigates(main, "https://exam.test/next");
    run();
    EXPECT_EQ(engine_.frameURL(main), "https://exam.test/");
    EXPECT_EQ(engine_.events().back(), "navigation cancelled browser1/main https://exam.test/next");

    // A redirect is a navigation of its own: cancelling it keeps the old document too.
    engine_.loadURL(main, "https://exam.test/old");
    run();
    ASSERT_GE(client_.navigations.size(), 2u);
    EXPECT_EQ(client_.navigations.back().url, "https://exam.test/next");
    EXPECT_TRUE(client_.navigations.back().isRedirect);
    EXPECT_EQ(engine_.frameURL(main), "https://exam.test/");

    client_.cancelledURL.clear();
    engine_.userNavigates(main, "https://exam.test/old");
    run();
    EXPECT_EQ(engine_.frameURL(main), "https://exam.test/next");
}

TEST_F(HeadlessMainEngineTest, ACertificateTheSystemRefusesIsPutToTheClientAndLoadsOnlyWhenTrusted)
{
    web_.serve("https://self-signed.test/", {});
    web_.setCertificate("self-signed.test", { .chain = { Data { 1, 2, 3 } }, .trustedBySystem = false });
    const EngineBrowser browser = start();
    const EngineFrame main = engine_.mainFrame(browser);

    engine_.loadURL(main, "https://self-signed.test/");
    run();
    EXPECT_EQ(client_.certificateHosts, std::vector<std::string>({ "self-signed.test" }));
    ASSERT_EQ(engine_.certificateErrors().size(), 1u);
    EXPECT_EQ(engine_.certificateErrors()[0].challenge.certificateChain, std::vector<Data>({ Data { 1, 2, 3 } }));
    EXPECT_EQ(engine_.certificateErrors()[0].decision, ServerTrustDecision::Refuse);
    EXPECT_EQ(engine_.frameURL(main), "https://exam.test/");
    EXPECT_EQ(engine_.events().back(), "load failed browser1/main https://self-signed.test/");

    // A reply kept and dropped refuses as well.
    client_.certificateDecision.reset();
    engine_.loadURL(main, "https://self-signed.test/");
    run();
    EXPECT_TRUE(client_.pendingCertificateReply.isPending());
    client_.pendingCertificateReply = {};
    run();
    EXPECT_EQ(engine_.certificateErrors().back().decision, ServerTrustDecision::Refuse);
    EXPECT_EQ(engine_.frameURL(main), "https://exam.test/");

    client_.certificateDecision = ServerTrustDecision::Trust;
    engine_.loadURL(main, "https://self-signed.test/");
    run();
    EXPECT_EQ(engine_.frameURL(main), "https://self-signed.test/");
}

// A document's log-in is the client's to answer: a wrong credential is asked
// for again with one more failure, a right one is kept for the protection
// space, and a refusal (or a dropped reply) shows nothing of the document.
TEST_F(HeadlessMainEngineTest, ADocumentsLogInIsTheClientsAndOnlyItsCredentialIsSent)
{
    const HeadlessLogin login { AuthenticationMethod::HTTPBasic, "Exam", "student", "secret" };
    web_.serve("http://exam.test/private", { .login = login });
    web_.serve("http://exam.test/other", { .login = HeadlessLogin { AuthenticationMethod::HTTPBasic, "Other", "x", "y" } });
    const EngineBrowser browser = start();
    const EngineFrame main = engine_.mainFrame(browser);

    client_.logInAnswers = { AuthenticationAnswer::useCredential("student", SecureString("wrong")),
        AuthenticationAnswer::useCredential("student", SecureString("secret")) };
    engine_.loadURL(main, "http://exam.test/private");
    run();
    EXPECT_EQ(engine_.frameURL(main), "http://exam.test/private");
    ASSERT_EQ(client_.challenges.size(), 2u);
    EXPECT_EQ(client_.challenges[0].space, (ProtectionSpace { "http", "exam.test", 80, "Exam", AuthenticationMethod::HTTPBasic }));
    EXPECT_EQ(client_.challenges[0].url, "http://exam.test/private");
    EXPECT_EQ(client_.challenges[0].previousFailureCount, 0);
    EXPECT_EQ(client_.challenges[1].previousFailureCount, 1);
    ASSERT_EQ(engine_.logIns().size(), 2u);
    EXPECT_EQ(engine_.logIns()[1].user, "student");
    EXPECT_EQ(engine_.logIns()[1].password, "secret");

    // Kept for the protection space: not asked again.
    engine_.loadURL(main, "https://exam.test/");
    run();
    engine_.loadURL(main, "http://exam.test/private");
    run();
    EXPECT_EQ(client_.challenges.size(), 2u);
    EXPECT_EQ(engine_.frameURL(main), "http://exam.test/private");

    struct Case {
        const char* name;
        std::optional<AuthenticationAnswer> answer;
        AuthenticationAnswer::Disposition recorded;
    };
    const Case cases[] = {
        { "cancelled", AuthenticationAnswer::cancel(), AuthenticationAnswer::Disposition::Cancel },
        { "default handling", AuthenticationAnswer::defaultHandling(), AuthenticationAnswer::Disposition::DefaultHandling },
        { "dropped", std::nullopt, AuthenticationAnswer::Disposition::Cancel },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.loadURL(main, "https://exam.test/");
        run();
        client_.logInAnswers.clear();
        if (c.answer)
            client_.logInAnswers.push_back(*c.answer);
        engine_.loadURL(main, "http://exam.test/other");
        run();
        EXPECT_EQ(engine_.logIns().back().disposition, c.recorded);
        EXPECT_TRUE(engine_.logIns().back().user.empty());
        EXPECT_EQ(engine_.frameURL(main), "https://exam.test/");
        EXPECT_EQ(engine_.events().back(), "log-in refused browser1/main http://exam.test/other");
    }
}

}
}
