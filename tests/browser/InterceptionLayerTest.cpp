// The HTTPS interception layer end to end: the loopback proxy, the layer's
// protocol and session, and the browser controller's trust and log-in
// decisions, against a Python HTTPS server with certificates made by openssl.
// tests/browser/interception/client.py plays the web engine.

#include "browser/CustomHTTPProtocol.h"
#include "browser/HTTPSInterceptionLayer.h"
#include "browser/QVTBrowserController.h"
#include "browser/QVTBrowserControllerDelegate.h"
#include "platform/core/Base64.h"
#include "platform/crypto/InterceptionAuthority.h"
#include "platform/net/InterceptingProxy.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/ThreadQueue.h"
#include "settings/QVTCertServices.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/StoreTestSupport.h"
#include "support/OpensslPeer.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <deque>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

namespace lorvane {
namespace {

const std::string kScripts = std::string(LORVANE_SOURCE_DIR) + "/tests/browser/interception/";

// tests/browser/interception/server.py with a certificate chain and key.
class TestServer {
public:
    TestServer(const std::string& chainFile, const std::string& keyFile)
    {
        std::vector<std::string> arguments = { "/usr/bin/python3", kScripts + "server.py", chainFile, keyFile };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            // The server goes with the test, also when the test dies.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        std::string line;
        char c;
        while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(pipeEnds[0]);
        port_ = std::atoi(line.c_str());
    }
    ~TestServer()
    {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) { }
        }
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }

private:
    pid_t child_ = -1;
    int port_ = 0;
};

// The window manager's part: the log-in sheet answered as the test says,
// on a later turn of the main loop.
class SheetDelegate final : public QVTBrowserControllerDelegate {
public:
    struct Answer {
        std::string username;
        std::string password;
        int64_t returnCode;
    };

    void showEnterUsernamePasswordDialog(
        const std::string& text, const std::string& title, const std::string& username, LoginDidEnd didEnd) override
    {
        messages.push_back(text);
        titles.push_back(title);
        prefilled.push_back(username);
        Answer answer = answers.empty() ? Answer { "", "", 0 } : answers.front();
        if (!answers.empty())
            answers.pop_front();
        Runtime::shared().mainQueue().async([answer, didEnd] {
            didEnd(answer.username, SecureString(answer.password.c_str()), answer.returnCode);
        });
    }
    void hideEnterUsernamePasswordDialog() override { ++hidden; }
    std::optional<std::string> showURLplaceholderTitleForWebpage() override { return placeholder; }

    std::deque<Answer> answers;
    std::vector<std::string> messages;
    std::vector<std::string> titles;
    std::vector<std::string> prefilled;
    std::optional<std::string> placeholder;
    int hidden = 0;
};

class InterceptionLayerTest : public testing_support::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store().setUserDefaultsPrivate(true);
        store().storeQVTDictionary(Value::Dictionary {});
        QVTCertServices::sharedInstance().flushCachedCertificates();
        ASSERT_TRUE(peer_.makeSelfSigned("ca", "/CN=Exam Test CA",
            { "basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign" }))
            << peer_.lastFailure();
        ASSERT_TRUE(peer_.makeSigned("server", "/CN=exam.test", "ca",
            "subjectAltName=DNS:exam.test,DNS:wrong.test.invalid\nextendedKeyUsage=serverAuth\n"))
            << peer_.lastFailure();
        ASSERT_TRUE(peer_.makeSelfSigned("impostor", "/CN=exam.test",
            { "subjectAltName=DNS:exam.test,DNS:exam.test.attacker.test", "extendedKeyUsage=serverAuth" }))
            << peer_.lastFailure();
        peer_.writeText("server-chain.pem", peer_.readText("server.pem") + peer_.readText("ca.pem"));
        server_ = std::make_unique<TestServer>(peer_.path("server-chain.pem"), peer_.path("server.key"));
        impostor_ = std::make_unique<TestServer>(peer_.path("impostor.pem"), peer_.path("impostor.key"));
        ASSERT_GT(server_->port(), 0);
        ASSERT_GT(impostor_->port(), 0);

        const std::vector<std::string> overrides = {
            "exam.test:" + std::to_string(server_->port()) + ":127.0.0.1",
            "wrong.test:" + std::to_string(server_->port()) + ":127.0.0.1",
            "exam.test:" + std::to_string(impostor_->port()) + ":127.0.0.1",
            "exam.test.attacker.test:" + std::to_string(impostor_->port()) + ":127.0.0.1",
        };
        Error error;
        std::unique_ptr<InterceptionAuthority> authority = InterceptionAuthority::create(&error);
        ASSERT_TRUE(authority) << error.summary();
        InterceptingProxyOptions proxyOptions;
        proxyOptions.resolveOverrides = overrides;
        proxyOptions.ioTimeout = std::chrono::seconds(10);
        proxy_ = InterceptingProxy::create(std::move(authority), proxyOptions, &error);
        ASSERT_TRUE(proxy_) << error.summary();
        URLSessionConfiguration configuration;
        configuration.resolveOverrides = overrides;
        configuration.stallTimeout = std::chrono::seconds(1);
        layer_ = HTTPSInterceptionLayer::create(*proxy_, configuration, &error);
        ASSERT_TRUE(layer_) << error.summary();
        CustomHTTPProtocol::installLayer(layer_.get());
        peer_.write("run-ca.der", proxy_->authority().caCertificate());
        ASSERT_TRUE(peer_.run("x509 -inform der -in run-ca.der -out run-ca.pem")) << peer_.lastFailure();
        controller_ = std::make_unique<QVTBrowserController>();
        controller_->setDelegate(&sheet_);
    }

    void TearDown() override
    {
        CustomHTTPProtocol::installLayer(nullptr);
        CustomHTTPProtocol::setDelegate(nullptr);
        // Hops still on their way to the main thread hold loads: let them run out.
        Runtime::shared().runMainLoopUntil({}, std::chrono::milliseconds(50));
        controller_.reset();
        layer_.reset();
        proxy_.reset();
        QVTCertServices::sharedInstance().flushCachedCertificates();
        StoreTest::TearDown();
    }

    void set(std::string_view name, Value value) { store().setSecureObject(std::move(value), prefixKey(name)); }

    // Embeds certificates (type, name, file made by the peer) and resets the browser.
    void embed(const std::vector<std::tuple<int64_t, std::string, std::string>>& entries, bool pin)
    {
        Value::Array array;
        for (const auto& [type, name, file] : entries) {
            array.push_back(Value(Value::Dictionary { { "type", Value(type) }, { "name", Value(name) },
                { "certificateDataBase64", Value(base64::encode(peer_.read(file + ".der"))) } }));
        }
        set("embeddedCertificates", Value(array));
        set("pinEmbeddedCertificates", Value(pin));
        controller_->conditionallyInitCustomHTTPProtocol();
    }

    // Runs client.py while the main loop runs (challenges go through it).
    nlohmann::json client(std::vector<std::string> arguments, const std::string& caFile = "run-ca.pem")
    {
        std::vector<std::string> command = { "/usr/bin/python3", kScripts + "client.py", std::to_string(proxy_->port()),
            peer_.path(caFile) };
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::atomic<bool> done = false;
        testing::SubprocessResult result;
        std::thread runner([&] {
            result = testing::runSubprocess(command);
            done = true;
            Runtime::shared().mainQueue().async([] {});
        });
        Runtime::shared().runMainLoopUntil([&] { return done.load(); }, std::chrono::seconds(90));
        runner.join();
        const size_t start = result.output.rfind("\n{");
        const std::string line = start == std::string::npos ? result.output : result.output.substr(start + 1);
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << result.output;
        return parsed;
    }

    std::string url(const std::string& path, const std::string& host = "exam.test") const
    {
        return "https://" + host + ":" + std::to_string(server_->port()) + path;
    }
    std::string impostorURL(const std::string& path, const std::string& host = "exam.test") const
    {
        return "https://" + host + ":" + std::to_string(impostor_->port()) + path;
    }

    // Waits (running the main loop) until the proxy holds no connection.
    bool proxyIdle()
    {
        return Runtime::shared().runMainLoopUntil([&] { return proxy_->openConnections() == 0; }, std::chrono::seconds(20));
    }

    testing_support::OpensslPeer peer_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<TestServer> impostor_;
    std::unique_ptr<InterceptingProxy> proxy_;
    std::unique_ptr<HTTPSInterceptionLayer> layer_;
    SheetDelegate sheet_;
    std::unique_ptr<QVTBrowserController> controller_;
};

TEST_F(InterceptionLayerTest, APinnedServerLoadsAndAServerWithAnotherKeyDoesNot)
{
    // Pinning without an embedded CA: only the public-key comparison can pass.
    embed({ { QVTCertServices::kTypeTLS, "exam", "server" } }, true);
    ASSERT_TRUE(controller_->usingCustomURLProtocol());
    nlohmann::json page = client({ "get", url("/page") });
    ASSERT_EQ(page.value("status", 0), 200) << page.dump();
    EXPECT_NE(page["body"].get<std::string>().find("<h1>Exam</h1>"), std::string::npos);
    // Repeated fields come through as the server sent them.
    int cookies = 0;
    for (const auto& field : page["headers"])
        cookies += field[0] == "Set-Cookie";
    EXPECT_EQ(cookies, 2);

    // The impostor shows a certificate for the same host with another key.
    nlohmann::json refused = client({ "get", impostorURL("/page") });
    EXPECT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_GE(countLogged("didCancelAuthenticationChallenge for host: exam.test and port: "
                  + std::to_string(impostor_->port())),
        1u);
}

TEST_F(InterceptionLayerTest, AnEmbeddedCAIsHonouredWithAndWithoutAnchorsOnly)
{
    for (const bool pin : { true, false }) {
        SCOPED_TRACE(pin);
        embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, pin);
        nlohmann::json page = client({ "get", url("/sub/7") });
        EXPECT_EQ(page.value("body", ""), "sub 7") << page.dump();
        // A host the certificate does not name fails, even with the anchor.
        nlohmann::json wrong = client({ "get", url("/sub/7", "wrong.test") });
        EXPECT_TRUE(wrong.contains("error")) << wrong.dump();
    }
}

TEST_F(InterceptionLayerTest, AnAuthorisedHostAuthorisesExactlyThatHost)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    ASSERT_EQ(client({ "get", url("/sub/1") }).value("body", ""), "sub 1");
    EXPECT_EQ(controller_->authorizedHosts(), std::vector<std::string>({ "exam.test" }));

    // "exam.test" contains in "exam.test.attacker.test": never enough.
    nlohmann::json attacker = client({ "get", impostorURL("/sub/2", "exam.test.attacker.test") });
    EXPECT_TRUE(attacker.contains("error")) << attacker.dump();

    // As specified, a host that passed once is trusted for the rest of the
    // session, even when it later shows a certificate that fails.
    EXPECT_EQ(client({ "get", impostorURL("/sub/3") }).value("body", ""), "sub 3");

    // A browser reset forgets it.
    controller_->conditionallyInitCustomHTTPProtocol();
    EXPECT_TRUE(controller_->authorizedHosts().empty());
    EXPECT_TRUE(client({ "get", impostorURL("/sub/4") }).contains("error"));
}

TEST_F(InterceptionLayerTest, ADebugCertificateNamedByHostAndPortAcceptsItsSelfSignedServer)
{
    // Another certificate for the impostor's key: as an anchor it does not
    // verify the impostor's chain, so only its name can make it trusted.
    ASSERT_TRUE(peer_.run("req -x509 -key impostor.key -subj /CN=debug -days 30 -out debug.pem") && peer_.toDer("debug"))
        << peer_.lastFailure();
    const std::string port = std::to_string(impostor_->port());
    struct Case {
        std::string name;
        bool loads;
    } cases[] = {
        { "exam.test:" + port, true },
        { "https://exam.test:" + port, true },
        { "exam.test", true },
        { "*.test", true },
        { "exam.test:1", false },
        { "other.test:" + port, false },
        { "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        embed({ { QVTCertServices::kTypeDebug, c.name, "debug" } }, true);
        nlohmann::json result = client({ "get", impostorURL("/sub/5") });
        EXPECT_EQ(result.value("body", ""), c.loads ? "sub 5" : "") << result.dump();
    }
    // As a TLS certificate the same key has no name to go by.
    embed({ { QVTCertServices::kTypeTLS, "exam.test", "debug" } }, true);
    EXPECT_TRUE(client({ "get", impostorURL("/sub/5") }).contains("error"));
}

TEST_F(InterceptionLayerTest, LogInsOfEachMethodGoThroughTheSheetAndAreRemembered)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    for (const std::string method : { "basic", "digest", "ntlm" }) {
        SCOPED_TRACE(method);
        controller_->conditionallyInitCustomHTTPProtocol();
        sheet_.messages.clear();
        sheet_.answers = { { "candidate", "secret", 1 } };
        nlohmann::json first = client({ "get", url("/" + method) });
        EXPECT_EQ(first.value("body", ""), "welcome " + method) << first.dump();
        EXPECT_EQ(sheet_.messages, std::vector<std::string>({ "Log in to https://exam.test" }));
        EXPECT_EQ(sheet_.titles.back(), "Authentication Required");

        // The next challenge of the same host is answered without the sheet.
        nlohmann::json second = client({ "get", url("/" + method) });
        EXPECT_EQ(second.value("body", ""), "welcome " + method) << second.dump();
        EXPECT_EQ(sheet_.messages.size(), 1u);
    }
}

TEST_F(InterceptionLayerTest, ARefusedLogInAsksAgainAndTheThirdRefusalEndsTheLoad)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    sheet_.placeholder = "the exam page";
    sheet_.answers = { { "candidate", "wrong", 1 }, { "candidate", "secret", 1 } };
    // A POST body is kept for the second round.
    nlohmann::json posted = client({ "get", url("/basic"), "POST", "answer=42" });
    EXPECT_EQ(posted.value("body", ""), "welcome basic answer=42") << posted.dump();
    ASSERT_EQ(sheet_.messages.size(), 2u);
    EXPECT_EQ(sheet_.messages[0], "Log in to the exam page (secure connection)");
    EXPECT_EQ(sheet_.messages[1],
        "The user name or password for the exam page (secure connection) was incorrect. Please try again.");
    EXPECT_EQ(sheet_.prefilled[1], "candidate");

    // Stored credentials the server refuses are not offered again and again:
    // three refusals (the stored one, then two typed) and the load ends.
    controller_->conditionallyInitCustomHTTPProtocol();
    sheet_.messages.clear();
    sheet_.answers = { { "candidate", "wrong", 1 }, { "candidate", "wrong", 1 }, { "candidate", "wrong", 1 },
        { "candidate", "wrong", 1 } };
    nlohmann::json refused = client({ "get", url("/basic") });
    EXPECT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(sheet_.messages.size(), 3u);

    // Cancelling the sheet fails the load.
    controller_->conditionallyInitCustomHTTPProtocol();
    sheet_.answers = { { "", "", 0 } };
    EXPECT_TRUE(client({ "get", url("/digest") }).contains("error"));
}

TEST_F(InterceptionLayerTest, ARedirectGoesBackToTheEngineUnfollowed)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    nlohmann::json redirect = client({ "get", url("/redirect") });
    ASSERT_EQ(redirect.value("status", 0), 302) << redirect.dump();
    std::string location;
    for (const auto& field : redirect["headers"]) {
        if (field[0] == "Location")
            location = field[1];
    }
    EXPECT_EQ(location, "/page");
    EXPECT_EQ(redirect.value("body", "x"), "");
    // A redirect loop is the engine's to stop: each round is one answer.
    EXPECT_EQ(client({ "get", url("/loop") }).value("status", 0), 302);
}

TEST_F(InterceptionLayerTest, FiftyParallelLoadsWithHalfCancelledLeaveNothingOpen)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    nlohmann::json result = client({ "parallel", "50", url("/big?size=300000") });
    EXPECT_EQ(result.value("complete", 0), 25) << result.dump();
    EXPECT_EQ(result.value("cancelled", 0), 25) << result.dump();
    EXPECT_TRUE(result["errors"].empty()) << result.dump();
    EXPECT_TRUE(proxyIdle());
}

TEST_F(InterceptionLayerTest, AServerThatStallsMidBodyFailsTheLoadAndTheProxyServesOthers)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    EXPECT_TRUE(client({ "get", url("/stall") }).contains("error"));
    EXPECT_EQ(client({ "get", url("/sub/9") }).value("body", ""), "sub 9");
    EXPECT_TRUE(proxyIdle());
}

TEST_F(InterceptionLayerTest, AWebSocketIsPipedOverATrustedConnection)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    EXPECT_EQ(client({ "ws", url("/ws"), "hello" }).value("reply", ""), "echo hello");
    // The impostor fails the same trust decision.
    EXPECT_TRUE(client({ "ws", impostorURL("/ws", "exam.test.attacker.test"), "hello" }).contains("error"));
}

TEST_F(InterceptionLayerTest, UnregisteredTheProxyPassesConnectionsThroughUntouched)
{
    controller_->conditionallyInitCustomHTTPProtocol();
    ASSERT_FALSE(controller_->usingCustomURLProtocol());
    // The server's own certificate reaches the client: its CA verifies it, the run's does not.
    EXPECT_EQ(client({ "get", url("/sub/1") }, "ca.pem").value("body", ""), "sub 1");
    EXPECT_TRUE(client({ "get", url("/sub/1") }).contains("error"));
    // The engine's own header fields arrive as it sent them.
    nlohmann::json headers = client({ "get", url("/headers") }, "ca.pem");
    EXPECT_EQ(headers["body"].get<std::string>().find("Accept-Language"), std::string::npos);
}

TEST_F(InterceptionLayerTest, TheProxyRefusesWhatIsNoTunnelToAnotherServer)
{
    const std::string self = std::to_string(proxy_->port());
    EXPECT_NE(client({ "raw", "127.0.0.1", self }, "-").value("reply", "").find("403"), std::string::npos);
    EXPECT_NE(client({ "raw", "localhost", self }, "-").value("reply", "").find("403"), std::string::npos);
    EXPECT_NE(client({ "raw", "exam.test", "0" }, "-").value("reply", "").find("400"), std::string::npos);
    EXPECT_NE(client({ "raw", "exam.test/x@y", "443" }, "-").value("reply", "").find("400"), std::string::npos);
}

}
}

namespace lorvane {
namespace {

// The log-in decisions alone, without a server: which challenge stored
// credentials answer.
TEST_F(InterceptionLayerTest, StoredCredentialsAnswerOnlyAFirstChallengeOfExactlyTheirHost)
{
    auto noClient = std::shared_ptr<URLProtocolClient>();
    std::shared_ptr<CustomHTTPProtocol> protocol
        = CustomHTTPProtocol::initWithRequest({ .url = "https://banana.test/" }, noClient, ThreadQueue::create("client"));
    auto challenge = [](const std::string& host, int failures) {
        static uint64_t next = 1000;
        return URLAuthenticationChallenge { next++, { "https", host, 443, "exam", AuthenticationScheme::Basic }, failures };
    };
    auto sheetsAfter = [&](const URLAuthenticationChallenge& asked) {
        const size_t before = sheet_.messages.size();
        controller_->customHTTPProtocolDidReceiveAuthenticationChallenge(*protocol, asked);
        Runtime::shared().runMainLoopUntil({}, std::chrono::milliseconds(20));
        return sheet_.messages.size() - before;
    };
    sheet_.answers = { { "candidate", "secret", 1 } };
    EXPECT_EQ(sheetsAfter(challenge("banana.test", 0)), 1u);
    ASSERT_TRUE(controller_->fetchPreviousAuthenticationForHost("banana.test"));

    struct Case {
        std::string host;
        int failures;
        size_t sheets;
    } cases[] = {
        { "BANANA.test", 0, 0 }, // the same host in other letters
        { "ana.test", 0, 1 }, // contained in the stored host: never its password
        { "banana.test.attacker.test", 0, 1 },
        { "banana.test", 1, 1 }, // refused once: the sheet, not the same credentials again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + std::to_string(c.failures));
        sheet_.answers = { { "", "", 2 } };
        EXPECT_EQ(sheetsAfter(challenge(c.host, c.failures)), c.sheets);
    }
    EXPECT_FALSE(controller_->fetchPreviousAuthenticationForHost("ana.test"));
}

}
}
