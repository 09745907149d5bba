// The HTTPS interception layer under the desktop's web engine (Qt WebEngine
// under Xvfb): the engine started behind the loopback proxy and accepting
// the run's leaf key only, as the program starts it.

#include "../../platform/desktop/DesktopWebTestSupport.h"
#include "../../platform/web/RecordingPageDelegate.h"
#include "../InterceptionTestSupport.h"
#include "browser/CustomHTTPProtocol.h"
#include "browser/HTTPSInterceptionLayer.h"
#include "browser/QVTServerTrustPolicy.h"
#include "platform/crypto/InterceptionAuthority.h"
#include "platform/desktop/DesktopApplication.h"
#include "platform/desktop/DesktopMainEngine.h"
#include "platform/desktop/DesktopPageEngine.h"
#include "platform/net/InterceptingProxy.h"
#include "platform/web/EngineAppHooks.h"
#include "support/OpensslPeer.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace lorvane::testing_support {
namespace {

int gArgc = 1;
char gProgramName[] = "browser_interception_desktop_tests";
char* gArgv[] = { gProgramName, nullptr };

class NoHooks final : public EngineAppHooks {
public:
    void onBeforeCommandLineProcessing(const std::string&, EngineCommandLine&) override { }
    void onWebKitInitialized(ExtensionRegistrar&) override { }
    void onContextCreated(EngineBrowser, EngineFrame, ScriptContext&) override { }
};

struct Session {
    OpensslPeer peer;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ServerProcess> impostor;
    std::unique_ptr<ServerProcess> plain;
    std::unique_ptr<DesktopApplication> application;
    std::unique_ptr<InterceptingProxy> proxy;
    std::unique_ptr<HTTPSInterceptionLayer> layer;
    PinningDelegate delegate;
    HostWindows windows;
    NoHooks hooks;
    std::unique_ptr<DesktopMainEngine> mainEngine;
    std::unique_ptr<DesktopPageEngine> pageEngine;
};

Session& session()
{
    static Session session;
    return session;
}

class InterceptionEnvironment final : public testing::Environment {
public:
    void SetUp() override
    {
        Session& s = session();
        ASSERT_TRUE(s.peer.makeSelfSigned("ca", "/CN=Exam Test CA",
            { "basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign" }));
        ASSERT_TRUE(s.peer.makeSigned(
        "server", "/CN=exam.test", "ca", "subjectAltName=DNS:exam.test,DNS:exam.localhost\nextendedKeyUsage=serverAuth\n"));
        // The man in the middle: a certificate for the same name, another key.
        ASSERT_TRUE(s.peer.makeSelfSigned("impostor", "/CN=exam.test",
            { "subjectAltName=DNS:exam.test", "extendedKeyUsage=serverAuth" }));
        s.peer.writeText("server-chain.pem", s.peer.readText("server.pem") + s.peer.readText("ca.pem"));
        s.server = startInterceptionServer(s.peer.path("server-chain.pem"), s.peer.path("server.key"));
        s.impostor = startInterceptionServer(s.peer.path("impostor.pem"), s.peer.path("impostor.key"));
        ASSERT_GT(s.server->port(), 0);
        s.plain = std::make_unique<ServerProcess>(std::vector<std::string> { "/usr/bin/python3",
            std::string(LORVANE_SOURCE_DIR) + "/tests/browser/interception/server.py" });
        ASSERT_GT(s.impostor->port(), 0);
        ASSERT_GT(s.plain->port(), 0);
        const std::vector<std::string> overrides = {
            "exam.test:" + std::to_string(s.server->port()) + ":127.0.0.1",
            "exam.localhost:" + std::to_string(s.server->port()) + ":127.0.0.1",
            "exam.test:" + std::to_string(s.impostor->port()) + ":127.0.0.1",
            "exam.test:" + std::to_string(s.plain->port()) + ":127.0.0.1",
        };

        Error error;
        s.application = DesktopApplication::create(gArgc, gArgv, &error);
        ASSERT_TRUE(s.application) << error.summary();
        Runtime::install(&s.application->runtime());
        std::unique_ptr<InterceptionAuthority> authority = InterceptionAuthority::create(&error);
        ASSERT_TRUE(authority) << error.summary();
        s.proxy = InterceptingProxy::create(std::move(authority), { .resolveOverrides = overrides }, &error);
        ASSERT_TRUE(s.proxy) << error.summary();
        s.layer = HTTPSInterceptionLayer::create(*s.proxy, { .resolveOverrides = overrides }, &error);
        ASSERT_TRUE(s.layer) << error.summary();
        CustomHTTPProtocol::installLayer(s.layer.get());

        // Pinning on, the server's certificate embedded as a TLS certificate.
        Error parseError;
        QVTServerTrustPolicy::Snapshot snapshot;
        snapshot.pinEmbeddedCertificates = true;
        snapshot.tlsCerts = { X509Certificate::parse(s.peer.read("server.der"), &parseError) };
        s.delegate.policy = std::make_shared<QVTServerTrustPolicy>(snapshot, [] { return Runtime::shared().wallNow(); });
        CustomHTTPProtocol::setDelegate(&s.delegate);
        ASSERT_TRUE(CustomHTTPProtocol::start());

        auto resolver = [](WindowHandle handle) { return session().windows.content(handle); };
        s.mainEngine = std::make_unique<DesktopMainEngine>(resolver);
        s.pageEngine = std::make_unique<DesktopPageEngine>(resolver);
        EngineSettings settings;
        settings.sandboxDisabled = ::geteuid() == 0;
        settings.proxy = "127.0.0.1:" + std::to_string(s.proxy->port());
        settings.acceptedPublicKeyHashes = { s.proxy->authority().leafKeySpkiSha256Base64() };
        ASSERT_TRUE(s.mainEngine->initialize(s.hooks, settings, &error)) << error.summary();
    }

    void TearDown() override
    {
        Session& s = session();
        if (s.mainEngine)
            s.mainEngine->shutdown();
        s.pageEngine.reset();
        s.mainEngine.reset();
        s.windows.closeAll();
        CustomHTTPProtocol::installLayer(nullptr);
        CustomHTTPProtocol::setDelegate(nullptr);
        s.layer.reset();
        s.proxy.reset();
        Runtime::install(nullptr);
        s.application.reset();
        s.server.reset();
        s.impostor.reset();
    }
};

[[maybe_unused]] testing::Environment* const gEnvironment = testing::AddGlobalTestEnvironment(new InterceptionEnvironment);

class InterceptionDesktopTest : public testing::Test {
protected:
    std::unique_ptr<Page> openPage()
    {
        return session().pageEngine->createPage(delegate, session().windows.open(800, 600));
    }
    std::string url(int port, const std::string& path) const
    {
        return "https://exam.test:" + std::to_string(port) + path;
    }

    RecordingPageDelegate delegate;
};

TEST_F(InterceptionDesktopTest, APagesSubResourcesAndWebSocketLoadThroughTheLayerWithPinningOn)
{
    std::unique_ptr<Page> page = openPage();
    page->load({ url(session().server->port(), "/app") });
    ASSERT_TRUE(waitUntil([&] {
        return !delegate.titles.empty() && delegate.titles.back().find("loading") == std::string::npos
            && delegate.titles.back().find("exam.test") == std::string::npos;
    }));
    EXPECT_EQ(delegate.titles.back(), "ok sub 0,sub 1,sub 2,sub 3,sub 4 echo hi");
    // The layer decided the server's trust: the engine never spoke to it itself.
    EXPECT_GT(session().delegate.trustedHandshakes.load(), 0);
    auto* view = static_cast<QWidget*>(DesktopPageEngine::viewForTesting(*page));
    EXPECT_TRUE(saveScreenshot(*view, "interception-pinned-page", 0x3060c0));
}

// A loopback host ("*.localhost") is no exception: the engine would reach it
// directly, past the layer and its trust decisions.
TEST_F(InterceptionDesktopTest, ALoopbackHostsPageLoadsThroughTheLayerToo)
{
    const int trustedBefore = session().delegate.trustedHandshakes.load();
    std::unique_ptr<Page> page = openPage();
    page->load({ "https://exam.localhost:" + std::to_string(session().server->port()) + "/app" });
    ASSERT_TRUE(waitUntil([&] {
        return !delegate.failures.empty()
            || (!delegate.titles.empty() && delegate.titles.back().find("loading") == std::string::npos
                && delegate.titles.back().find("exam.localhost") == std::string::npos);
    }));
    EXPECT_TRUE(delegate.failures.empty());
    EXPECT_EQ(delegate.titles.back(), "ok sub 0,sub 1,sub 2,sub 3,sub 4 echo hi");
    EXPECT_GT(session().delegate.trustedHandshakes.load(), trustedBefore);
}

TEST_F(InterceptionDesktopTest, ARedirectIsFollowedByTheEngineThroughTheLayer)
{
    std::unique_ptr<Page> page = openPage();
    page->load({ url(session().server->port(), "/redirect") });
    ASSERT_TRUE(waitUntil([&] { return !delegate.finished.empty() || !delegate.failures.empty(); }));
    ASSERT_FALSE(delegate.finished.empty());
    EXPECT_EQ(delegate.finished.back(), url(session().server->port(), "/page"));
}

TEST_F(InterceptionDesktopTest, ASubstitutedCertificateDoesNotLoad)
{
    const int refusedBefore = session().delegate.refusedHandshakes.load();
    std::unique_ptr<Page> page = openPage();
    page->load({ url(session().impostor->port(), "/app") });
    ASSERT_TRUE(waitUntil([&] { return !delegate.failures.empty() || !delegate.finished.empty(); }));
    EXPECT_FALSE(delegate.failures.empty());
    for (const std::string& title : delegate.titles)
        EXPECT_EQ(title.find("ok "), std::string::npos) << title;
    EXPECT_GT(session().delegate.refusedHandshakes.load(), refusedBefore);
}
// A plain WebSocket (ws://) to a name that is not a loopback one, opened by a
// plain page: the engine asks the page's filter about it, then takes it
// through the proxy (WebSockets follow the https proxy), where there is no TLS
// of the engine's to end. Allowed, it reaches its server; refused, it never
// leaves the engine.
TEST_F(InterceptionDesktopTest, APlainWebSocketToAnotherHostIsFilteredAndThenReachesItsServer)
{
    const std::string socketHost = "exam.test:" + std::to_string(session().plain->port());
    const std::string socketURL = "ws://" + socketHost + "/ws";
    struct Case {
        const char* name;
        bool refused;
        const char* title;
    } const kCases[] = {
        { "allowed", false, "plain echo hi" },
        { "refused", true, "plain websocket failed" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingPageDelegate pageDelegate;
        if (c.refused)
            pageDelegate.cancelledURLs = { socketURL };
        std::unique_ptr<Page> page = session().pageEngine->createPage(pageDelegate, session().windows.open(800, 600));
        page->load({ "http://127.0.0.1:" + std::to_string(session().plain->port()) + "/plainws?" + socketHost });
        auto asked = [&] {
            std::vector<std::string> urls;
            for (const WebRequest& request : pageDelegate.requests)
                urls.push_back(request.url);
            return urls;
        };
        ASSERT_TRUE(waitUntil([&] {
            return !pageDelegate.failures.empty()
                || (!pageDelegate.titles.empty() && pageDelegate.titles.back().starts_with("plain "));
        })) << "asked about " << ::testing::PrintToString(asked()) << ", titles "
            << ::testing::PrintToString(pageDelegate.titles) << ", finished " << ::testing::PrintToString(pageDelegate.finished);
        ASSERT_TRUE(pageDelegate.failures.empty());
        EXPECT_EQ(pageDelegate.titles.back(), c.title);
        const std::vector<std::string> urls = asked();
        EXPECT_NE(std::find(urls.begin(), urls.end(), socketURL), urls.end()) << ::testing::PrintToString(urls);
    }
}

}
}
