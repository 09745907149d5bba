#include "DesktopWebTests.h"

#include "../web/RecordingPageDelegate.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/web/ServerTrustHandler.h"

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace lorvane::testing_support {

namespace {

constexpr const char* kUserAgent = "LorvaneTest/1.0";

// Sets a header naming the request's own URL on every request, as the
// browser's request signing does with its hashes, and records the order of
// its calls.
class SigningDelegate final : public RecordingPageDelegate {
public:
    SigningDelegate()
    {
        inside = [this](const std::string& hook) { events.push_back(hook); };
    }

    RequestVerdict willSendRequest(Page& page, const WebFrame& frame, const WebRequest& request, HttpHeaders& toSet) override
    {
        (void)toSet.set("X-Test-URL", request.url);
        requestFrames.push_back(frame);
        return RecordingPageDelegate::willSendRequest(page, frame, request, toSet);
    }

    bool performKeyEquivalent(Page& page, const KeyEquivalent& key) override
    {
        keys.push_back(key);
        return RecordingPageDelegate::performKeyEquivalent(page, key);
    }

    std::vector<std::string> events;
    std::vector<WebFrame> requestFrames;
    std::vector<KeyEquivalent> keys;
};

class RecordingTrustHandler final : public ServerTrustHandler {
public:
    void decideServerTrust(const ServerTrustChallenge& challenge, OnceReply<ServerTrustDecision> reply) override
    {
        challenges.push_back(challenge);
        reply(ServerTrustDecision::Refuse);
    }

    std::vector<ServerTrustChallenge> challenges;
};

std::vector<std::string> withoutRepeats(const std::vector<std::string>& events)
{
    std::vector<std::string> result;
    for (const std::string& event : events) {
        if (result.empty() || result.back() != event)
            result.push_back(event);
    }
    return result;
}

}

// What another program of the session reads from the X selection ("clipboard"
// or "primary"): xclip's output, empty when nobody offers the selection. The
// event loop runs meanwhile: this process may be the one to answer.
std::string sessionSelection(const std::string& selection)
{
    QProcess xclip;
    xclip.start("xclip", { "-o", "-selection", QString::fromStdString(selection) });
    if (!waitUntil([&] { return xclip.state() == QProcess::NotRunning; }))
        xclip.kill();
    return xclip.exitCode() == 0 ? xclip.readAllStandardOutput().toStdString() : std::string();
}

class DesktopPageEngineTest : public testing::Test {
protected:
    void SetUp() override { engine.setServerTrustHandler(nullptr); }

    std::unique_ptr<Page> openPage(int width = 800, int height = 600)
    {
        std::unique_ptr<Page> page = engine.createPage(delegate, environment.windows.open(width, height));
        page->setCustomUserAgent(kUserAgent);
        return page;
    }

    bool loadAndWait(Page& page, const std::string& url)
    {
        const size_t ended = delegate.finished.size() + delegate.failures.size();
        page.load({ url });
        return waitUntil([&] { return delegate.finished.size() + delegate.failures.size() > ended; });
    }

    DesktopWebEnvironment& environment = DesktopWebEnvironment::get();
    DesktopPageEngine& engine = environment.pageEngine;
    WebServer& server = WebServer::shared();
    SigningDelegate delegate;
};

TEST_F(DesktopPageEngineTest, EveryRequestOfThePageCarriesTheDelegatesHeaders)
{
    std::unique_ptr<Page> page = openPage();
    const std::string url = server.http("/?pages");
    ASSERT_TRUE(loadAndWait(*page, url));
    ASSERT_EQ(delegate.finished, std::vector<std::string> { url });
    EXPECT_EQ(page->mainFrameURL(), url);
    // The engine may tell the title after the load has finished.
    ASSERT_TRUE(waitUntil([&] { return !delegate.titles.empty(); }));
    EXPECT_EQ(page->title(), "Lorvane test page");
    EXPECT_EQ(delegate.titles, std::vector<std::string> { "Lorvane test page" });
    // The main resource's calls come in the engine's order.
    const std::vector<std::string> events = withoutRepeats(delegate.events);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
        (std::vector<std::string> { "decideNavigation", "didStartProvisionalLoad", "willSendRequest", "didCommitLoad" }));
    EXPECT_EQ(events.back(), "didFinishLoad");

    // The page's script opens a WebSocket after the load.
    const std::string socketURL = "ws://127.0.0.1:" + url.substr(url.rfind(':') + 1, url.find('/', 8) - url.rfind(':') - 1) + "/socket";
    // Other tests' pages ask for the same paths: this page's requests carry
    // its agent.
    const auto sentByThisPage = [&](const std::string& path) {
        const std::vector<WebServer::Request> requests = server.requestsFor(path);
        return std::any_of(requests.begin(), requests.end(), [](const WebServer::Request& request) {
            return request.header("User-Agent").value_or("") == kUserAgent;
        });
    };
    ASSERT_TRUE(waitUntil([&] { return sentByThisPage("/socket") && sentByThisPage("/image.png"); }));
    struct Case {
        const char* path;
        std::string expectedURL;
    } cases[] = {
        { "/?pages", url },
        { "/image.png", server.http("/image.png") },
        { "/socket", socketURL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<WebServer::Request> requests = server.requestsFor(c.path);
        bool signedRequest = false;
        for (const WebServer::Request& request : requests) {
            if (request.header("User-Agent").value_or("") != kUserAgent)
                continue;
            EXPECT_EQ(request.header("X-Test-URL").value_or("none"), c.expectedURL);
            signedRequest = true;
        }
        EXPECT_TRUE(signedRequest);
    }

    auto* view = static_cast<QWidget*>(DesktopPageEngine::viewForTesting(*page));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(saveScreenshot(*view, "page-engine-page", 0x3060c0));
}

TEST_F(DesktopPageEngineTest, ANameToldBeforeTheFirstResourceCommitsTheDocumentIsPassedOn)
{
    std::unique_ptr<Page> page = openPage();
    ASSERT_TRUE(loadAndWait(*page, server.http("/named-early")));
    ASSERT_EQ(delegate.finished.size(), 1u);
    EXPECT_EQ(delegate.titles, std::vector<std::string> { "Named early" });
}

TEST_F(DesktopPageEngineTest, DownloadsGoThroughTheDelegateIntoTheChosenFolder)
{
    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    std::optional<DownloadResult> result;
    QString kept;
    delegate.responseDecision = [&](const WebResponse&) {
        return ResponseDecision::download([&](const DownloadResult& done) {
            result = done;
            kept = chosen.filePath("notes.bin");
            if (!done.error)
                QFile::rename(QString::fromStdString(done.temporaryFile), kept);
        });
    };
    std::unique_ptr<Page> page = openPage();
    const std::string url = server.http("/file.bin");
    ASSERT_TRUE(loadAndWait(*page, url));
    // The engine ends the navigation before it asks about the response.
    ASSERT_TRUE(waitUntil([&] { return !delegate.responses.empty(); }));
    ASSERT_EQ(delegate.responses.size(), 1u);
    EXPECT_EQ(delegate.responses[0].url, url);
    EXPECT_EQ(delegate.responses[0].suggestedFilename, "notes.bin");
    EXPECT_EQ(delegate.responses[0].mimeType, "application/octet-stream");
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_EQ(delegate.failures[0].error.kind, LoadErrorKind::FrameLoadInterrupted);

    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->error) << result->error->localizedDescription;
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray body = file.readAll();
    ASSERT_EQ(body.size(), 100000);
    EXPECT_EQ(static_cast<uint8_t>(body[1000]), 1000 % 251);
    // The engine's own copy is gone.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(result->temporaryFile)));

    const std::vector<WebServer::Request> requests = server.requestsFor("/file.bin");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().header("X-Test-URL").value_or("none"), url);
}

TEST_F(DesktopPageEngineTest, AProhibitedURLIsNeverRequested)
{
    std::unique_ptr<Page> page = openPage();
    const std::string prohibited = server.http("/prohibited");
    delegate.cancelledURLs = { prohibited };
    ASSERT_TRUE(loadAndWait(*page, prohibited));
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_EQ(delegate.failures[0].phase, LoadPhase::Provisional);
    EXPECT_EQ(delegate.failures[0].error.kind, LoadErrorKind::Cancelled);
    EXPECT_EQ(delegate.failures[0].failedRequest.url, prohibited);
    EXPECT_TRUE(server.requestsFor("/prohibited").empty());
    EXPECT_EQ(page->mainFrameURL(), "");

    // A navigation the delegate ignores neither loads nor fails; the page
    // goes on with the next one.
    const std::string refused = server.http("/refused");
    delegate.navigationPolicy = [&](const NavigationAction& action) {
        return action.request.url == refused ? NavigationPolicy::Ignore : NavigationPolicy::Use;
    };
    page->load({ refused });
    const std::string allowed = server.http("/allowed");
    ASSERT_TRUE(loadAndWait(*page, allowed));
    EXPECT_EQ(delegate.failures.size(), 1u);
    EXPECT_EQ(delegate.finished, std::vector<std::string> { allowed });
    EXPECT_TRUE(server.requestsFor("/refused").empty());
}

TEST_F(DesktopPageEngineTest, APageStartsNoServiceWorkerWhoseRequestsWouldPassNoDelegate)
{
    std::unique_ptr<Page> page = openPage();
    ASSERT_TRUE(loadAndWait(*page, server.http("/workers?pages")));
    ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/service-worker-outcome?pages-failed").empty(); }));
    EXPECT_TRUE(server.requestsFor("/pages/service-worker.js?pages-service").empty());
    EXPECT_TRUE(server.requestsFor("/worker-fetch-refused?pages-service").empty());
    EXPECT_TRUE(server.requestsFor("/service-worker-outcome?pages-running").empty());
}

TEST_F(DesktopPageEngineTest, ARequestRefusedWhileTheUserDecidesLoadsAgainAfterTheAnswer)
{
    // The request hook cannot wait for the user: it refuses, asks, and the
    // load is made again once the answer came.
    std::unique_ptr<Page> page = openPage();
    const std::string url = server.http("/learning");
    bool allowed = false;
    delegate.cancelledURLs = { url };
    delegate.inside = [&](const std::string& hook) {
        delegate.events.push_back(hook);
        if (hook == "willSendRequest" && !allowed && delegate.requests.back().url == url) {
            QTimer::singleShot(0, [&] {
                allowed = true;
                delegate.cancelledURLs.clear();
                page->load({ url });
            });
        }
    };
    page->load({ url });
    ASSERT_TRUE(waitUntil([&] { return !delegate.finished.empty(); }));
    EXPECT_TRUE(allowed);
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_EQ(delegate.failures[0].error.kind, LoadErrorKind::Cancelled);
    EXPECT_EQ(delegate.finished, std::vector<std::string> { url });
    EXPECT_EQ(server.requestsFor("/learning").size(), 1u);
}

TEST_F(DesktopPageEngineTest, ACertificateErrorGoesToTheTrustHandler)
{
    RecordingTrustHandler handler;
    engine.setServerTrustHandler(&handler);
    std::unique_ptr<Page> page = openPage();
    const std::string url = server.https("/secure");
    ASSERT_TRUE(loadAndWait(*page, url));
    ASSERT_EQ(handler.challenges.size(), 1u);
    EXPECT_EQ(handler.challenges[0].host, "127.0.0.1");
    EXPECT_EQ(handler.challenges[0].port, server.httpsPort());
    EXPECT_FALSE(handler.challenges[0].trustedByEngine);
    ASSERT_FALSE(handler.challenges[0].certificateChain.empty());
    EXPECT_EQ(handler.challenges[0].certificateChain[0], server.certificate());
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_EQ(delegate.failures[0].error.kind, LoadErrorKind::ServerCertificateUntrusted);
    EXPECT_TRUE(server.requestsFor("/secure").empty());
}

TEST_F(DesktopPageEngineTest, KeysWithModifiersGoToTheDelegateFirst)
{
    std::unique_ptr<Page> page = openPage();
    ASSERT_TRUE(loadAndWait(*page, server.http("/keys")));
    auto* view = static_cast<QWidget*>(DesktopPageEngine::viewForTesting(*page));
    ASSERT_NE(view, nullptr);
    // The engine's render widget takes the keyboard.
    QWidget* target = view->focusProxy();
    ASSERT_NE(target, nullptr);
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(target, &up);
    };

    delegate.takesKeys = true;
    press(Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
    ASSERT_EQ(delegate.keys.size(), 1u);
    EXPECT_EQ(delegate.keys[0].characters, "c");
    EXPECT_TRUE(delegate.keys[0].modifiers.has(ModifierFlags::kLeftCommand));
    delegate.takesKeys = false;
    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(2)));
    ASSERT_EQ(delegate.keys.size(), 2u);
    EXPECT_EQ(delegate.keys[1].characters, "B");
    EXPECT_TRUE(delegate.keys[1].modifiers.shift());
    press(Qt::Key_Q, Qt::AltModifier, "q");
    ASSERT_EQ(delegate.keys.size(), 3u);
    EXPECT_TRUE(delegate.keys[2].modifiers.option());
    // A key without a command modifier is the page's alone.
    press(Qt::Key_X, Qt::NoModifier, "x");
    EXPECT_EQ(delegate.keys.size(), 3u);
}

TEST_F(DesktopPageEngineTest, WhileThePasteboardIsPrivateCopiesGoToTheProgramAndPasteKeysAreItsPasteKey)
{
    QtPasteboard pasteboard;
    std::vector<std::string> copied;
    pasteboard.setPrivate([&](const std::string& text) { copied.push_back(text); });
    std::unique_ptr<Page> page = openPage();
    ASSERT_TRUE(loadAndWait(*page, server.http("/private-words")));
    auto* view = static_cast<QWidget*>(DesktopPageEngine::viewForTesting(*page));
    ASSERT_NE(view, nullptr);
    QWidget* target = view->focusProxy();
    ASSERT_NE(target, nullptr);

    // The engine's own copy of the page's selected text reaches the program, not the session.
    bool selected = false;
    page->evaluateScript("document.getSelection().selectAllChildren(document.body); 'selected'",
        [&](std::optional<std::string> result) { selected = result == "selected"; });
    ASSERT_TRUE(waitUntil([&] { return selected; }));
    page->performEditingCommand(EditingCommand::Copy);
    ASSERT_TRUE(waitUntil([&] { return !copied.empty(); }));
    EXPECT_EQ(copied.back(), "private-words");
    for (const char* selection : { "clipboard", "primary" }) {
        SCOPED_TRACE(selection);
        EXPECT_EQ(sessionSelection(selection), "");
    }

    // Every paste key is the program's paste key equivalent; the engine pastes nothing itself.
    delegate.takesKeys = true;
    const std::pair<Qt::Key, Qt::KeyboardModifiers> pasteKeys[] = { { Qt::Key_V, Qt::ControlModifier },
        { Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier }, { Qt::Key_Insert, Qt::ShiftModifier } };
    for (const auto& [key, modifiers] : pasteKeys) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(target, &down);
    }
    ASSERT_EQ(delegate.keys.size(), std::size(pasteKeys));
    for (const KeyEquivalent& key : delegate.keys) {
        EXPECT_EQ(key.characters, "v");
        EXPECT_TRUE(key.modifiers.command());
    }
    delegate.takesKeys = false;

    // Shared again, the engine's copy reaches the session's clipboard.
    pasteboard.setShared();
    page->performEditingCommand(EditingCommand::Copy);
    EXPECT_TRUE(waitUntil([&] {
        return sessionSelection("clipboard") == "private-words";
    }));
    pasteboard.clearContents();
}

TEST_F(DesktopPageEngineTest, LogInsAreAnsweredByTheDelegate)
{
    std::unique_ptr<Page> page = openPage();
    const std::string url = server.http("/login");
    int answers = 0;
    delegate.authenticationAnswer = [&](const AuthenticationChallenge&) {
        // A wrong password first: the server asks again.
        return ++answers == 1 ? AuthenticationAnswer::useCredential("student", SecureString("wrong"))
                              : AuthenticationAnswer::useCredential("student", SecureString("secret"));
    };
    ASSERT_TRUE(loadAndWait(*page, url));
    EXPECT_EQ(delegate.finished, std::vector<std::string> { url });
    EXPECT_EQ(page->title(), "Welcome");
    ASSERT_EQ(delegate.challenges.size(), 2u);
    EXPECT_EQ(delegate.challenges[0].space.realm, "Exam");
    EXPECT_EQ(delegate.challenges[0].space.host, "127.0.0.1");
    EXPECT_EQ(delegate.challenges[0].url, url);
    EXPECT_EQ(delegate.challenges[0].previousFailureCount, 0);
    EXPECT_EQ(delegate.challenges[1].previousFailureCount, 1);
    EXPECT_NE(delegate.challenges[0].identifier, delegate.challenges[1].identifier);
}

TEST_F(DesktopPageEngineTest, ACancelledLogInEndsTheLoad)
{
    std::unique_ptr<Page> page = openPage();
    // A realm of its own: the engine's session remembers credentials it was
    // given for others.
    const std::string url = server.http("/private/cancel");
    delegate.authenticationAnswer = [](const AuthenticationChallenge&) { return AuthenticationAnswer::cancel(); };
    ASSERT_TRUE(loadAndWait(*page, url));
    ASSERT_EQ(delegate.challenges.size(), 1u);
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_EQ(delegate.failures[0].error.kind, LoadErrorKind::UserCancelledAuthentication);
    EXPECT_TRUE(delegate.finished.empty());
}

TEST_F(DesktopPageEngineTest, AScriptWindowOpensInThePageTheDelegateMakes)
{
    std::unique_ptr<Page> page = openPage();
    ASSERT_TRUE(loadAndWait(*page, server.http("/opener")));
    SigningDelegate openedDelegate;
    std::unique_ptr<Page> opened;
    delegate.createPage = [&](Page&, const WebRequest&) {
        opened = engine.createPage(openedDelegate, environment.windows.open(400, 300));
        return opened.get();
    };
    // Without the preference the engine blocks the pop-up before asking.
    std::optional<std::string> result;
    page->evaluateScript("window.open('/blocked') ? 'opened' : 'blocked'", [&](std::optional<std::string> r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, "blocked");
    EXPECT_EQ(opened, nullptr);

    WebPreferences preferences;
    preferences.javaScriptCanOpenWindowsAutomatically = true;
    page->setPreferences(preferences);
    const std::string url = server.http("/opened");
    page->evaluateScript("window.open('" + url + "'); 'done'", [](std::optional<std::string>) { });
    ASSERT_TRUE(waitUntil([&] { return !openedDelegate.finished.empty(); }));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(openedDelegate.finished, std::vector<std::string> { url });
    EXPECT_EQ(opened->mainFrameURL(), url);
    ASSERT_FALSE(delegate.requests.empty());
    // The opened page's requests pass its own delegate.
    const std::vector<WebServer::Request> requests = server.requestsFor("/opened");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("X-Test-URL").value_or("none"), url);
    EXPECT_FALSE(openedDelegate.requests.empty());
    EXPECT_TRUE(server.requestsFor("/blocked").empty());
}

TEST_F(DesktopPageEngineTest, SubFramesPassTheDelegateToo)
{
    std::unique_ptr<Page> page = openPage();
    const std::string refused = server.http("/inner-refused");
    delegate.navigationPolicy = [&](const NavigationAction& action) {
        return action.request.url == refused ? NavigationPolicy::Ignore : NavigationPolicy::Use;
    };
    ASSERT_TRUE(loadAndWait(*page, server.http("/frames")));
    const std::string allowed = server.http("/inner-allowed");
    ASSERT_TRUE(waitUntil([&] { return !server.requestsFor("/inner-allowed").empty(); }));
    std::vector<WebFrame> frames;
    for (const NavigationAction& action : delegate.navigations) {
        if (action.request.url == allowed || action.request.url == refused) {
            EXPECT_FALSE(action.frame.isMain) << action.request.url;
            EXPECT_EQ(action.request.mainDocumentURL, server.http("/frames"));
            frames.push_back(action.frame);
        }
    }
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(server.requestsFor("/inner-allowed")[0].header("X-Test-URL").value_or("none"), allowed);
    EXPECT_TRUE(server.requestsFor("/inner-refused").empty());
    // The sub-frame's request names its frame, not the main one.
    bool subFrameRequest = false;
    for (size_t index = 0; index < delegate.requests.size(); ++index) {
        if (delegate.requests[index].url == allowed)
            subFrameRequest = !delegate.requestFrames[index].isMain;
    }
    EXPECT_TRUE(subFrameRequest);
    EXPECT_TRUE(delegate.failures.empty());
}

TEST_F(DesktopPageEngineTest, TheBackForwardListCanBeSwitchedOff)
{
    std::unique_ptr<Page> page = openPage();
    const std::string first = server.http("/first");
    const std::string second = server.http("/second");
    ASSERT_TRUE(loadAndWait(*page, first));
    ASSERT_TRUE(loadAndWait(*page, second));
    ASSERT_TRUE(page->canGoBack());
    const size_t finished = delegate.finished.size();
    page->goBack();
    ASSERT_TRUE(waitUntil([&] { return delegate.finished.size() > finished; }));
    EXPECT_EQ(page->mainFrameURL(), first);
    EXPECT_EQ(delegate.navigations.back().type, NavigationType::BackForward);
    EXPECT_TRUE(page->canGoForward());
    page->setHistoryEnabled(false);
    EXPECT_FALSE(page->canGoBack());
    EXPECT_FALSE(page->canGoForward());
    ASSERT_TRUE(loadAndWait(*page, second));
    EXPECT_FALSE(page->canGoBack());
    page->setHistoryEnabled(true);
    ASSERT_TRUE(loadAndWait(*page, first));
    EXPECT_TRUE(page->canGoBack());
}

TEST_F(DesktopPageEngineTest, ScriptDialogsWaitForTheDelegatesAnswer)
{
    std::unique_ptr<Page> page = openPage();
    ASSERT_TRUE(loadAndWait(*page, server.http("/dialogs")));
    delegate.confirmAnswer = false;
    delegate.promptAnswer = "typed";
    std::vector<std::optional<std::string>> results;
    page->evaluateScript("alert('hello'); (confirm('sure?') ? 'yes' : 'no') + ' ' + prompt('name?', 'x')",
        [&](std::optional<std::string> result) { results.push_back(result); });
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results[0], "no typed");
    const std::vector<std::string>& events = delegate.events;
    for (const char* hook : { "runScriptAlert", "runScriptConfirm", "runScriptPrompt" })
        EXPECT_NE(std::find(events.begin(), events.end(), hook), events.end()) << hook;
}

TEST_F(DesktopPageEngineTest, ClosingThePageWhileADialogWaitsEndsTheWait)
{
    std::unique_ptr<Page> page = openPage();
    ASSERT_TRUE(loadAndWait(*page, server.http("/closing")));
    delegate.holdDialogs = true;
    // The user's answer would come while the dialog waits: here the page is
    // closed then instead.
    delegate.inside = [&](const std::string& hook) {
        if (hook == "runScriptConfirm")
            QTimer::singleShot(0, [&] { page.reset(); });
    };
    std::optional<std::optional<std::string>> answer;
    page->evaluateScript("confirm('close me?')", [&](std::optional<std::string> result) { answer = result; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(page, nullptr);
    ASSERT_EQ(delegate.heldConfirmations.size(), 1u);
    // The late answer reaches nobody.
    delegate.heldConfirmations[0](true);
}

}
