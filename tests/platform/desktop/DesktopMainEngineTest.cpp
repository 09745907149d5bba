#include "DesktopWebTests.h"

#include "platform/desktop/QtPasteboard.h"
#include "platform/web/EngineClient.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

namespace lorvane::testing_support {

namespace {

class ChangeTextHandler final : public NativeFunctionHandler {
public:
    explicit ChangeTextHandler(TestEngineHooks& hooks)
        : hooks_(hooks)
    {
    }

    bool execute(const NativeCall& call) override
    {
        if (call.name != "ChangeTextInJS" || call.arguments.size() != 1 || !call.arguments[0].isString())
            return false;
        hooks_.nativeCalls.push_back(call);
        if (hooks_.onNativeCall)
            hooks_.onNativeCall(call);
        return true;
    }

private:
    TestEngineHooks& hooks_;
};

class RecordingClient final : public EngineClient {
public:
    void onAfterCreated(EngineBrowser browser) override { events.push_back("onAfterCreated " + name(browser)); }
    bool doClose(EngineBrowser browser) override
    {
        events.push_back("doClose " + name(browser));
        return keepOpen;
    }
    void onBeforeClose(EngineBrowser browser) override { events.push_back("onBeforeClose " + name(browser)); }
    void onRenderProcessTerminated(EngineBrowser browser, const RenderProcessEnd& end) override
    {
        events.push_back("onRenderProcessTerminated " + name(browser) + " " + std::string(renderProcessEndText(end.kind))
            + " " + std::to_string(end.exitCode));
    }
    bool onBeforeBrowse(EngineBrowser, EngineFrame frame, const std::string& url, bool isRedirect) override
    {
        browsed.push_back({ frame, url, isRedirect });
        return url.find(cancelled) != std::string::npos;
    }
    void onCertificateError(EngineBrowser, EngineFrame frame, const std::string& url,
        const ServerTrustChallenge& challenge, OnceReply<ServerTrustDecision> reply) override
    {
        certificateErrors.push_back({ frame, url, challenge });
        reply(ServerTrustDecision::Refuse);
    }
    void onAuthenticationChallenge(
        EngineBrowser, const AuthenticationChallenge& challenge, OnceReply<AuthenticationAnswer> reply) override
    {
        challenges.push_back(challenge);
        if (logInAnswer)
            reply(logInAnswer(challenge));
    }
    bool onBeforePopup(EngineBrowser, EngineFrame, const std::string& url) override
    {
        events.push_back("onBeforePopup " + url);
        return !allowPopups;
    }
    void onRequestMediaAccessPermission(
        EngineBrowser, EngineFrame, const std::string&, MediaPermissions, OnceReply<MediaPermissions>) override
    {
        events.push_back("onRequestMediaAccessPermission");
    }
    bool onBeforeResourceLoad(EngineBrowser, EngineFrame frame, const std::string& url) override
    {
        resources.push_back({ frame, url, false });
        return url.find(cancelled) != std::string::npos;
    }
    bool onBeforeWorkerStart(EngineBrowser, EngineFrame, const std::string& url) override
    {
        workers.push_back(url);
        return refusesWorkers;
    }
    void onScriptAlert(EngineBrowser, const std::string& pageTitle, const std::string& message, OnceReply<void> reply) override
    {
        events.push_back("onScriptAlert " + pageTitle + ": " + message);
        reply();
    }
    void onScriptConfirm(EngineBrowser, const std::string& pageTitle, const std::string& message, OnceReply<bool> reply) override
    {
        events.push_back("onScriptConfirm " + pageTitle + ": " + message);
        reply(true);
    }
    // Prompts: the reply is dropped.
    void onScriptPrompt(EngineBrowser, const std::string& pageTitle, const std::string& message, const std::string&,
        OnceReply<std::optional<std::string>>) override
    {
        events.push_back("onScriptPrompt " + pageTitle + ": " + message);
    }
    void onFileDialog(EngineBrowser, FileSelection, OnceReply<std::vector<std::string>>) override
    {
        events.push_back("onFileDialog");
    }
    std::vector<ContextMenuItem> onBeforeContextMenu(EngineBrowser, std::vector<ContextMenuItem>) override
    {
        events.push_back("onBeforeContextMenu");
        return {};
    }
    void onPaste(EngineBrowser) override { events.push_back("onPaste"); }

    static std::string name(EngineBrowser browser) { return "browser" + std::to_string(browser.identifier); }

    struct Browsed {
        EngineFrame frame;
        std::string url;
        bool isRedirect;
    };
    struct CertificateError {
        EngineFrame frame;
        std::string url;
        ServerTrustChallenge challenge;
    };

    std::vector<std::string> events;
    std::vector<Browsed> browsed;
    std::vector<Browsed> resources;
    std::vector<CertificateError> certificateErrors;
    std::vector<std::string> workers;
    std::vector<AuthenticationChallenge> challenges;
    // The answer to each log-in; none: the reply is dropped.
    std::function<AuthenticationAnswer(const AuthenticationChallenge&)> logInAnswer;
    bool keepOpen = false;
    bool allowPopups = false;
    bool refusesWorkers = false;
    // Navigations and requests whose URL holds this text are cancelled.
    std::string cancelled = "cancelled";
};

bool contains(const std::vector<std::string>& events, const std::string& event)
{
    return std::find(events.begin(), events.end(), event) != events.end();
}

}

void TestEngineHooks::onWebKitInitialized(ExtensionRegistrar& registrar)
{
    extensionRegistered = registrar.registerExtension("v8/app", kExtensionSource, std::make_unique<ChangeTextHandler>(*this));
}

class DesktopMainEngineTest : public testing::Test {
protected:
    DesktopWebEnvironment& environment = DesktopWebEnvironment::get();
    TestEngineHooks& hooks = environment.hooks;
    DesktopMainEngine& engine = environment.mainEngine;
    WebServer& server = WebServer::shared();
};

TEST_F(DesktopMainEngineTest, StartsWithTheHooksSwitchesButNeverIgnoresCertificateErrors)
{
    EXPECT_EQ(hooks.processTypes, (std::vector<std::string> { "", "renderer" }));
    EXPECT_TRUE(hooks.extensionRegistered);
    EXPECT_FALSE(engine.capabilities().perContextGlobals);
    EXPECT_FALSE(engine.capabilities().synchronousNativeFunctions);
    EXPECT_FALSE(engine.capabilities().judgesRequestsBeforeSending)
        << "without the program's proxy a redirected request leaves before the client hears of it";
    const std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
    EXPECT_NE(flags.find("--log-level=0"), std::string::npos) << flags;
    EXPECT_EQ(flags.find("ignore-certificate-errors"), std::string::npos) << flags;
    // This process is the browser process; the engine's own executable runs
    // its sub-processes.
    EXPECT_EQ(engine.executeSubprocess(hooks, { "lorvane" }), -1);
    EXPECT_EQ(engine.executeSubprocess(hooks, { "lorvane", "--type=renderer" }), 1);
}

TEST_F(DesktopMainEngineTest, EveryFrameAndEveryRequestAskTheClientAndWhatItCancelsNeverReachesTheServer)
{
    const WindowHandle host = environment.windows.open(800, 600);
    RecordingClient client;
    client.cancelled = "refused";
    Error error;
    const std::optional<EngineBrowser> frames
        = engine.createBrowser(host, Rect(0, 0, 800, 600), client, server.http("/frames?engine"), {}, &error);
    ASSERT_TRUE(frames) << error.summary();
    const auto browsed = [&](const std::string& path) {
        return std::any_of(client.browsed.begin(), client.browsed.end(), [&](const RecordingClient::Browsed& entry) {
            return entry.url == server.http(path) && !entry.frame.isMain;
        });
    };
    ASSERT_TRUE(waitUntil([&] { return browsed("/inner-allowed?engine") && browsed("/inner-refused?engine"); }));
    ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/inner-allowed?engine").empty(); }));
    EXPECT_TRUE(server.requestsFor("/inner-refused?engine").empty());

    // The page's image, refused: asked and never sent.
    client.cancelled = "image.png";
    const std::string page = server.http("/?no-image");
    engine.loadURL(engine.mainFrame(*frames), page);
    const auto asked = [&] {
        return std::any_of(client.resources.begin(), client.resources.end(),
            [&](const RecordingClient::Browsed& entry) { return entry.url == server.http("/image.png"); });
    };
    ASSERT_TRUE(waitUntil(asked));
    for (const WebServer::Request& request : server.requestsFor("/image.png"))
        EXPECT_NE(request.header("Referer").value_or(""), page);
    engine.closeBrowser(*frames);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*frames)); }));
}

TEST_F(DesktopMainEngineTest, WorkersAskTheClientForTheirRequestsAServiceWorkerForItsStartAndNoSharedWorkerRuns)
{
    const WindowHandle host = environment.windows.open(800, 600);
    RecordingClient client;
    client.cancelled = "refused";
    const auto asked = [&](const std::vector<std::string>& urls, const std::string& path) {
        return std::find(urls.begin(), urls.end(), server.http(path)) != urls.end();
    };
    const auto resourceAsked = [&](const std::string& path) {
        return std::any_of(client.resources.begin(), client.resources.end(),
            [&](const RecordingClient::Browsed& entry) { return entry.url == server.http(path); });
    };
    struct Case {
        const char* tag;
        bool refusesWorkers;
    };
    const Case cases[] = { { "started", false }, { "stopped", true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string tag = c.tag;
        const std::string service = "/" + tag + "/service-worker.js?" + tag + "-service";
        client.refusesWorkers = c.refusesWorkers;
        Error error;
        const std::optional<EngineBrowser> browser
            = engine.createBrowser(host, Rect(0, 0, 800, 600), client, server.http("/workers?" + tag), {}, &error);
        ASSERT_TRUE(browser) << error.summary();
        // A shared worker would open WebSocket connections that no client
        // sees: the page has none to start.
        ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/shared-workers?" + tag + "-undefined").empty(); }));
        // A dedicated worker's fetch and WebSocket are the client's to refuse.
        const std::string dedicated = tag + "-dedicated";
        ASSERT_TRUE(waitUntil([&] {
            return resourceAsked("/worker-fetch-refused?" + dedicated)
                && std::any_of(client.resources.begin(), client.resources.end(), [&](const RecordingClient::Browsed& entry) {
                       return entry.url.rfind("ws://", 0) == 0 && entry.url.ends_with("/socket?worker-refused-" + dedicated);
                   });
        }));
        EXPECT_TRUE(server.requestsFor("/socket?worker-refused-" + dedicated).empty());
        ASSERT_TRUE(waitUntil([&] { return asked(client.workers, service); }));
        if (c.refusesWorkers) {
            // The script is not sent: the worker never runs.
            EXPECT_TRUE(server.requestsFor(service).empty());
        } else {
            // The worker's requests are the client's to refuse, like the page's own.
            ASSERT_TRUE(waitUntil([&] { return resourceAsked("/worker-fetch-refused?" + tag + "-service"); }));
        }
        engine.closeBrowser(*browser);
        ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
    }
    for (const WebServer::Request& request : server.requests())
        EXPECT_EQ(request.path.find("/worker-fetch-refused"), std::string::npos) << request.path;
}

TEST_F(DesktopMainEngineTest, APagesWindowCloseAsksTheClientWhichMayKeepThePage)
{
    const WindowHandle host = environment.windows.open(800, 600);
    RecordingClient client;
    client.keepOpen = true;
    Error error;
    // Nothing but its first page in its history: the engine lets the page's script close it.
    const std::string page = server.http("/closing");
    const std::optional<EngineBrowser> browser = engine.createBrowser(host, Rect(0, 0, 800, 600), client, page, {}, &error);
    ASSERT_TRUE(browser) << error.summary();
    ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/closing").empty(); }));
    engine.executeJavaScript(engine.mainFrame(*browser), "window.close()", page, 0);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "doClose " + RecordingClient::name(*browser)); }));
    EXPECT_NE(engine.viewForTesting(*browser), nullptr);
    EXPECT_EQ(engine.frameURL(engine.mainFrame(*browser)), page);
    client.keepOpen = false;
    engine.executeJavaScript(engine.mainFrame(*browser), "window.close()", page, 0);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
    EXPECT_EQ(engine.viewForTesting(*browser), nullptr);
}

TEST_F(DesktopMainEngineTest, AKilledRendererIsToldToTheClientAndAReloadBringsThePageBack)
{
    const WindowHandle host = environment.windows.open(800, 600);
    RecordingClient client;
    Error error;
    const std::string page = server.http("/?renderer-killed");
    const std::optional<EngineBrowser> browser = engine.createBrowser(host, Rect(0, 0, 800, 600), client, page, {}, &error);
    ASSERT_TRUE(browser) << error.summary();
    ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/?renderer-killed").size() == 1; }));
    auto* view = static_cast<QWebEngineView*>(engine.viewForTesting(*browser));
    ASSERT_NE(view, nullptr);
    const qint64 renderer = view->page()->renderProcessPid();
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(renderer), SIGKILL), 0);
    const std::string told = "onRenderProcessTerminated " + RecordingClient::name(*browser) + " was killed 9";
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, told); })) << testing::PrintToString(client.events);

    engine.reload(*browser);
    ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/?renderer-killed").size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return view->page()->renderProcessPid() > 0; }));
    EXPECT_NE(view->page()->renderProcessPid(), renderer);
    EXPECT_TRUE(waitUntil([&] { return engine.frameURL(engine.mainFrame(*browser)) == page; }))
        << engine.frameURL(engine.mainFrame(*browser));
    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
}

// The page's alert, confirmation and prompt are the client's to answer, with
// the page's title: the engine shows no dialog of its own, and the script
// goes on with the client's answers (a dropped prompt answers null).
TEST_F(DesktopMainEngineTest, ThePagesScriptDialogsAreTheClientsAndTheScriptTakesItsAnswers)
{
    const WindowHandle host = environment.windows.open(800, 600);
    RecordingClient client;
    Error error;
    // The page shows its dialogs once loaded.
    const std::optional<EngineBrowser> browser
        = engine.createBrowser(host, Rect(0, 0, 800, 600), client, server.http("/script-dialogs"), {}, &error);
    ASSERT_TRUE(browser) << error.summary();
    ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/answered?yes-null").empty(); }))
        << testing::PrintToString(client.events);
    const std::vector<std::string> dialogs(client.events.end() - 3, client.events.end());
    EXPECT_EQ(dialogs, (std::vector<std::string> { "onScriptAlert dialogs: hello", "onScriptConfirm dialogs: sure?",
                           "onScriptPrompt dialogs: name?" }));
    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
}

// A server's log-in is the client's to answer: its credential is sent, and
// without one nothing is (left alone, the engine sends an empty user name and
// password at once).
TEST_F(DesktopMainEngineTest, ALogInIsTheClientsAndNothingIsSentWithoutItsCredential)
{
    const WindowHandle host = environment.windows.open(800, 600);
    RecordingClient client;
    client.logInAnswer = [](const AuthenticationChallenge&) { return AuthenticationAnswer::cancel(); };
    Error error;
    const std::string refused = server.http("/realm/refused");
    const std::optional<EngineBrowser> browser
        = engine.createBrowser(host, Rect(0, 0, 800, 600), client, refused, {}, &error);
    ASSERT_TRUE(browser) << error.summary();
    ASSERT_TRUE(waitUntil([&] { return client.challenges.size() == 1; })) << "the client is asked";
    EXPECT_EQ(client.challenges[0].space.host, "127.0.0.1");
    EXPECT_EQ(client.challenges[0].space.protocol, "http");
    EXPECT_EQ(client.challenges[0].space.realm, "refused");
    EXPECT_EQ(client.challenges[0].url, refused);
    EXPECT_EQ(client.challenges[0].previousFailureCount, 0);

    // The client's credential is sent; a wrong one is asked for again.
    int answers = 0;
    client.logInAnswer = [&](const AuthenticationChallenge&) {
        return ++answers == 1 ? AuthenticationAnswer::useCredential("student", SecureString("wrong"))
                              : AuthenticationAnswer::useCredential("student", SecureString("secret"));
    };
    engine.loadURL(engine.mainFrame(*browser), server.http("/realm/given"));
    const std::string expected = "Basic c3R1ZGVudDpzZWNyZXQ=";
    ASSERT_TRUE(waitUntil([&] {
        for (const WebServer::Request& request : server.requestsFor("/realm/given"))
            if (request.header("Authorization") == expected)
                return true;
        return false;
    }));
    ASSERT_EQ(client.challenges.size(), 3u);
    EXPECT_EQ(client.challenges[1].space.realm, "given");
    EXPECT_EQ(client.challenges[1].previousFailureCount, 0);
    EXPECT_EQ(client.challenges[2].previousFailureCount, 1);

    // The cancelled log-in sent nothing: the server saw its first request alone.
    const std::vector<WebServer::Request> sent = server.requestsFor("/realm/refused");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
}

TEST_F(DesktopMainEngineTest, WhileThePasteboardIsPrivateThePagesPasteKeysGoToTheClientAndItsTextIsTyped)
{
    const WindowHandle host = environment.windows.open(800, 600);
    RecordingClient client;
    Error error;
    const std::string page = server.http("/?typing");
    const size_t before = hooks.nativeCalls.size();
    const std::optional<EngineBrowser> browser = engine.createBrowser(host, Rect(0, 0, 800, 600), client, page, {}, &error);
    ASSERT_TRUE(browser) << error.summary();
    // The page's own script calls the native function once it runs.
    ASSERT_TRUE(waitUntil([&] { return hooks.nativeCalls.size() > before; }));
    // A field with the focus; its value goes to the native function when it changes.
    engine.executeJavaScript(engine.mainFrame(*browser),
        "var field = document.createElement('textarea'); document.body.appendChild(field); field.focus();"
        "field.addEventListener('input', function () { app.ChangeTextInJS(field.value); });"
        "app.ChangeTextInJS('ready');",
        page, 0);
    ASSERT_TRUE(waitUntil([&] {
        return hooks.nativeCalls.size() > before && hooks.nativeCalls.back().arguments[0] == Value("ready");
    }));
    auto* view = static_cast<QWidget*>(engine.viewForTesting(*browser));
    ASSERT_NE(view, nullptr);
    QWidget* target = view->focusProxy();
    ASSERT_NE(target, nullptr);
    view->window()->activateWindow();
    target->setFocus();

    QtPasteboard pasteboard;
    pasteboard.setPrivate([](const std::string&) { });
    const std::pair<Qt::Key, Qt::KeyboardModifiers> pasteKeys[] = { { Qt::Key_V, Qt::ControlModifier },
        { Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier }, { Qt::Key_Insert, Qt::ShiftModifier } };
    for (const auto& [key, modifiers] : pasteKeys) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(target, &down);
    }
    EXPECT_EQ(std::count(client.events.begin(), client.events.end(), "onPaste"), 3);
    pasteboard.setShared();

    // The text the client inserts is typed into the focused field.
    const size_t calls = hooks.nativeCalls.size();
    engine.insertText(*browser, "inserted text");
    EXPECT_TRUE(waitUntil([&] {
        return hooks.nativeCalls.size() > calls && hooks.nativeCalls.back().arguments[0] == Value("inserted text");
    }));
    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
}

TEST_F(DesktopMainEngineTest, ThePageSeesItsGlobalsAndReachesTheNativeFunctionWithoutRequestHeaders)
{
    const WindowHandle host = environment.windows.open(800, 600);
    RecordingClient client;
    const std::string url = server.http("/?main");
    Error error;
    const std::optional<EngineBrowser> browser
        = engine.createBrowser(host, Rect(0, 0, 800, 600), client, url, {}, &error);
    ASSERT_TRUE(browser) << error.summary();
    EXPECT_EQ(engine.hostWindow(*browser), host);
    const size_t callsBefore = hooks.nativeCalls.size();
    // The page's own script hands the global of its document to the native
    // function as soon as it runs.
    ASSERT_TRUE(waitUntil([&] { return hooks.nativeCalls.size() > callsBefore; }));
    const NativeCall& call = hooks.nativeCalls[callsBefore];
    ASSERT_EQ(call.arguments.size(), 1u);
    EXPECT_EQ(call.arguments[0].asString(), "global document-" + std::to_string(hooks.contexts));
    EXPECT_EQ(call.browser, *browser);
    EXPECT_EQ(call.frame, engine.mainFrame(*browser));
    EXPECT_TRUE(call.frame.isMain);
    EXPECT_EQ(client.events.front(), "onAfterCreated " + RecordingClient::name(*browser));
    EXPECT_EQ(engine.frameURL(engine.mainFrame(*browser)), url);
    ASSERT_FALSE(client.browsed.empty());
    EXPECT_EQ(client.browsed[0].url, url);
    EXPECT_EQ(client.browsed[0].frame, engine.mainFrame(*browser));
    EXPECT_FALSE(client.browsed[0].isRedirect);

    // The program's script runs in the main frame and calls back in turn.
    engine.executeJavaScript(engine.mainFrame(*browser), "app.ChangeTextInJS('from the program')", url, 0);
    ASSERT_TRUE(waitUntil([&] { return hooks.nativeCalls.size() > callsBefore + 1; }));
    EXPECT_EQ(hooks.nativeCalls.back().arguments[0].asString(), "from the program");
    // Arguments that are not strings arrive as themselves or as null; the
    // handler does not take them.
    engine.executeJavaScript(engine.mainFrame(*browser), "app.ChangeTextInJS(42)", url, 0);
    engine.executeJavaScript(engine.mainFrame(*browser), "app.ChangeTextInJS('last')", url, 0);
    ASSERT_TRUE(waitUntil([&] { return hooks.nativeCalls.back().arguments[0] == Value("last"); }));

    // The program adds no header field nor user agent to the main page's requests.
    const auto ofThisPage = [&](const WebServer::Request& request) {
        return request.path == "/?main" || request.header("Referer").value_or("") == url;
    };
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<WebServer::Request> requests = server.requestsFor("/image.png");
        return std::any_of(requests.begin(), requests.end(), ofThisPage);
    }));
    for (const WebServer::Request& request : server.requests()) {
        if (!ofThisPage(request))
            continue;
        EXPECT_FALSE(request.header("X-Test-URL")) << request.path;
        EXPECT_NE(request.header("User-Agent").value_or(""), "LorvaneTest/1.0");
    }

    auto* view = static_cast<QWidget*>(engine.viewForTesting(*browser));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(saveScreenshot(*view, "main-engine-page", 0x3060c0));

    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
    EXPECT_TRUE(contains(client.events, "doClose " + RecordingClient::name(*browser)));
    EXPECT_EQ(engine.viewForTesting(*browser), nullptr);
    EXPECT_EQ(engine.frameURL(call.frame), "");
}

TEST_F(DesktopMainEngineTest, EachDocumentGetsGlobalsOfItsOwn)
{
    const WindowHandle host = environment.windows.open(640, 480);
    RecordingClient client;
    const std::optional<EngineBrowser> browser
        = engine.createBrowser(host, Rect(0, 0, 640, 480), client, server.http("/?first"), {}, nullptr);
    ASSERT_TRUE(browser);
    const size_t callsBefore = hooks.nativeCalls.size();
    ASSERT_TRUE(waitUntil([&] { return hooks.nativeCalls.size() > callsBefore; }));
    const std::string first = hooks.nativeCalls.back().arguments[0].asString();
    engine.loadURL(engine.mainFrame(*browser), server.http("/?second"));
    ASSERT_TRUE(waitUntil([&] { return hooks.nativeCalls.size() > callsBefore + 1; }));
    const std::string second = hooks.nativeCalls.back().arguments[0].asString();
    EXPECT_NE(first, second);
    EXPECT_EQ(second, "global document-" + std::to_string(hooks.contexts));

    client.keepOpen = true;
    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "doClose " + RecordingClient::name(*browser)); }));
    EXPECT_FALSE(contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)));
    EXPECT_NE(engine.viewForTesting(*browser), nullptr);
    client.keepOpen = false;
    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
}

// The engine asks for the globals once per document, but a random text is
// drawn in every frame: the page, a frame of its host, one of another host,
// a "srcdoc" and a "data:" frame each see their own.
TEST_F(DesktopMainEngineTest, EveryFrameDrawsItsOwnRandomText)
{
    const WindowHandle host = environment.windows.open(640, 480);
    RecordingClient client;
    const std::optional<EngineBrowser> browser
        = engine.createBrowser(host, Rect(0, 0, 640, 480), client, server.http("/identified?each-frame"), {}, nullptr);
    ASSERT_TRUE(browser);
    const std::string prefix = "/identifier?each-frame-";
    std::map<std::string, std::string> identifiers;
    const bool allTold = waitUntil([&] {
        for (const WebServer::Request& request : server.requests()) {
            if (!request.path.starts_with(prefix))
                continue;
            const std::string told = request.path.substr(prefix.size());
            const size_t dash = told.rfind('-');
            identifiers[told.substr(0, dash)] = told.substr(dash + 1);
        }
        return identifiers.size() == 5;
    });
    ASSERT_TRUE(allTold) << identifiers.size();
    std::set<std::string> distinct;
    for (const auto& [who, identifier] : identifiers) {
        SCOPED_TRACE(who);
        EXPECT_TRUE(std::regex_match(identifier, std::regex("[0-9A-F]{3}(:[0-9A-F]{3}){5}"))) << identifier;
        distinct.insert(identifier);
    }
    EXPECT_EQ(distinct.size(), identifiers.size());
    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
}

TEST_F(DesktopMainEngineTest, TheClientCancelsNavigationsAndRefusesCertificates)
{
    const WindowHandle host = environment.windows.open(640, 480);
    RecordingClient client;
    const std::optional<EngineBrowser> browser
        = engine.createBrowser(host, Rect(0, 0, 640, 480), client, server.http("/?navigations"), {}, nullptr);
    ASSERT_TRUE(browser);
    const size_t callsBefore = hooks.nativeCalls.size();
    ASSERT_TRUE(waitUntil([&] { return hooks.nativeCalls.size() > callsBefore; }));
    const int contexts = hooks.contexts;

    // Cancelled before anything is sent: the document stays.
    const std::string cancelled = server.http("/cancelled");
    engine.loadURL(engine.mainFrame(*browser), cancelled);
    ASSERT_TRUE(waitUntil([&] { return client.browsed.back().url == cancelled; }));
    const std::string secure = server.https("/secure-main");
    engine.loadURL(engine.mainFrame(*browser), secure);
    ASSERT_TRUE(waitUntil([&] { return !client.certificateErrors.empty(); }));
    EXPECT_EQ(client.certificateErrors[0].url, secure);
    EXPECT_EQ(client.certificateErrors[0].frame, engine.mainFrame(*browser));
    EXPECT_EQ(client.certificateErrors[0].challenge.port, server.httpsPort());
    ASSERT_FALSE(client.certificateErrors[0].challenge.certificateChain.empty());
    EXPECT_EQ(client.certificateErrors[0].challenge.certificateChain[0], server.certificate());
    // The engine goes on after the refusal: a script of the program still
    // runs. A script sent while the refused load settles may go with the
    // document it was sent to, so it is sent again until one answers.
    int polls = 0;
    ASSERT_TRUE(waitUntil([&] {
        if (hooks.nativeCalls.back().arguments[0] == Value("still here"))
            return true;
        if (polls++ % 25 == 0)
            engine.executeJavaScript(engine.mainFrame(*browser), "app.ChangeTextInJS('still here')", "", 0);
        return false;
    }));
    EXPECT_TRUE(server.requestsFor("/cancelled").empty());
    EXPECT_TRUE(server.requestsFor("/secure-main").empty());
    // The cancelled navigation made no document; the refused one made none
    // that the page's script saw.
    EXPECT_EQ(hooks.contextFrames.size(), static_cast<size_t>(hooks.contexts));
    EXPECT_LE(hooks.contexts, contexts + 1);

    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
}

TEST_F(DesktopMainEngineTest, PopupsOpenAsBrowsersOfTheirOwnWhenTheClientLetsThem)
{
    const WindowHandle host = environment.windows.open(640, 480);
    RecordingClient client;
    const std::optional<EngineBrowser> browser
        = engine.createBrowser(host, Rect(0, 0, 640, 480), client, server.http("/?opener"), {}, nullptr);
    ASSERT_TRUE(browser);
    size_t calls = hooks.nativeCalls.size();
    ASSERT_TRUE(waitUntil([&] { return hooks.nativeCalls.size() > calls; }));

    const std::string refused = server.http("/?refused-popup");
    engine.executeJavaScript(engine.mainFrame(*browser), "window.open('" + refused + "')", "", 0);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforePopup " + refused); }));

    client.allowPopups = true;
    const std::string allowed = server.http("/?allowed-popup");
    calls = hooks.nativeCalls.size();
    engine.executeJavaScript(engine.mainFrame(*browser), "window.open('" + allowed + "')", "", 0);
    // The pop-up's page runs its own script with its own globals.
    ASSERT_TRUE(waitUntil([&] { return hooks.nativeCalls.size() > calls; }));
    const EngineBrowser popup = hooks.nativeCalls.back().browser;
    EXPECT_NE(popup, *browser);
    EXPECT_EQ(engine.frameURL(engine.mainFrame(popup)), allowed);
    EXPECT_FALSE(engine.hostWindow(popup));
    EXPECT_TRUE(contains(client.events, "onAfterCreated " + RecordingClient::name(popup)));
    EXPECT_TRUE(server.requestsFor("/?refused-popup").empty());

    // A script closes its own window: the client decides.
    engine.executeJavaScript(engine.mainFrame(popup), "window.close()", "", 0);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(popup)); }));
    EXPECT_TRUE(contains(client.events, "doClose " + RecordingClient::name(popup)));
    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
}

TEST_F(DesktopMainEngineTest, AFullScreenHostStaysFullScreenAfterTheFirstLoad)
{
    const WindowHandle host = environment.windows.open(640, 480);
    QWidget* window = environment.windows.content(host);
    window->showFullScreen();
    ASSERT_TRUE(waitUntil([&] { return window->isFullScreen() && window->size() == window->screen()->size(); }));
    RecordingClient client;
    const QSize size = window->size();
    const std::optional<EngineBrowser> browser = engine.createBrowser(
        host, Rect(0, 0, size.width(), size.height()), client, server.http("/?full-screen"), {}, nullptr);
    ASSERT_TRUE(browser);
    const size_t calls = hooks.nativeCalls.size();
    ASSERT_TRUE(waitUntil([&] { return hooks.nativeCalls.size() > calls; }));
    // The first load adds the engine's render widget to the window (under X11
    // that may recreate its native window): the window stays full screen.
    EXPECT_TRUE(waitUntil([&] { return window->isFullScreen() && window->geometry() == window->screen()->geometry(); }))
        << window->geometry().width() << "x" << window->geometry().height();
    auto* view = static_cast<QWidget*>(engine.viewForTesting(*browser));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), size);
    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
}

TEST_F(DesktopMainEngineTest, TheViewKeepsItsMarginsWhenTheHostChangesSize)
{
    const WindowHandle host = environment.windows.open(640, 480);
    QWidget* content = environment.windows.content(host);
    content->resize(640, 480);
    RecordingClient client;
    // 10 from the left, 20 from the right, 30 from the bottom (the origin is
    // the bottom-left corner) and 40 from the top.
    const std::optional<EngineBrowser> browser
        = engine.createBrowser(host, Rect(10, 30, 610, 410), client, "about:blank", {}, nullptr);
    ASSERT_TRUE(browser);
    auto* view = static_cast<QWidget*>(engine.viewForTesting(*browser));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->geometry(), QRect(10, 40, 610, 410));
    content->resize(1000, 700);
    EXPECT_TRUE(waitUntil([&] { return view->geometry() == QRect(10, 40, 970, 630); }));
    content->resize(300, 200);
    EXPECT_TRUE(waitUntil([&] { return view->geometry() == QRect(10, 40, 270, 130); }));
    engine.closeBrowser(*browser);
    ASSERT_TRUE(waitUntil([&] { return contains(client.events, "onBeforeClose " + RecordingClient::name(*browser)); }));
}

TEST_F(DesktopMainEngineTest, RefusesAHostWindowThatDoesNotExist)
{
    RecordingClient client;
    Error error;
    EXPECT_FALSE(engine.createBrowser(WindowHandle(999999), Rect(0, 0, 10, 10), client, "about:blank", {}, &error));
    EXPECT_FALSE(error.localizedDescription.empty());
}

}
