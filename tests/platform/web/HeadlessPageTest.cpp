#include "RecordingPageDelegate.h"

#include "platform/headless/HeadlessPage.h"
#include "platform/headless/HeadlessPageEngine.h"
#include "platform/headless/HeadlessPasteboard.h"
#include "platform/headless/HeadlessWeb.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/web/ServerTrustHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace lorvane {
namespace {

using testing_support::RecordingPageDelegate;
using Events = std::vector<std::string>;

class HeadlessPageTest : public ::testing::Test {
protected:
    HeadlessPageTest()
        : engine_(runtime_, web_, pasteboard_)
    {
        engine_.setFailureHandler([this](const std::string& problem) { problems_.push_back(problem); });
    }

    void TearDown() override { EXPECT_TRUE(problems_.empty()) << problems_.front(); }

    HeadlessPage& openPage(PageDelegate& delegate)
    {
        pages_.push_back(engine_.createPage(delegate, WindowHandle(7)));
        return *engine_.headlessPage(pages_.back().get());
    }
    HeadlessPage& openPage() { return openPage(delegate_); }

    void run() { runtime_.runUntilIdle(); }

    // Navigates the main frame as the user's click and runs the engine.
    void click(HeadlessPage& page, const std::string& url)
    {
        page.navigate({ .url = url });
        run();
    }

    std::string frameName(HeadlessPage& page, const std::string& url)
    {
        const std::optional<WebFrame> frame = page.frameForURL(url);
        return frame ? "frame" + std::to_string(frame->identifier) : "(no frame)";
    }

    VirtualRuntime runtime_;
    HeadlessWeb web_;
    HeadlessPasteboard pasteboard_;
    HeadlessPageEngine engine_;
    RecordingPageDelegate delegate_;
    std::vector<std::string> problems_;
    // Made last, gone first: pages go before their delegate and engine.
    std::vector<std::unique_ptr<Page>> pages_;
};

TEST_F(HeadlessPageTest, ALinkLoadsThroughEveryHookInTheEnginesOrder)
{
    web_.serve("https://exam.test/",
        { .title = "Exam", .frames = { "https://exam.test/frame" }, .resources = { "https://exam.test/a.js" } });
    web_.serve("https://exam.test/frame", { .title = "Inner" });
    HeadlessPage& page = openPage();

    click(page, "https://exam.test/");

    const std::string frame = frameName(page, "https://exam.test/frame");
    const Events expected {
        "decideNavigation main https://exam.test/",
        "didStartProvisionalLoad main https://exam.test/",
        "willSendRequest main https://exam.test/",
        "decideResponse main text/html",
        "didCommitLoad main https://exam.test/",
        "didReceiveTitle main Exam",
        "willSendRequest main https://exam.test/a.js",
        "decideNavigation " + frame + " https://exam.test/frame",
        "didStartProvisionalLoad " + frame + " https://exam.test/frame",
        "willSendRequest " + frame + " https://exam.test/frame",
        "decideResponse " + frame + " text/html",
        "didCommitLoad " + frame + " https://exam.test/frame",
        "didReceiveTitle " + frame + " Inner",
        "didFinishLoad " + frame,
        "didFinishLoad main",
    };
    EXPECT_EQ(page.events(), expected);
    EXPECT_EQ(page.mainFrameURL(), "https://exam.test/");
    EXPECT_EQ(page.title(), "Exam");
    EXPECT_TRUE(page.hasDocument());
    ASSERT_EQ(delegate_.navigations.size(), 2u);
    EXPECT_EQ(delegate_.navigations[0].type, NavigationType::LinkClicked);
    EXPECT_TRUE(delegate_.navigations[0].frame.isMain);
    EXPECT_EQ(delegate_.navigations[1].type, NavigationType::Other);
    EXPECT_FALSE(delegate_.navigations[1].frame.isMain);
    EXPECT_EQ(delegate_.navigations[1].request.mainDocumentURL, "https://exam.test/");
    EXPECT_EQ(delegate_.responses[0].statusCode, 200);
    EXPECT_TRUE(delegate_.responses[0].canShowMIMEType);
}

TEST_F(HeadlessPageTest, EveryStepWaitsForALaterTurnOfTheMainLoop)
{
    web_.serve("https://exam.test/", {});
    HeadlessPage& page = openPage();

    page.navigate({ .url = "https://exam.test/" });
    EXPECT_TRUE(page.events().empty()) << "nothing is called inside the call that caused it";
    runtime_.mainQueue().async([] {});
    EXPECT_GE(runtime_.runUntilIdle(), 6u);
    EXPECT_EQ(page.events().back(), "didFinishLoad main");
}

TEST_F(HeadlessPageTest, ASubFrameThatIsRefusedOrFailsDoesNotHoldItsParentsFinish)
{
    web_.serve(
        "https://exam.test/", { .frames = { "https://ads.test/", "https://missing.test/", "https://exam.test/ok" } });
    web_.serve("https://ads.test/", {});
    web_.serve("https://exam.test/ok", {});
    delegate_.navigationPolicy = [](const NavigationAction& action) {
        return action.request.url == "https://ads.test/" ? NavigationPolicy::Ignore : NavigationPolicy::Use;
    };
    HeadlessPage& page = openPage();

    click(page, "https://exam.test/");

    EXPECT_EQ(page.events().back(), "didFinishLoad main");
    ASSERT_EQ(delegate_.failures.size(), 1u);
    EXPECT_FALSE(delegate_.failures[0].frame.isMain);
    EXPECT_EQ(delegate_.failures[0].error.kind, LoadErrorKind::HostNotFound);
    EXPECT_EQ(delegate_.finished.size(), 2u) << "the good sub-frame and the main frame";
}

TEST_F(HeadlessPageTest, StoppingADocumentThatStillLoadsFailsItAsCommitted)
{
    web_.serve("https://exam.test/", { .frames = { "https://exam.test/slow" } });
    web_.serve("https://exam.test/slow", {});
    delegate_.holdNavigation = true;
    HeadlessPage& page = openPage();
    click(page, "https://exam.test/");
    delegate_.heldNavigation[0](NavigationPolicy::Use);
    run();
    ASSERT_EQ(delegate_.heldNavigation.size(), 2u) << "the sub-frame's decision waits";

    page.stopLoading();
    run();
    delegate_.heldNavigation[1](NavigationPolicy::Use);
    run();

    ASSERT_EQ(delegate_.failures.size(), 1u);
    EXPECT_TRUE(delegate_.failures[0].frame.isMain);
    EXPECT_EQ(delegate_.failures[0].phase, LoadPhase::Committed);
    EXPECT_EQ(delegate_.failures[0].error.kind, LoadErrorKind::Cancelled);
    EXPECT_EQ(delegate_.failures[0].failedRequest.url, "https://exam.test/");
    EXPECT_EQ(page.events().back(), "didFailLoad main committed -999") << "the stopped sub-frame does not load";
}

TEST_F(HeadlessPageTest, RequestsCarryTheEnginesAgentAndTheFieldsTheDelegateSets)
{
    web_.serve("https://exam.test/", { .resources = { "https://exam.test/a.png" } });
    ASSERT_TRUE(delegate_.headersToSet.set("X-Tarnwick-RequestHash", "0123"));
    HeadlessPage& page = openPage();

    click(page, "https://exam.test/");
    page.setCustomUserAgent("Custom QVT/1.0");
    click(page, "https://exam.test/");

    ASSERT_EQ(page.sentRequests().size(), 4u);
    for (size_t index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const HeadlessSentRequest& sent = page.sentRequests()[index];
        EXPECT_FALSE(sent.cancelled);
        EXPECT_EQ(sent.request.headers.value("X-Tarnwick-RequestHash"), "0123");
        EXPECT_EQ(sent.request.headers.value("User-Agent"), index < 2 ? engine_.defaultUserAgent() : "Custom QVT/1.0");
        // The hook sees the engine's fields, not yet its own.
        EXPECT_TRUE(delegate_.requests[index].headers.contains("User-Agent"));
        EXPECT_FALSE(delegate_.requests[index].headers.contains("X-Tarnwick-RequestHash"));
    }
    EXPECT_EQ(page.sentRequests()[1].request.url, "https://exam.test/a.png");
    EXPECT_EQ(page.sentRequests()[1].request.mainDocumentURL, "https://exam.test/");
    EXPECT_EQ(page.userAgent(), "Custom QVT/1.0");
    page.setCustomUserAgent("");
    EXPECT_EQ(page.userAgent(), engine_.defaultUserAgent());
}

TEST_F(HeadlessPageTest, ACancelledMainRequestFailsTheLoadAsCancelledAndACancelledResourceDoesNot)
{
    web_.serve("https://exam.test/", { .resources = { "https://ads.test/x.js", "https://exam.test/y.js" } });
    web_.serve("https://blocked.test/", {});
    delegate_.cancelledURLs = { "https://ads.test/x.js", "https://blocked.test/" };
    HeadlessPage& page = openPage();

    click(page, "https://blocked.test/");
    ASSERT_EQ(delegate_.failures.size(), 1u);
    EXPECT_EQ(delegate_.failures[0].phase, LoadPhase::Provisional);
    EXPECT_EQ(delegate_.failures[0].error.kind, LoadErrorKind::Cancelled);
    EXPECT_EQ(delegate_.failures[0].error.code, -999);
    EXPECT_EQ(delegate_.failures[0].failedRequest.url, "https://blocked.test/");
    EXPECT_FALSE(page.hasDocument());

    click(page, "https://exam.test/");
    EXPECT_EQ(delegate_.failures.size(), 1u);
    ASSERT_EQ(page.sentRequests().size(), 4u);
    EXPECT_TRUE(page.sentRequests()[0].cancelled);
    EXPECT_TRUE(page.sentRequests()[2].cancelled);
    EXPECT_FALSE(page.sentRequests()[3].cancelled);
    EXPECT_EQ(page.events().back(), "didFinishLoad main");
}

TEST_F(HeadlessPageTest, AnIgnoredNavigationLeavesNoLoadBehind)
{
    web_.serve("https://exam.test/", {});
    delegate_.navigationPolicy = [](const NavigationAction&) { return NavigationPolicy::Ignore; };
    HeadlessPage& page = openPage();

    click(page, "https://exam.test/");

    EXPECT_EQ(page.events(), Events({ "decideNavigation main https://exam.test/" }));
    EXPECT_FALSE(page.hasDocument());
    EXPECT_TRUE(page.sentRequests().empty());
}

TEST_F(HeadlessPageTest, TheResponseDecisionShowsDropsOrDownloadsTheResponse)
{
    struct Case {
        const char* name;
        std::string mimeType;
        ResponseDecision::Kind decision;
        std::optional<LoadErrorKind> failure;
    } const kCases[] = {
        { "use of a type the page shows", "text/html", ResponseDecision::Kind::Use, std::nullopt },
        { "ignore", "text/html", ResponseDecision::Kind::Ignore, LoadErrorKind::FrameLoadInterrupted },
        { "use of a type the page cannot show", "application/zip", ResponseDecision::Kind::Use,
            LoadErrorKind::CannotShowMIMEType },
        { "download", "application/zip", ResponseDecision::Kind::Download, LoadErrorKind::FrameLoadInterrupted },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingPageDelegate delegate;
        web_.serve("https://exam.test/file", { .mimeType = c.mimeType, .body = "content" });
        std::vector<DownloadResult> downloads;
        delegate.responseDecision = [&](const WebResponse&) {
            switch (c.decision) {
            case ResponseDecision::Kind::Use:
                return ResponseDecision::use();
            case ResponseDecision::Kind::Ignore:
                return ResponseDecision::ignore();
            case ResponseDecision::Kind::Download:
                return ResponseDecision::download([&](const DownloadResult& result) { downloads.push_back(result); });
            }
            return ResponseDecision::ignore();
        };
        HeadlessPage& page = openPage(delegate);

        click(page, "https://exam.test/file");

        if (c.failure) {
            ASSERT_EQ(delegate.failures.size(), 1u);
            EXPECT_EQ(delegate.failures[0].phase, LoadPhase::Provisional);
            EXPECT_EQ(delegate.failures[0].error.kind, *c.failure);
            EXPECT_FALSE(page.hasDocument());
        } else {
            EXPECT_TRUE(delegate.failures.empty());
            EXPECT_EQ(page.mainFrameURL(), "https://exam.test/file");
        }
        EXPECT_EQ(downloads.size(), c.decision == ResponseDecision::Kind::Download ? 1u : 0u);
        pages_.clear();
    }
}

TEST_F(HeadlessPageTest, ADownloadHandsTheBodyToItsCompletionAndDeletesTheFileUnlessItWasMoved)
{
    web_.serve("https://exam.test/notes.pdf", { .mimeType = "application/pdf", .body = "%PDF-1.4 notes" });
    web_.serve("https://exam.test/gone.zip",
        { .mimeType = "application/zip", .downloadFailure = LoadErrorKind::NetworkConnectionLost });
    const std::string kept = ::testing::TempDir() + "/headless-page-test-kept.pdf";
    std::string body;
    std::string suggested;
    std::optional<LoadError> failure;
    bool move = false;
    delegate_.responseDecision = [&](const WebResponse&) {
        return ResponseDecision::download([&](const DownloadResult& result) {
            failure = result.error;
            if (result.error)
                return;
            suggested = result.response.suggestedFilename;
            std::ifstream file(result.temporaryFile, std::ios::binary);
            body.assign(std::istreambuf_iterator<char>(file), {});
            if (move)
                std::filesystem::rename(result.temporaryFile, kept);
        });
    };
    HeadlessPage& page = openPage();

    click(page, "https://exam.test/notes.pdf");
    ASSERT_EQ(engine_.downloads().size(), 1u);
    const HeadlessDownload& first = engine_.downloads()[0];
    EXPECT_TRUE(first.completed);
    EXPECT_EQ(body, "%PDF-1.4 notes");
    EXPECT_EQ(suggested, "notes.pdf");
    EXPECT_FALSE(first.fileKept);
    EXPECT_FALSE(std::filesystem::exists(first.temporaryFile)) << "the engine deletes what the completion left";

    move = true;
    click(page, "https://exam.test/notes.pdf");
    EXPECT_TRUE(engine_.downloads()[1].fileKept);
    EXPECT_TRUE(std::filesystem::exists(kept));
    std::filesystem::remove(kept);

    click(page, "https://exam.test/gone.zip");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, LoadErrorKind::NetworkConnectionLost);
    EXPECT_TRUE(engine_.downloads()[2].temporaryFile.empty());
}

TEST_F(HeadlessPageTest, ADownloadEndsAlsoWhenItsPageIsGone)
{
    web_.serve("https://exam.test/a.zip", { .mimeType = "application/zip", .body = "zip" });
    std::vector<std::string> bodies;
    delegate_.responseDecision = [&](const WebResponse&) {
        return ResponseDecision::download([&](const DownloadResult& result) {
            std::ifstream file(result.temporaryFile, std::ios::binary);
            bodies.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        });
    };
    delegate_.inside = [&](const std::string& hook) {
        if (hook == "didFailLoad")
            pages_.clear();
    };
    HeadlessPage& page = openPage();

    click(page, "https://exam.test/a.zip");

    EXPECT_TRUE(engine_.pages().empty());
    EXPECT_EQ(bodies, std::vector<std::string>({ "zip" }));
}

TEST_F(HeadlessPageTest, ARedirectIsSentDecidedAndReportedBeforeItsTargetLoads)
{
    web_.serve("http://exam.test/old", { .redirectTo = "https://exam.test/new" });
    web_.serve("https://exam.test/new", { .title = "New" });
    HeadlessPage& page = openPage();

    click(page, "http://exam.test/old");

    const Events expected {
        "decideNavigation main http://exam.test/old",
        "didStartProvisionalLoad main http://exam.test/old",
        "willSendRequest main http://exam.test/old",
        "willSendRequest main https://exam.test/new",
        "decideNavigation main https://exam.test/new",
        "didReceiveServerRedirect main https://exam.test/new",
        "decideResponse main text/html",
        "didCommitLoad main https://exam.test/new",
        "didReceiveTitle main New",
        "didFinishLoad main",
    };
    EXPECT_EQ(page.events(), expected);
    EXPECT_EQ(page.historyEntries(), std::vector<std::string>({ "https://exam.test/new" }));
}

TEST_F(HeadlessPageTest, ARefusedOrEndlessRedirectFailsTheLoad)
{
    web_.serve("http://exam.test/old", { .redirectTo = "https://other.test/" });
    web_.serve("https://other.test/", {});
    web_.serve("https://loop.test/", { .redirectTo = "https://loop.test/" });
    delegate_.navigationPolicy = [](const NavigationAction& action) {
        return action.request.url == "https://other.test/" ? NavigationPolicy::Ignore : NavigationPolicy::Use;
    };
    HeadlessPage& page = openPage();

    click(page, "http://exam.test/old");
    click(page, "https://loop.test/");

    ASSERT_EQ(delegate_.failures.size(), 2u);
    EXPECT_EQ(delegate_.failures[0].error.kind, LoadErrorKind::Cancelled);
    EXPECT_EQ(delegate_.failures[0].failedRequest.url, "http://exam.test/old");
    EXPECT_EQ(delegate_.failures[1].error.kind, LoadErrorKind::TooManyRedirects);
    EXPECT_FALSE(page.hasDocument());
}

TEST_F(HeadlessPageTest, FailuresCarryTheRequestARetryLoadsAgain)
{
    struct Case {
        const char* name;
        std::string url;
        LoadErrorKind kind;
        LoadPhase phase;
    } const kCases[] = {
        { "a host nobody serves", "https://nowhere.test/", LoadErrorKind::HostNotFound, LoadPhase::Provisional },
        { "no network", "https://offline.test/", LoadErrorKind::NotConnectedToInternet, LoadPhase::Provisional },
        { "a text that is no URL", "not a url", LoadErrorKind::BadURL, LoadPhase::Provisional },
        { "a connection lost while showing", "https://lost.test/", LoadErrorKind::NetworkConnectionLost,
            LoadPhase::Committed },
    };
    web_.serve("https://offline.test/", { .failure = LoadErrorKind::NotConnectedToInternet });
    web_.serve("https://lost.test/", { .failureAfterCommit = LoadErrorKind::NetworkConnectionLost });
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingPageDelegate delegate;
        HeadlessPage& page = openPage(delegate);

        click(page, c.url);

        ASSERT_EQ(delegate.failures.size(), 1u);
        EXPECT_EQ(delegate.failures[0].error.kind, c.kind);
        EXPECT_EQ(delegate.failures[0].error.failingURL, c.url);
        EXPECT_EQ(delegate.failures[0].phase, c.phase);
        EXPECT_EQ(delegate.failures[0].failedRequest.url, c.url);
        EXPECT_TRUE(delegate.finished.empty());
        pages_.clear();
    }
}

TEST_F(HeadlessPageTest, ANewNavigationCancelsTheProvisionalLoadItReplaces)
{
    web_.serve("https://exam.test/a", {});
    web_.serve("https://exam.test/b", {});
    delegate_.holdResponses = true;
    HeadlessPage& page = openPage();

    click(page, "https://exam.test/a");
    click(page, "https://exam.test/b");
    ASSERT_EQ(delegate_.heldResponses.size(), 2u);
    delegate_.heldResponses[0](ResponseDecision::use());
    delegate_.heldResponses[1](ResponseDecision::use());
    run();

    ASSERT_EQ(delegate_.failures.size(), 1u);
    EXPECT_EQ(delegate_.failures[0].error.kind, LoadErrorKind::Cancelled);
    EXPECT_EQ(delegate_.failures[0].failedRequest.url, "https://exam.test/a");
    EXPECT_EQ(page.mainFrameURL(), "https://exam.test/b");
    EXPECT_EQ(std::count(page.events().begin(), page.events().end(), "didCommitLoad main https://exam.test/a"), 0);
}

TEST_F(HeadlessPageTest, StoppingFailsTheLoadsAndGivesUpTheLogInWhereTheEngineSaysSo)
{
    for (const bool reports : { true, false }) {
        SCOPED_TRACE(reports ? "engine reports cancelled log-ins" : "engine does not");
        PageEngineCapabilities capabilities;
        capabilities.reportsCancelledAuthentication = reports;
        engine_.setCapabilities(capabilities);
        web_.serve(
            "https://exam.test/private", { .login = HeadlessLogin { .realm = "Exam", .user = "u", .password = "p" } });
        RecordingPageDelegate delegate;
        delegate.holdAuthentication = true;
        HeadlessPage& page = openPage(delegate);

        click(page, "https://exam.test/private");
        ASSERT_EQ(delegate.challenges.size(), 1u);
        page.stopLoading();
        run();
        delegate.heldAuthentication[0](AuthenticationAnswer::useCredential("u", "p"));
        run();

        EXPECT_EQ(delegate.cancelledChallenges,
            reports ? std::vector<uint64_t>({ delegate.challenges[0].identifier }) : std::vector<uint64_t>());
        ASSERT_EQ(delegate.failures.size(), 1u);
        EXPECT_EQ(delegate.failures[0].error.kind, LoadErrorKind::Cancelled);
        EXPECT_FALSE(page.hasDocument()) << "an answer after the stop changes nothing";
        pages_.clear();
    }
}

TEST_F(HeadlessPageTest, ALogInIsAskedAgainAfterAWrongAnswerAndRememberedForTheSession)
{
    web_.serve("https://exam.test/private",
        { .title = "Private",
            .login = HeadlessLogin {
                .method = AuthenticationMethod::HTTPDigest, .realm = "Exam", .user = "ann", .password = "secret" } });
    int attempt = 0;
    delegate_.authenticationAnswer = [&](const AuthenticationChallenge&) {
        return AuthenticationAnswer::useCredential("ann", ++attempt == 1 ? "wrong" : "secret");
    };
    HeadlessPage& page = openPage();

    click(page, "https://exam.test/private");
    ASSERT_EQ(delegate_.challenges.size(), 2u);
    EXPECT_EQ(delegate_.challenges[0].previousFailureCount, 0);
    EXPECT_EQ(delegate_.challenges[1].previousFailureCount, 1);
    const ProtectionSpace expected { "https", "exam.test", 443, "Exam", AuthenticationMethod::HTTPDigest };
    EXPECT_EQ(delegate_.challenges[0].space, expected);
    EXPECT_EQ(delegate_.challenges[0].url, "https://exam.test/private");
    EXPECT_EQ(page.title(), "Private");

    click(page, "https://exam.test/private");
    EXPECT_EQ(delegate_.challenges.size(), 2u) << "the credential is kept for the session";

    bool reset = false;
    engine_.resetSession([&] { reset = true; });
    run();
    EXPECT_TRUE(reset);
    EXPECT_EQ(engine_.sessionResets(), 1);
    click(page, "https://exam.test/private");
    EXPECT_EQ(delegate_.challenges.size(), 3u) << "a reset session forgets it";
}

TEST_F(HeadlessPageTest, ACancelledOrDefaultLogInEndsAsTheAnswerSays)
{
    web_.serve(
        "http://exam.test/private", { .login = HeadlessLogin { .realm = "Exam", .user = "u", .password = "p" } });
    struct Case {
        const char* name;
        AuthenticationAnswer answer;
        bool dropped;
        std::optional<LoadErrorKind> failure;
        int statusShown;
    } const kCases[] = {
        { "cancelled", AuthenticationAnswer::cancel(), false, LoadErrorKind::UserCancelledAuthentication, 0 },
        { "dropped", AuthenticationAnswer::cancel(), true, LoadErrorKind::UserCancelledAuthentication, 0 },
        { "default handling", AuthenticationAnswer::defaultHandling(), false, std::nullopt, 401 },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingPageDelegate delegate;
        delegate.holdAuthentication = c.dropped;
        delegate.authenticationAnswer = [&](const AuthenticationChallenge&) { return c.answer; };
        HeadlessPage& page = openPage(delegate);

        page.navigate({ .url = "http://exam.test/private" });
        run();
        delegate.heldAuthentication.clear();
        run();

        ASSERT_EQ(delegate.challenges.size(), 1u);
        EXPECT_EQ(delegate.challenges[0].space.port, 80);
        if (c.failure) {
            ASSERT_EQ(delegate.failures.size(), 1u);
            EXPECT_EQ(delegate.failures[0].error.kind, *c.failure);
        } else {
            ASSERT_EQ(delegate.responses.size(), 1u);
            EXPECT_EQ(delegate.responses[0].statusCode, c.statusShown);
            EXPECT_EQ(page.mainFrameURL(), "http://exam.test/private");
        }
        pages_.clear();
    }
}

// A server-trust handler that records the chains put to it.
class RecordingTrustHandler final : public ServerTrustHandler {
public:
    ServerTrustDecision answer = ServerTrustDecision::Trust;
    std::vector<ServerTrustChallenge> challenges;

    void decideServerTrust(const ServerTrustChallenge& challenge, OnceReply<ServerTrustDecision> reply) override
    {
        challenges.push_back(challenge);
        reply(answer);
    }
};

TEST_F(HeadlessPageTest, ServerTrustIsDecidedByTheHandlerForTheConnectionsTheEngineOffers)
{
    web_.serve("https://good.test/", {});
    web_.serve("https://self.test:8443/", {});
    web_.setCertificate("self.test", { { Data { 0x30, 0x82 } }, false });
    struct Case {
        const char* name;
        bool installed;
        bool everyConnection;
        ServerTrustDecision answer;
        std::vector<std::string> asked;
        bool goodLoads;
        bool selfLoads;
    } const kCases[] = {
        { "no handler: the engine's own verification", false, true, ServerTrustDecision::Trust, {}, true, false },
        { "every connection, trusted", true, true, ServerTrustDecision::Trust, { "good.test", "self.test" }, true,
            true },
        { "every connection, refused", true, true, ServerTrustDecision::Refuse, { "good.test", "self.test" }, false,
            false },
        { "only refused chains, trusted", true, false, ServerTrustDecision::Trust, { "self.test" }, true, true },
        { "only refused chains, refused", true, false, ServerTrustDecision::Refuse, { "self.test" }, true, false },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PageEngineCapabilities capabilities;
        capabilities.serverTrustForEveryConnection = c.everyConnection;
        engine_.setCapabilities(capabilities);
        RecordingTrustHandler handler;
        handler.answer = c.answer;
        engine_.setServerTrustHandler(c.installed ? &handler : nullptr);
        RecordingPageDelegate delegate;
        HeadlessPage& page = openPage(delegate);

        click(page, "https://good.test/");
        EXPECT_EQ(page.mainFrameURL() == "https://good.test/", c.goodLoads);
        click(page, "https://self.test:8443/");
        EXPECT_EQ(page.mainFrameURL() == "https://self.test:8443/", c.selfLoads);

        std::vector<std::string> asked;
        for (const ServerTrustChallenge& challenge : handler.challenges)
            asked.push_back(challenge.host);
        EXPECT_EQ(asked, c.asked);
        for (const RecordingPageDelegate::Failure& failure : delegate.failures)
            EXPECT_EQ(failure.error.kind, LoadErrorKind::ServerCertificateUntrusted);
        if (!handler.challenges.empty() && handler.challenges.back().host == "self.test") {
            EXPECT_EQ(handler.challenges.back().port, 8443);
            EXPECT_FALSE(handler.challenges.back().trustedByEngine);
            EXPECT_EQ(handler.challenges.back().certificateChain, std::vector<Data>({ Data { 0x30, 0x82 } }));
        }
        engine_.setServerTrustHandler(nullptr);
        pages_.clear();
    }
}

TEST_F(HeadlessPageTest, WithoutAsynchronousDecisionsALateAnswerIsDroppedAndTheHookCountsAsIgnore)
{
    web_.serve("https://exam.test/", {});
    for (const bool asynchronous : { true, false }) {
        SCOPED_TRACE(asynchronous ? "asynchronous decisions" : "decisions at once");
        PageEngineCapabilities capabilities;
        capabilities.asynchronousPolicyDecisions = asynchronous;
        engine_.setCapabilities(capabilities);
        RecordingPageDelegate delegate;
        delegate.holdNavigation = true;
        HeadlessPage& page = openPage(delegate);

        click(page, "https://exam.test/");
        ASSERT_EQ(delegate.heldNavigation.size(), 1u);
        delegate.heldNavigation[0](NavigationPolicy::Use);
        run();

        EXPECT_EQ(page.hasDocument(), asynchronous);
        if (!asynchronous) {
            const Events expected { "decideNavigation main https://exam.test/", "decideNavigation not answered in time",
                "decideNavigation answered too late" };
            EXPECT_EQ(page.events(), expected);
        }
        pages_.clear();
    }
}

TEST_F(HeadlessPageTest, WithoutEveryResponseDecidedADisplayableTypeIsShownWithoutAsking)
{
    web_.serve("https://exam.test/settings.xml", { .mimeType = "text/xml" });
    web_.serve("https://exam.test/archive.zip", { .mimeType = "application/zip" });
    PageEngineCapabilities capabilities;
    capabilities.decidesEveryResponse = false;
    engine_.setCapabilities(capabilities);
    delegate_.responseDecision = [](const WebResponse&) { return ResponseDecision::ignore(); };
    HeadlessPage& page = openPage();

    click(page, "https://exam.test/settings.xml");
    click(page, "https://exam.test/archive.zip");

    ASSERT_EQ(delegate_.responses.size(), 1u);
    EXPECT_EQ(delegate_.responses[0].mimeType, "application/zip");
    EXPECT_FALSE(delegate_.responses[0].canShowMIMEType);
    EXPECT_EQ(page.mainFrameURL(), "https://exam.test/settings.xml");
}

TEST_F(HeadlessPageTest, ThePDFViewerPreferenceDecidesWhetherThePageShowsAPDF)
{
    web_.serve("https://exam.test/a.pdf", { .mimeType = "application/pdf" });
    HeadlessPage& page = openPage();

    click(page, "https://exam.test/a.pdf");
    WebPreferences preferences;
    preferences.pdfViewerEnabled = true;
    page.setPreferences(preferences);
    click(page, "https://exam.test/a.pdf");

    ASSERT_EQ(delegate_.responses.size(), 2u);
    EXPECT_FALSE(delegate_.responses[0].canShowMIMEType);
    EXPECT_TRUE(delegate_.responses[1].canShowMIMEType);
    EXPECT_EQ(page.preferences(), preferences);
}

TEST_F(HeadlessPageTest, ADownloadAttributeIsReportedOrTheLinkBecomesADownloadAtOnce)
{
    web_.serve("https://exam.test/get?id=4", { .mimeType = "text/plain", .suggestedFilename = "server.txt" });
    for (const bool reported : { true, false }) {
        SCOPED_TRACE(reported ? "attribute reported" : "attribute not reported");
        PageEngineCapabilities capabilities;
        capabilities.navigationDownloadAttribute = reported;
        engine_.setCapabilities(capabilities);
        RecordingPageDelegate delegate;
        int downloads = 0;
        delegate.responseDecision = [&](const WebResponse&) {
            return ResponseDecision::download([&](const DownloadResult&) { ++downloads; });
        };
        HeadlessPage& page = openPage(delegate);

        page.navigate({ .url = "https://exam.test/get?id=4", .downloadAttribute = "notes.txt" });
        run();

        ASSERT_EQ(delegate.responses.size(), 1u);
        EXPECT_EQ(downloads, 1);
        if (reported) {
            ASSERT_EQ(delegate.navigations.size(), 1u);
            EXPECT_EQ(delegate.navigations[0].downloadAttribute, "notes.txt");
            EXPECT_EQ(delegate.responses[0].suggestedFilename, "server.txt");
        } else {
            EXPECT_TRUE(delegate.navigations.empty());
            EXPECT_EQ(delegate.responses[0].suggestedFilename, "notes.txt");
            EXPECT_FALSE(delegate.responses[0].canShowMIMEType);
            const Events expected { "willSendRequest main https://exam.test/get?id=4",
                "decideResponse main text/plain" };
            EXPECT_EQ(page.events(), expected) << "no provisional load, no failure";
        }
        pages_.clear();
    }
}

TEST_F(HeadlessPageTest, WithoutAgentsPerPageOnePagesAgentIsEveryPages)
{
    PageEngineCapabilities capabilities;
    capabilities.userAgentPerPage = false;
    engine_.setCapabilities(capabilities);
    HeadlessPage& first = openPage();
    HeadlessPage& second = openPage();

    first.setCustomUserAgent("Shared QVT/2");

    EXPECT_EQ(first.userAgent(), "Shared QVT/2");
    EXPECT_EQ(second.userAgent(), "Shared QVT/2");
}

TEST_F(HeadlessPageTest, ANestedLoopInASynchronousHookIsReportedWhereTheEngineForbidsIt)
{
    web_.serve("https://exam.test/", {});
    // What a modal alert inside the hook does: run the main loop until it is answered.
    delegate_.inside = [this](const std::string& hook) {
        if (hook != "willSendRequest")
            return;
        bool answered = false;
        runtime_.mainQueue().async([&answered] { answered = true; });
        (void)runtime_.runMainLoopUntil([&answered] { return answered; }, kForever);
    };
    HeadlessPage& page = openPage();

    click(page, "https://exam.test/");
    EXPECT_TRUE(problems_.empty()) << "allowed at first";

    PageEngineCapabilities capabilities;
    capabilities.modalLoopsInSynchronousHooks = false;
    engine_.setCapabilities(capabilities);
    click(page, "https://exam.test/");
    EXPECT_EQ(problems_,
        std::vector<std::string>({ "willSendRequest ran a nested main loop, which this engine does not allow" }));
    problems_.clear();
}

TEST_F(HeadlessPageTest, ScriptWindowsAreBlockedWithoutAGestureAndLoadInThePageTheDelegateGives)
{
    web_.serve("https://exam.test/", {});
    web_.serve("https://exam.test/popup", { .title = "Popup" });
    RecordingPageDelegate popupDelegate;
    HeadlessPage& popup = openPage(popupDelegate);
    delegate_.createPage = [&](Page&, const WebRequest&) -> Page* { return &popup; };
    HeadlessPage& page = openPage();
    click(page, "https://exam.test/");

    page.scriptOpensWindow("https://exam.test/popup", UserGesture::No);
    run();
    EXPECT_EQ(page.events().back(), "pop-up blocked https://exam.test/popup");
    EXPECT_TRUE(popup.events().empty());

    page.scriptOpensWindow("https://exam.test/popup", UserGesture::Yes);
    run();
    EXPECT_EQ(page.events().back(), "createPageForScript https://exam.test/popup");
    EXPECT_EQ(delegate_.requests.back().mainDocumentURL, "https://exam.test/");
    EXPECT_EQ(popup.title(), "Popup");
    EXPECT_EQ(popupDelegate.navigations.at(0).type, NavigationType::Other);

    WebPreferences preferences;
    preferences.javaScriptCanOpenWindowsAutomatically = true;
    page.setPreferences(preferences);
    delegate_.createPage = [](Page&, const WebRequest&) -> Page* { return nullptr; };
    page.scriptOpensWindow("https://exam.test/popup", UserGesture::No);
    run();
    EXPECT_EQ(page.events().back(), "createPageForScript https://exam.test/popup");
    EXPECT_EQ(popupDelegate.navigations.size(), 1u) << "a refused window loads nothing";
}

TEST_F(HeadlessPageTest, ALinkWithATargetAsksForANewWindowAndOpensOneOnlyWhenUsed)
{
    web_.serve("https://exam.test/", {});
    web_.serve("https://exam.test/help", {});
    RecordingPageDelegate helpDelegate;
    HeadlessPage& help = openPage(helpDelegate);
    int created = 0;
    delegate_.createPage = [&](Page&, const WebRequest&) -> Page* {
        ++created;
        return &help;
    };
    HeadlessPage& page = openPage();
    click(page, "https://exam.test/");

    page.navigate({ .url = "https://exam.test/help", .targetFrameName = "_blank" });
    run();
    EXPECT_EQ(page.events().back(), "decideNewWindow main https://exam.test/help _blank");
    EXPECT_EQ(created, 0);
    EXPECT_EQ(delegate_.navigations.back().request.mainDocumentURL, "https://exam.test/");

    delegate_.newWindowPolicy = NavigationPolicy::Use;
    page.navigate({ .url = "https://exam.test/help", .targetFrameName = "help" });
    run();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(delegate_.newWindowNames, std::vector<std::string>({ "_blank", "help" }));
    EXPECT_EQ(help.mainFrameURL(), "https://exam.test/help");
}

TEST_F(HeadlessPageTest, ScriptDialogsRecordTheirAnswers)
{
    delegate_.confirmAnswer = true;
    delegate_.promptAnswer = "typed";
    delegate_.chosenFiles = { "/home/user/Downloads/a.txt", "/home/user/Downloads/b.txt" };
    HeadlessPage& page = openPage();

    page.scriptAlert("Saved");
    page.scriptConfirm("Submit?");
    page.scriptPrompt("Name?", "anonymous");
    page.clickFileControl(FileSelection::Multiple);
    run();

    const std::vector<HeadlessDialog>& dialogs = page.dialogs();
    ASSERT_EQ(dialogs.size(), 4u);
    EXPECT_EQ(dialogs[0].kind, HeadlessDialog::Kind::Alert);
    EXPECT_EQ(dialogs[0].message, "Saved");
    EXPECT_TRUE(dialogs[0].answered);
    EXPECT_TRUE(dialogs[1].confirmed);
    EXPECT_EQ(dialogs[2].defaultText, "anonymous");
    EXPECT_EQ(dialogs[2].promptAnswer, "typed");
    EXPECT_EQ(dialogs[3].selection, FileSelection::Multiple);
    EXPECT_EQ(dialogs[3].chosenFiles, delegate_.chosenFiles);
    EXPECT_EQ(page.events()[2], "runScriptPrompt main Name?");
}

TEST_F(HeadlessPageTest, ADatabaseOverItsQuotaNamesItsOriginAndTakesAQuotaOnlyWhereTheOriginCanSetOne)
{
    delegate_.quotaToGive = 5242880;
    web_.serve("https://exam.test:8443/notes", {});
    HeadlessPage& page = openPage();
    click(page, "https://exam.test:8443/notes");
    page.scriptExceedsDatabaseQuota("answers", false);
    run();
    EXPECT_EQ(page.databaseQuota(), std::nullopt);
    page.scriptExceedsDatabaseQuota("drafts", true);
    run();
    EXPECT_EQ(page.databaseQuota(), 5242880u);
    EXPECT_EQ(delegate_.databaseQuotaRequests,
        std::vector<std::string>({ "https://exam.test:8443 answers", "https://exam.test:8443 drafts" }));
}

TEST_F(HeadlessPageTest, ADialogWaitsForItsAnswerAndADroppedOneAnswersNo)
{
    delegate_.holdDialogs = true;
    HeadlessPage& page = openPage();

    page.scriptConfirm("First?");
    page.scriptConfirm("Second?");
    run();
    EXPECT_FALSE(page.dialogs()[0].answered);
    delegate_.heldConfirmations[0](true);
    delegate_.heldConfirmations.clear();

    EXPECT_TRUE(page.dialogs()[0].answered);
    EXPECT_TRUE(page.dialogs()[0].confirmed);
    EXPECT_TRUE(page.dialogs()[1].answered);
    EXPECT_FALSE(page.dialogs()[1].confirmed);
}

TEST_F(HeadlessPageTest, TheContextMenuShowsWhatTheDelegateLeaves)
{
    delegate_.contextMenu = [](std::vector<ContextMenuItem> items) {
        std::erase_if(items, [](const ContextMenuItem& item) { return item.tag != kContextMenuTagInspectElement; });
        return items;
    };
    HeadlessPage& page = openPage();

    const std::vector<ContextMenuItem> shown
        = page.openContextMenu({ { 1, "Back" }, { kContextMenuTagInspectElement, "Inspect Element" }, { 8, "Copy" } });

    const std::vector<ContextMenuItem> expected { { kContextMenuTagInspectElement, "Inspect Element" } };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(page.contextMenus(), std::vector<std::vector<ContextMenuItem>>({ expected }));
}

TEST_F(HeadlessPageTest, KeysTheDelegateLeavesAreThePagesOwnEditingOnThePasteboard)
{
    HeadlessPage& page = openPage();
    ModifierFlags command;
    command.keys = ModifierFlags::kLeftCommand;
    ModifierFlags commandShift;
    commandShift.keys = ModifierFlags::kLeftCommand | ModifierFlags::kLeftShift;

    page.selectText("answer one");
    page.pressKey({ command, "c" });
    EXPECT_EQ(pasteboard_.strings(), std::vector<std::string>({ "answer one" }));

    page.selectText("answer two");
    page.pressKey({ commandShift, "C" });
    page.pressKey({ ModifierFlags {}, "c" });
    EXPECT_EQ(pasteboard_.strings(), std::vector<std::string>({ "answer one" })) << "only Command with c copies";

    page.pressKey({ command, "v" });
    EXPECT_EQ(page.pastedTexts(), std::vector<std::string>({ "answer one" }));

    delegate_.takesKeys = true;
    page.pressKey({ command, "x" });
    EXPECT_EQ(page.editingCommands(), std::vector<EditingCommand>({ EditingCommand::Copy, EditingCommand::Paste }));

    page.performEditingCommand(EditingCommand::Cut);
    EXPECT_EQ(pasteboard_.strings(), std::vector<std::string>({ "answer two" }));
    page.performEditingCommand(EditingCommand::Copy);
    EXPECT_EQ(pasteboard_.strings(), std::vector<std::string>({ "answer two" })) << "the cut took the selection";
}

TEST_F(HeadlessPageTest, TheBackForwardListFollowsCommitsAndIsEmptiedBySwitchingItOff)
{
    for (const char* url : { "https://exam.test/1", "https://exam.test/2", "https://exam.test/3" })
        web_.serve(url, {});
    HeadlessPage& page = openPage();
    click(page, "https://exam.test/1");
    click(page, "https://exam.test/2");
    click(page, "https://exam.test/3");
    EXPECT_TRUE(page.canGoBack());
    EXPECT_FALSE(page.canGoForward());

    page.goBack();
    run();
    EXPECT_EQ(delegate_.navigations.back().type, NavigationType::BackForward);
    EXPECT_EQ(page.mainFrameURL(), "https://exam.test/2");
    EXPECT_TRUE(page.canGoForward());
    page.reload();
    run();
    EXPECT_EQ(delegate_.navigations.back().type, NavigationType::Reload);
    EXPECT_EQ(page.historyEntries().size(), 3u);
    EXPECT_EQ(page.historyIndex(), 1);

    page.setHistoryEnabled(false);
    EXPECT_FALSE(page.canGoBack());
    page.goBack();
    run();
    EXPECT_EQ(page.mainFrameURL(), "https://exam.test/2");
    click(page, "https://exam.test/1");
    EXPECT_TRUE(page.historyEntries().empty());

    page.setHistoryEnabled(true);
    click(page, "https://exam.test/3");
    EXPECT_EQ(page.historyEntries(), std::vector<std::string>({ "https://exam.test/3" }));
}

TEST_F(HeadlessPageTest, ScriptsAreAnsweredOnALaterTurnAlsoWhenThePageClosed)
{
    HeadlessPage& page = openPage();
    page.setScriptResult("document.title", "Exam");
    std::vector<std::optional<std::string>> results;

    page.evaluateScript("document.title", [&](std::optional<std::string> result) { results.push_back(result); });
    page.evaluateScript("unknown()", [&](std::optional<std::string> result) { results.push_back(result); });
    EXPECT_TRUE(results.empty());
    run();
    page.evaluateScript("document.title", [&](std::optional<std::string> result) { results.push_back(result); });
    page.close();
    run();

    const std::vector<std::optional<std::string>> expected { "Exam", std::nullopt, std::nullopt };
    EXPECT_EQ(results, expected);
    EXPECT_EQ(page.evaluatedScripts(), std::vector<std::string>({ "document.title", "unknown()", "document.title" }));
}

TEST_F(HeadlessPageTest, APageClosedOrDestroyedInsideADelegateCallHearsNothingMore)
{
    web_.serve("https://exam.test/", { .title = "Exam", .resources = { "https://exam.test/a.js" } });
    struct Case {
        const char* name;
        std::string hook;
        bool destroy;
        size_t events;
    } const kCases[] = {
        { "closed at commit", "didCommitLoad", false, 5 },
        { "destroyed at commit", "didCommitLoad", true, 0 },
        { "destroyed in the request hook", "willSendRequest", true, 0 },
        { "closed while deciding", "decideNavigation", false, 1 },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingPageDelegate delegate;
        HeadlessPage& page = openPage(delegate);
        delegate.inside = [&](const std::string& hook) {
            if (hook != c.hook)
                return;
            if (c.destroy)
                pages_.clear();
            else
                page.close();
        };

        page.navigate({ .url = "https://exam.test/" });
        run();

        if (c.destroy) {
            EXPECT_TRUE(engine_.pages().empty());
        } else {
            EXPECT_TRUE(page.isClosed());
            EXPECT_EQ(page.events().size(), c.events);
            EXPECT_EQ(page.events().back(), c.hook + " main https://exam.test/");
        }
        EXPECT_TRUE(delegate.titles.empty());
        EXPECT_TRUE(delegate.finished.empty());
        pages_.clear();
    }
}

}
}
