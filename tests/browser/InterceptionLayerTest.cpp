// The HTTPS interception layer end to end: the loopback proxy, the layer's
// protocol and session, and the browser controller's trust and log-in
// decisions, against a Python HTTPS server with certificates made by openssl.
// tests/browser/interception/client.py plays the web engine.

#include "InterceptionTestSupport.h"
#include "browser/CustomHTTPProtocol.h"
#include "browser/HTTPSInterceptionLayer.h"
#include "browser/QVTBrowserController.h"
#include "browser/QVTBrowserControllerDelegate.h"
#include "platform/core/Base64.h"
#include "platform/crypto/InterceptionAuthority.h"
#include "platform/core/URL.h"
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
#include <sanitizer/allocator_interface.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace lorvane {
namespace {

const std::string kScripts = std::string(LORVANE_SOURCE_DIR) + "/tests/browser/interception/";

// `openssl s_server` serving the files of the peer's folder ("GET /<file>"),
// with a certificate, its key and the chain certificates it sends after it.
std::unique_ptr<testing_support::ServerProcess> startOpensslServer(const testing_support::OpensslPeer& peer,
    const std::string& certificate, const std::string& key, const std::string& chain = {})
{
    std::vector<std::string> arguments = { testing_support::OpensslPeer::kTool, "s_server", "-accept", "127.0.0.1:0",
        "-cert", certificate, "-key", key, "-WWW" };
    if (!chain.empty())
        arguments.insert(arguments.end(), { "-cert_chain", chain });
    return std::make_unique<testing_support::ServerProcess>(arguments, peer.path("").string());
}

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

// The window manager's part as the application has it: one log-in sheet at
// a time, a new one closing the open one first (return code 2, at once); the
// test answers the open sheet.
class OneSheetDelegate final : public QVTBrowserControllerDelegate {
public:
    void showEnterUsernamePasswordDialog(const std::string& text, const std::string&, const std::string&, LoginDidEnd didEnd) override
    {
        if (open_)
            answer("", "", 2);
        messages.push_back(text);
        open_ = std::move(didEnd);
    }
    void hideEnterUsernamePasswordDialog() override
    {
        if (open_)
            answer("", "", 2);
    }
    std::optional<std::string> showURLplaceholderTitleForWebpage() override { return std::nullopt; }

    bool isOpen() const { return static_cast<bool>(open_); }
    void answer(const std::string& username, const std::string& password, int64_t returnCode)
    {
        LoginDidEnd ended = std::move(open_);
        open_ = nullptr;
        ended(username, SecureString(password.c_str()), returnCode);
    }

    std::vector<std::string> messages;

private:
    LoginDidEnd open_;
};

class InterceptionLayerTest : public testing_support::StoreTest {
protected:
    // The certificates and the two servers are the same for every test: made
    // once for the suite (three new RSA keys cost more than most tests).
    struct Servers {
        testing_support::OpensslPeer peer;
        std::unique_ptr<testing_support::ServerProcess> server;
        std::unique_ptr<testing_support::ServerProcess> impostor;
        // Plain http: one for the hosts the tests allow, one for the host they refuse.
        std::unique_ptr<testing_support::ServerProcess> plain;
        std::unique_ptr<testing_support::ServerProcess> refused;
    };

    static void SetUpTestSuite()
    {
        servers_ = new Servers;
        testing_support::OpensslPeer& peer = servers_->peer;
        ASSERT_TRUE(peer.makeSelfSigned("ca", "/CN=Exam Test CA",
            { "basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign" }))
            << peer.lastFailure();
        ASSERT_TRUE(peer.makeSigned("server", "/CN=exam.test", "ca",
            "subjectAltName=DNS:exam.test,DNS:wrong.test.invalid\nextendedKeyUsage=serverAuth\n"))
            << peer.lastFailure();
        ASSERT_TRUE(peer.makeSelfSigned("impostor", "/CN=exam.test",
            { "subjectAltName=DNS:exam.test,DNS:exam.test.attacker.test", "extendedKeyUsage=serverAuth" }))
            << peer.lastFailure();
        peer.writeText("server-chain.pem", peer.readText("server.pem") + peer.readText("ca.pem"));
        servers_->server = testing_support::startInterceptionServer(peer.path("server-chain.pem"), peer.path("server.key"));
        servers_->impostor = testing_support::startInterceptionServer(peer.path("impostor.pem"), peer.path("impostor.key"));
        for (auto* plain : { &servers_->plain, &servers_->refused })
            *plain = std::make_unique<testing_support::ServerProcess>(
                std::vector<std::string> { "/usr/bin/python3", kScripts + "server.py" });
    }

    static void TearDownTestSuite()
    {
        delete servers_;
        servers_ = nullptr;
    }

    void SetUp() override
    {
        StoreTest::SetUp();
        store().setUserDefaultsPrivate(true);
        store().storeQVTDictionary(Value::Dictionary {});
        QVTCertServices::sharedInstance().flushCachedCertificates();
        ASSERT_TRUE(server_ && impostor_);
        ASSERT_GT(server_->port(), 0);
        ASSERT_GT(impostor_->port(), 0);

        ASSERT_GT(servers_->plain->port(), 0);
        ASSERT_GT(servers_->refused->port(), 0);
        overrides_ = {
            "exam.test:" + std::to_string(server_->port()) + ":127.0.0.1",
            "wrong.test:" + std::to_string(server_->port()) + ":127.0.0.1",
            "exam.test:" + std::to_string(impostor_->port()) + ":127.0.0.1",
            "exam.test.attacker.test:" + std::to_string(impostor_->port()) + ":127.0.0.1",
            "exam.test:" + std::to_string(servers_->plain->port()) + ":127.0.0.1",
            "other.test:" + std::to_string(servers_->plain->port()) + ":127.0.0.1",
            "refused.test:" + std::to_string(servers_->refused->port()) + ":127.0.0.1",
        };
        makeLayer();
    }

    // A new proxy, layer and browser controller, which resolve the test's
    // host names with the overrides.
    void makeLayer()
    {
        CustomHTTPProtocol::installLayer(nullptr);
        if (controller_) {
            CustomHTTPProtocol::setDelegate(nullptr);
            Runtime::shared().runMainLoopUntil({}, std::chrono::milliseconds(50));
        }
        controller_.reset();
        layer_.reset();
        proxy_.reset();
        Error error;
        std::unique_ptr<InterceptionAuthority> authority = InterceptionAuthority::create(&error);
        ASSERT_TRUE(authority) << error.summary();
        InterceptingProxyOptions proxyOptions;
        proxyOptions.resolveOverrides = overrides_;
        proxyOptions.ioTimeout = std::chrono::seconds(10);
        proxy_ = InterceptingProxy::create(std::move(authority), proxyOptions, &error);
        ASSERT_TRUE(proxy_) << error.summary();
        URLSessionConfiguration configuration;
        configuration.resolveOverrides = overrides_;
        configuration.stallTimeout = stallTimeout_;
        layer_ = HTTPSInterceptionLayer::create(*proxy_, configuration, &error);
        ASSERT_TRUE(layer_) << error.summary();
        CustomHTTPProtocol::installLayer(layer_.get());
        peer_.write("run-ca.der", proxy_->authority().caCertificate());
        ASSERT_TRUE(peer_.run("x509 -inform der -in run-ca.der -out run-ca.pem")) << peer_.lastFailure();
        controller_ = std::make_unique<QVTBrowserController>();
        controller_->setDelegate(&sheet_);
    }

    // Serves the certificate (and chain) of the peer's files with openssl
    // s_server as "exam.test" and "wrong.test", and makes the layer anew to
    // reach it; gives the server's port.
    int serveWithOpenssl(const std::string& certificate, const std::string& chain = {})
    {
        opensslServer_ = startOpensslServer(peer_, peer_.path(certificate + ".pem"), peer_.path(certificate + ".key"),
            chain.empty() ? std::string() : peer_.path(chain).string());
        const int port = opensslServer_->port();
        EXPECT_GT(port, 0);
        overrides_.push_back("exam.test:" + std::to_string(port) + ":127.0.0.1");
        overrides_.push_back("wrong.test:" + std::to_string(port) + ":127.0.0.1");
        makeLayer();
        return port;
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
    std::string plainURL(const std::string& path, const std::string& host = "exam.test") const
    {
        return "http://" + host + ":" + std::to_string(servers_->plain->port()) + path;
    }
    // On the server of the host "refused.test", which counts what reaches it.
    std::string refusedURL(const std::string& path, const std::string& scheme = "http") const
    {
        return scheme + "://refused.test:" + std::to_string(servers_->refused->port()) + path;
    }
    // The log so far, a line each.
    std::string transcript()
    {
        std::string text = "\n";
        for (const std::string& line : logged())
            text += line + "\n";
        return text;
    }
    // What a plain server saw: {"connections", "requests", "bodies"}.
    nlohmann::json seenBy(const testing_support::ServerProcess& server)
    {
        const nlohmann::json answer = client({ "direct", "http://127.0.0.1:" + std::to_string(server.port()) + "/count" });
        return nlohmann::json::parse(answer.value("body", "{}"), nullptr, false);
    }

    // Runs the main loop until `done` answers true (false when `timeout` passed
    // first). What the proxy's and the session's threads do posts nothing to the
    // main loop, so `done` is asked again every 10 ms.
    static bool waitFor(const std::function<bool()>& done, Duration timeout)
    {
        const Duration deadline = Runtime::shared().monotonicNow() + timeout;
        while (!done()) {
            if (Runtime::shared().monotonicNow() >= deadline)
                return false;
            Runtime::shared().runMainLoopUntil({}, std::chrono::milliseconds(10));
        }
        return true;
    }

    // Waits (running the main loop) until the proxy holds no connection.
    bool proxyIdle()
    {
        return waitFor([&] { return proxy_->openConnections() == 0; }, std::chrono::seconds(20));
    }

    // Waits (running the main loop) until the process holds at most `descriptors`
    // open descriptors and `threads` threads.
    static bool settlesWithin(size_t descriptors, size_t threads)
    {
        return waitFor([&] { return entriesOf("/proc/self/fd") <= descriptors && entriesOf("/proc/self/task") <= threads; },
            std::chrono::seconds(20));
    }
    static size_t entriesOf(const char* folder)
    {
        std::error_code error;
        size_t count = 0;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            ++count;
        return count;
    }

    // A certificate "<name>" for exam.test signed by the test's CA, valid only in January 2020.
    bool makeExpired(const std::string& name)
    {
        peer_.writeText("expired-ca.cnf",
            "[ca]\ndefault_ca = issuer\n[issuer]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
            "default_md = sha256\npolicy = names\nunique_subject = no\n[names]\ncommonName = supplied\n");
        peer_.writeText("index.txt", "");
        peer_.writeText("serial", "1000\n");
        peer_.writeText(name + ".ext", "subjectAltName=DNS:exam.test\nextendedKeyUsage=serverAuth\n");
        return peer_.run("req -new -newkey " + std::string(kEcKey) + " -nodes -keyout " + name + ".key -out " + name
                   + ".csr -subj /CN=exam.test")
            && peer_.run("ca -batch -notext -config expired-ca.cnf -cert ca.pem -keyfile ca.key -in " + name + ".csr -out "
                + name + ".pem -startdate 20200101000000Z -enddate 20200201000000Z -extfile " + name + ".ext")
            && peer_.toDer(name);
    }

    static constexpr const char* kEcKey = "ec -pkeyopt ec_paramgen_curve:P-256";

    inline static Servers* servers_ = nullptr;
    testing_support::OpensslPeer& peer_ = servers_->peer;
    const std::unique_ptr<testing_support::ServerProcess>& server_ = servers_->server;
    const std::unique_ptr<testing_support::ServerProcess>& impostor_ = servers_->impostor;
    std::unique_ptr<testing_support::ServerProcess> opensslServer_;
    std::vector<std::string> overrides_;
    std::unique_ptr<InterceptingProxy> proxy_;
    std::unique_ptr<HTTPSInterceptionLayer> layer_;
    // How long the layer's session waits for a server that sends nothing.
    Duration stallTimeout_ = std::chrono::seconds(1);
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

    // A host keeps the certificate that passed, not its name: after one good
    // load, a server for the same host with another key (a man in the
    // middle) is judged anew, and fails, while the host's own still loads.
    nlohmann::json impostor = client({ "get", impostorURL("/sub/3") });
    EXPECT_TRUE(impostor.contains("error")) << impostor.dump();
    EXPECT_EQ(client({ "get", url("/sub/3") }).value("body", ""), "sub 3");

    // A browser reset forgets it.
    controller_->conditionallyInitCustomHTTPProtocol();
    EXPECT_TRUE(controller_->authorizedHosts().empty());
    EXPECT_TRUE(client({ "get", impostorURL("/sub/4") }).contains("error"));
}

// The trust decisions alone, with a clock of the test's own: what a host
// keeps once its server passed is the certificate it showed.
TEST_F(InterceptionLayerTest, AnAuthorisedHostKeepsTheCertificateThatPassedAndNothingElse)
{
    QVTServerTrustPolicy::Snapshot snapshot;
    snapshot.pinEmbeddedCertificates = true;
    Error error;
    snapshot.caCerts = { X509Certificate::parse(peer_.read("ca.der"), &error) };
    ASSERT_TRUE(snapshot.caCerts.front()) << error.summary();
    Date now = Runtime::shared().wallNow();
    QVTServerTrustPolicy policy(snapshot, [&] { return now; });
    const ServerTrust server { "exam.test", 443, { peer_.read("server.der"), peer_.read("ca.der") } };
    const ServerTrust impostor { "exam.test", 443, { peer_.read("impostor.der") } };
    ASSERT_TRUE(policy.evaluate(server));
    EXPECT_FALSE(policy.evaluate(impostor));

    // Two months later the server's certificate has expired: the one that
    // passed for the host is still taken, anything else is judged anew.
    now.secondsSince1970 += 60 * 24 * 3600;
    EXPECT_TRUE(policy.evaluate(server));
    EXPECT_FALSE(policy.evaluate(impostor));
    EXPECT_FALSE(policy.evaluate({ "wrong.test.invalid", 443, server.certificateChain }));
    EXPECT_EQ(policy.authorizedHosts(), std::vector<std::string>({ "exam.test" }));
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

// Several sub-resources of a page behind a log-in, asked together: each
// challenge reaches the controller while the sheet of another is open.
class ConcurrentLogInTest : public InterceptionLayerTest {
protected:
    void SetUp() override
    {
        InterceptionLayerTest::SetUp();
        embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
        controller_->setDelegate(&sheet);
    }
    void TearDown() override
    {
        // A test that stopped early leaves its loads running: they end, with
        // the client's time-out at the latest, before anything they use goes.
        if (runner.joinable())
            finish();
        controller_->setDelegate(&sheet_);
        InterceptionLayerTest::TearDown();
    }

    // Starts `count` loads of `path` at once and returns once the controller
    // was handed all their challenges; finish() gives their answers.
    void startTogether(int count, const std::string& path)
    {
        const size_t before = countLogged("authentication challenge method: 0");
        runner = std::thread([this, count, path] {
            result = testing::runSubprocess({ "/usr/bin/python3", kScripts + "client.py", std::to_string(proxy_->port()),
                peer_.path("run-ca.pem"), "together", std::to_string(count), url(path) });
            done = true;
            Runtime::shared().mainQueue().async([] {});
        });
        EXPECT_TRUE(waitFor([&] {
            return countLogged("authentication challenge method: 0") >= before + count;
        }, std::chrono::seconds(30))) << allLogged();
    }
    nlohmann::json finish()
    {
        EXPECT_TRUE(Runtime::shared().runMainLoopUntil([&] { return done.load(); }, std::chrono::seconds(60)));
        runner.join();
        nlohmann::json parsed = nlohmann::json::parse(result.output.substr(result.output.rfind("\n{") + 1), nullptr, false);
        return parsed.is_discarded() ? nlohmann::json() : parsed["answers"];
    }

    OneSheetDelegate sheet;
    std::thread runner;
    std::atomic<bool> done = false;
    testing::SubprocessResult result;
};

TEST_F(ConcurrentLogInTest, TheNameAndPasswordTypedOnceAnswerEveryLoadOfTheHost)
{
    startTogether(3, "/basic");
    ASSERT_TRUE(sheet.isOpen());
    sheet.answer("candidate", "secret", 1);
    const nlohmann::json answers = finish();
    ASSERT_EQ(answers.size(), 3u) << result.output;
    for (const auto& answer : answers)
        EXPECT_EQ(answer.value("body", ""), "welcome basic") << answers.dump();
    // One sheet: the others were answered by what it stored.
    EXPECT_EQ(sheet.messages, std::vector<std::string>({ "Log in to https://exam.test" }));
}

TEST_F(ConcurrentLogInTest, ASheetClosedByTheProgramFailsItsLoadAndTheNextGetsASheetOfItsOwn)
{
    startTogether(2, "/basic");
    ASSERT_TRUE(sheet.isOpen());
    // Another sheet of the program takes its place (a web-view window's).
    sheet.hideEnterUsernamePasswordDialog();
    ASSERT_TRUE(waitFor([&] { return sheet.isOpen(); }, std::chrono::seconds(10)));
    sheet.answer("candidate", "secret", 1);
    const nlohmann::json answers = finish();
    ASSERT_EQ(answers.size(), 2u) << result.output;
    int welcomed = 0;
    int failed = 0;
    for (const auto& answer : answers) {
        welcomed += answer.value("body", "") == "welcome basic";
        failed += answer.contains("error");
    }
    EXPECT_EQ(welcomed, 1) << answers.dump();
    EXPECT_EQ(failed, 1) << answers.dump();
    EXPECT_EQ(sheet.messages.size(), 2u);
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

TEST_F(InterceptionLayerTest, AnOpensslServerLoadsOnlyWhenItsCertificatePassesTheSettings)
{
    peer_.writeText("page.html", "<h1>served by openssl</h1>");
    const std::string port = std::to_string(serveWithOpenssl("server", "ca.pem"));
    struct Case {
        std::string name;
        std::vector<std::tuple<int64_t, std::string, std::string>> embedded;
        bool pin;
        std::string host;
        bool loads;
    } cases[] = {
        { "pinned", { { QVTCertServices::kTypeTLS, "exam", "server" } }, true, "exam.test", true },
        { "another key pinned", { { QVTCertServices::kTypeTLS, "exam", "impostor" } }, true, "exam.test", false },
        { "pinned, wrong host", { { QVTCertServices::kTypeTLS, "exam", "server" } }, true, "wrong.test", false },
        { "CA, anchors only", { { QVTCertServices::kTypeCA, "ca", "ca" } }, true, "exam.test", true },
        { "CA", { { QVTCertServices::kTypeCA, "ca", "ca" } }, false, "exam.test", true },
        { "CA, wrong host", { { QVTCertServices::kTypeCA, "ca", "ca" } }, false, "wrong.test", false },
        { "nothing embedded", {}, true, "exam.test", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        embed(c.embedded, c.pin);
        const size_t refusalsBefore
            = countLogged("didCancelAuthenticationChallenge for host: " + c.host + " and port: " + port);
        nlohmann::json result = client({ "get", "https://" + c.host + ":" + port + "/page.html" });
        if (c.loads) {
            EXPECT_EQ(result.value("status", 0), 200) << result.dump();
            EXPECT_EQ(result.value("body", ""), "<h1>served by openssl</h1>") << result.dump();
        } else {
            EXPECT_TRUE(result.contains("error")) << result.dump();
            EXPECT_GT(countLogged("didCancelAuthenticationChallenge for host: " + c.host + " and port: " + port),
                refusalsBefore);
        }
    }
}

TEST_F(InterceptionLayerTest, AnExpiredCertificateIsNeverTrusted)
{
    ASSERT_TRUE(makeExpired("expired")) << peer_.lastFailure();
    const std::string port = std::to_string(serveWithOpenssl("expired", "ca.pem"));
    peer_.writeText("page.html", "expired");
    // Its CA embedded, with or without anchors only, or itself pinned.
    const std::vector<std::tuple<std::vector<std::tuple<int64_t, std::string, std::string>>, bool>> settings = {
        { { { QVTCertServices::kTypeCA, "ca", "ca" } }, true },
        { { { QVTCertServices::kTypeCA, "ca", "ca" } }, false },
        { { { QVTCertServices::kTypeTLS, "exam", "expired" } }, true },
    };
    for (const auto& [embedded, pin] : settings) {
        SCOPED_TRACE(pin);
        embed(embedded, pin);
        nlohmann::json result = client({ "get", "https://exam.test:" + port + "/page.html" });
        EXPECT_TRUE(result.contains("error")) << result.dump();
        EXPECT_TRUE(controller_->authorizedHosts().empty());
    }
    // The proxy goes on serving other servers.
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    EXPECT_EQ(client({ "get", url("/sub/2") }).value("body", ""), "sub 2");
}

TEST_F(InterceptionLayerTest, AChainOfFiftyCertificatesIsJudgedByItsRoot)
{
    // A root, 48 intermediates and the leaf; the server sends all 50.
    ASSERT_TRUE(peer_.makeSelfSigned("link0", "/CN=Chain Root",
        { "basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign" }, kEcKey))
        << peer_.lastFailure();
    std::string chain = peer_.readText("link0.pem");
    for (int link = 1; link <= 48; ++link) {
        // Key, certificate and the previous link's signature in one openssl run.
        const std::string name = "link" + std::to_string(link);
        const std::string issuer = "link" + std::to_string(link - 1);
        ASSERT_TRUE(peer_.run("req -x509 -newkey " + std::string(kEcKey) + " -nodes -keyout " + name + ".key -out "
            + name + ".pem -subj '/CN=Chain " + std::to_string(link) + "' -CA " + issuer + ".pem -CAkey " + issuer
            + ".key -days 30 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"))
            << peer_.lastFailure();
        chain = peer_.readText(name + ".pem") + chain;
    }
    ASSERT_TRUE(peer_.makeSigned("long", "/CN=exam.test", "link48",
        "subjectAltName=DNS:exam.test\nextendedKeyUsage=serverAuth\n", kEcKey))
        << peer_.lastFailure();
    peer_.writeText("long-chain.pem", chain);
    peer_.writeText("page.html", "at the end of a long chain");
    const std::string port = std::to_string(serveWithOpenssl("long", "long-chain.pem"));

    // Leading to an embedded root it is a chain like any other.
    embed({ { QVTCertServices::kTypeCA, "root", "link0" } }, true);
    EXPECT_EQ(client({ "get", "https://exam.test:" + port + "/page.html" }).value("body", ""),
        "at the end of a long chain");
    // Leading nowhere the settings know, it fails, and nothing else does.
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    nlohmann::json refused = client({ "get", "https://exam.test:" + port + "/page.html" });
    EXPECT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(client({ "get", url("/sub/4") }).value("body", ""), "sub 4");
    EXPECT_TRUE(proxyIdle());
}

// The most heap memory the process held at once while it lives, above what
// it held when it was made: sampled every few milliseconds. The sanitizer's
// allocator tells the bytes in use (what it keeps of freed memory, to catch
// late uses, is not held by the program); without it, the resident memory.
class HeapPeak {
public:
    HeapPeak()
        : baseline_(heapInUse())
        , sampler_([this] {
            while (!done_) {
                peak_ = std::max(peak_.load(), heapInUse());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {
    }
    ~HeapPeak() { stop(); }
    // Bytes above the baseline.
    size_t stop()
    {
        if (!done_.exchange(true))
            sampler_.join();
        return peak_ > baseline_ ? peak_ - baseline_ : 0;
    }

private:
    static size_t heapInUse()
    {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
        return __sanitizer_get_current_allocated_bytes();
#endif
#endif
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0)
                return static_cast<size_t>(std::strtol(line.c_str() + 6, nullptr, 10)) * 1024;
        }
        return 0;
    }

    const size_t baseline_;
    std::atomic<size_t> peak_ = 0;
    std::atomic<bool> done_ = false;
    std::thread sampler_;
};

// An upload larger than any buffer passes the layer while it arrives, as on
// the plain path: the pinned server gets every byte, whatever the body's
// framing, and the process never holds the body whole.
TEST_F(InterceptionLayerTest, AnUploadOfMoreThan64MiBIsStreamedToAPinnedServer)
{
    embed({ { QVTCertServices::kTypeTLS, "exam", "server" } }, true);
    struct Case {
        const char* framing;
        uint64_t size;
    };
    const Case cases[] = { { "length", 80ull << 20 }, { "chunked", 70ull << 20 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framing);
        const Duration start = Runtime::shared().monotonicNow();
        HeapPeak heap;
        const nlohmann::json answer = client({ "upload", url("/upload"), std::to_string(c.size), c.framing });
        const size_t grown = heap.stop();
        const auto seconds = std::chrono::duration<double>(Runtime::shared().monotonicNow() - start).count();
        RecordProperty(std::string(c.framing) + "_seconds", std::to_string(seconds));
        RecordProperty(std::string(c.framing) + "_heap_growth_bytes", std::to_string(grown));
        ASSERT_EQ(answer.value("status", 0), 200) << answer.dump() << transcript();
        const nlohmann::json received = nlohmann::json::parse(answer.value("body", ""), nullptr, false);
        EXPECT_EQ(received.value("length", uint64_t { 0 }), c.size) << answer.dump();
        EXPECT_EQ(received.value("sha256", ""), answer.value("sha256", "-")) << answer.dump();
        // The body is at least 70 MiB; the stream holds a few hundred KiB of
        // it, and keeps at most its first MiB.
        EXPECT_LT(grown, 16u << 20) << "bytes more heap memory than before the upload";
    }
    EXPECT_TRUE(proxyIdle());
}

// A server that asks for a log-in before it reads a large body (it answers
// the announcement of the body) gets the body with the log-in; one that asks
// after reading it cannot get it again: the load fails, and the log says why.
TEST_F(InterceptionLayerTest, AStreamedUploadGoesWithALogInAskedForBeforeItsBody)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    const uint64_t size = 3ull << 20;
    sheet_.answers = { { "candidate", "secret", 1 } };
    const nlohmann::json answer = client({ "upload", url("/upload?login"), std::to_string(size), "length" });
    ASSERT_EQ(answer.value("status", 0), 200) << answer.dump() << transcript();
    const nlohmann::json received = nlohmann::json::parse(answer.value("body", ""), nullptr, false);
    EXPECT_EQ(received.value("length", uint64_t { 0 }), size) << answer.dump();
    EXPECT_EQ(received.value("sha256", ""), answer.value("sha256", "-"));
    EXPECT_EQ(sheet_.messages.size(), 1u);

    controller_->conditionallyInitCustomHTTPProtocol();
    sheet_.answers = { { "candidate", "secret", 1 } };
    const nlohmann::json late = client({ "upload", url("/upload?late-login"), std::to_string(size), "length" });
    EXPECT_TRUE(late.contains("error")) << late.dump();
    EXPECT_EQ(countLogged("more of the request's body was sent than is kept to send it again"), 1u);
}

// The proxy's handling of the engine's connections, whatever the trust
// decisions: redirects, many loads at once, servers that stall, a layer that
// goes while it loads, WebSockets, and the proxy with no layer registered.
class InterceptionProxyTest : public InterceptionLayerTest { };

TEST_F(InterceptionProxyTest, ARedirectGoesBackToTheEngineUnfollowed)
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

    // The engine follows it with a request of its own, through the layer
    // again (the client trusts only the run's CA).
    nlohmann::json followed = client({ "follow", url("/redirect"), "5" });
    EXPECT_EQ(followed.value("hops", 0), 1) << followed.dump();
    EXPECT_NE(followed.value("body", "").find("<h1>Exam</h1>"), std::string::npos) << followed.dump();

    // A redirect loop is the engine's to stop: each round is one answer, and
    // the proxy goes on serving.
    nlohmann::json loop = client({ "follow", url("/loop"), "20" });
    EXPECT_EQ(loop.value("hops", 0), 20) << loop.dump();
    EXPECT_EQ(loop.value("status", 0), 302) << loop.dump();
    EXPECT_EQ(client({ "get", url("/sub/3") }).value("body", ""), "sub 3");
}

TEST_F(InterceptionProxyTest, FiftyParallelLoadsWithHalfCancelledLeaveNothingOpen)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    // The session may keep up to 16 idle connections to the server (its
    // limit per host) and the layer up to 16 client threads for the next
    // loads; beyond that, nothing of a load may stay once it has ended, so
    // nothing grows from one round to the next.
    const size_t descriptorsBefore = entriesOf("/proc/self/fd");
    const size_t threadsBefore = entriesOf("/proc/self/task");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Every second load is closed by the engine after 1000 of its 300000 bytes.
        nlohmann::json result = client({ "parallel", "50", url("/big?size=300000") });
        EXPECT_EQ(result.value("complete", 0), 25) << result.dump();
        EXPECT_EQ(result.value("cancelled", 0), 25) << result.dump();
        EXPECT_TRUE(result["errors"].empty()) << result.dump();
        EXPECT_TRUE(proxyIdle());
        EXPECT_TRUE(settlesWithin(descriptorsBefore + 16, threadsBefore + 16))
            << entriesOf("/proc/self/fd") << " descriptors (" << descriptorsBefore << " before), "
            << entriesOf("/proc/self/task") << " threads (" << threadsBefore << " before)";
    }
}

TEST_F(InterceptionProxyTest, AServerThatStallsMidBodyFailsTheLoadAndTheProxyServesOthers)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    EXPECT_TRUE(client({ "get", url("/stall") }).contains("error"));
    EXPECT_EQ(client({ "get", url("/sub/9") }).value("body", ""), "sub 9");
    EXPECT_TRUE(proxyIdle());
}

TEST_F(InterceptionProxyTest, ALayerThatGoesWhileALoadRunsEndsTheLoadFirst)
{
    // The server stalls after 10 bytes and the session waits for it: the
    // load is still running when the layer goes (it runs once the session
    // has asked whether to trust the server).
    stallTimeout_ = std::chrono::seconds(60);
    makeLayer();
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    std::atomic<bool> done = false;
    testing::SubprocessResult result;
    std::thread runner([&] {
        result = testing::runSubprocess({ "/usr/bin/python3", kScripts + "client.py", std::to_string(proxy_->port()),
            peer_.path("run-ca.pem"), "get", url("/stall") });
        done = true;
        Runtime::shared().mainQueue().async([] {});
    });
    const size_t challenges = countLogged("didReceiveAuthenticationChallenge");
    const bool loading
        = waitFor([&] { return countLogged("didReceiveAuthenticationChallenge") > challenges; }, std::chrono::seconds(30));
    CustomHTTPProtocol::installLayer(nullptr);
    layer_.reset();
    // The engine's request fails at once, and its connection closing later
    // reaches no part of the layer that went.
    EXPECT_TRUE(Runtime::shared().runMainLoopUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    runner.join();
    EXPECT_TRUE(loading) << allLogged();
    EXPECT_NE(result.output.find("\"error\""), std::string::npos) << result.output;
    EXPECT_TRUE(proxyIdle());
}

TEST_F(InterceptionProxyTest, AWebSocketIsPipedOverATrustedConnection)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    EXPECT_EQ(client({ "ws", url("/ws"), "hello" }).value("reply", ""), "echo hello");
    // The impostor fails the same trust decision.
    EXPECT_TRUE(client({ "ws", impostorURL("/ws", "exam.test.attacker.test"), "hello" }).contains("error"));
}

TEST_F(InterceptionProxyTest, UnregisteredTheProxyPassesConnectionsThroughUntouched)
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

// The engine sends loopback names through the proxy too: a name under
// "localhost" reaches the loopback server, as the engine itself would reach it.
TEST_F(InterceptionProxyTest, UnregisteredTheProxyTunnelsToANameUnderLocalhost)
{
    controller_->conditionallyInitCustomHTTPProtocol();
    ASSERT_FALSE(controller_->usingCustomURLProtocol());
    const std::string port = std::to_string(server_->port());
    EXPECT_NE(client({ "raw", "exam.localhost", port }, "-").value("reply", "").find(" 200 "), std::string::npos);
}

// The program's proxy serves its own process alone: another program (the
// client, a process of its own) gets its connection closed unanswered, while
// the same CONNECT from this process is tunnelled.
TEST_F(InterceptionProxyTest, AProxyForThisProcessAloneClosesOtherProgramsConnectionsUnanswered)
{
    Error error;
    std::unique_ptr<InterceptionAuthority> authority = InterceptionAuthority::create(&error);
    ASSERT_TRUE(authority) << error.summary();
    InterceptingProxyOptions options;
    options.onlyThisProcess = true;
    std::unique_ptr<InterceptingProxy> own = InterceptingProxy::create(std::move(authority), options, &error);
    ASSERT_TRUE(own) << error.summary();
    const std::string port = std::to_string(server_->port());
    std::swap(proxy_, own);
    const nlohmann::json other = client({ "raw", "exam.localhost", port }, "-");
    std::swap(proxy_, own);
    EXPECT_EQ(other.value("reply", "(none)"), "");

    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(connection, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(own->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const std::string request = "CONNECT exam.localhost:" + port + " HTTP/1.1\r\nHost: exam.localhost:" + port + "\r\n\r\n";
    ASSERT_EQ(::send(connection, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[256];
    ssize_t received = 0;
    while (reply.find("\r\n\r\n") == std::string::npos && (received = ::recv(connection, buffer, sizeof(buffer), 0)) > 0)
        reply.append(buffer, static_cast<size_t>(received));
    ::close(connection);
    EXPECT_NE(reply.find(" 200 "), std::string::npos) << reply;
}

// Refuses the host "refused.test", and keeps what it was asked.
class RefusingPolicy final : public ProxyRequestPolicy {
public:
    bool allowsRequest(const std::string& url) override
    {
        std::lock_guard guard(lock_);
        requests_.push_back(url);
        const std::optional<URL> parsed = URL::parse(url);
        return parsed && parsed->host() != "refused.test";
    }
    bool allowsTunnel(const std::string& host, int) override
    {
        std::lock_guard guard(lock_);
        tunnels_.push_back(host);
        return host != "refused.test";
    }
    std::vector<std::string> requests() const
    {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<std::string> tunnels_;
};

// The engine's plain http requests (absolute-form) go through the proxy too,
// each connection of the engine's carrying request after request, and the
// proxy's connection to a server kept while the host stays.
TEST_F(InterceptionProxyTest, PlainHttpRequestsAreForwardedOneAfterTheOther)
{
    const nlohmann::json requests = nlohmann::json::array({
        { "GET", plainURL("/sub/1") },
        { "POST", plainURL("/echo"), "answer=42" },
        { "GET", plainURL("/chunked") },
        { "HEAD", plainURL("/sub/2") },
        { "GET", plainURL("/headers") },
        { "GET", plainURL("/sub/3", "other.test") },
        // Its body ends with the server's connection, and the engine's with it.
        { "GET", plainURL("/unframed", "other.test") },
        { "GET", plainURL("/sub/4") },
    });
    const nlohmann::json before = seenBy(*servers_->plain);
    const nlohmann::json answers = client({ "sequence", requests.dump() }, "-")["answers"];
    ASSERT_EQ(answers.size(), 8u) << answers.dump();
    const char* const bodies[] = { "sub 1", "POST answer=42", "chunked body", "", nullptr, "sub 3", "until the end", "sub 4" };
    for (size_t index = 0; index < answers.size(); ++index) {
        SCOPED_TRACE(requests[index].dump());
        EXPECT_EQ(answers[index].value("status", 0), 200) << answers[index].dump();
        if (bodies[index])
            EXPECT_EQ(answers[index].value("body", "(none)"), bodies[index]);
    }
    // The server gets the request in origin form, without the proxy's own fields.
    const std::string headers = answers[4].value("body", "");
    EXPECT_NE(headers.find("Host: exam.test:" + std::to_string(servers_->plain->port())), std::string::npos) << headers;
    EXPECT_EQ(headers.find("Proxy-Connection"), std::string::npos) << headers;
    // One connection to the server for the first five, one for the next
    // two, one after the engine's connection closed.
    const nlohmann::json after = seenBy(*servers_->plain);
    EXPECT_EQ(after.value("connections", 0) - before.value("connections", 0), 3) << after.dump();
    EXPECT_EQ(after.value("requests", 0) - before.value("requests", 0), 8) << after.dump();
    EXPECT_TRUE(proxyIdle());
}

// Whatever the policy refuses is answered by the proxy and never reaches its
// server: a request, a redirect to it (a 307 keeps its body) in every form a
// server can write one, a plain WebSocket and a tunnel.
TEST_F(InterceptionProxyTest, WhatThePolicyRefusesIsAnsweredByTheProxyAndNeverConnected)
{
    auto policy = std::make_shared<RefusingPolicy>();
    proxy_->setRequestPolicy(policy);
    const std::string refusedPort = std::to_string(servers_->refused->port());
    auto redirect = [&](int status, const std::string& location) {
        return plainURL("/to?" + std::to_string(status) + "&" + location);
    };
    const nlohmann::json requests = nlohmann::json::array({
        { "POST", redirect(307, refusedURL("/sink")), "answer=42" },
        { "POST", redirect(308, "//refused.test:" + refusedPort + "/sink"), "answer=42" },
        { "GET", redirect(302, "/%5Crefused.test:" + refusedPort + "/sink") },
        { "GET", redirect(301, "https:refused.test:" + refusedPort + "/sink") },
        { "GET", redirect(303, "%20ws://refused.test:" + refusedPort + "/sink") },
        { "POST", refusedURL("/sink"), "answer=42" },
        // Allowed, the redirect reaches the engine as the server sent it.
        { "GET", redirect(302, "/sub/5") },
        { "GET", plainURL("/sub/6") },
    });
    const nlohmann::json answers = client({ "sequence", requests.dump() }, "-")["answers"];
    ASSERT_EQ(answers.size(), 8u) << answers.dump();
    for (size_t index = 0; index < 6; ++index) {
        SCOPED_TRACE(requests[index].dump());
        EXPECT_EQ(answers[index].value("status", 0), 403) << answers[index].dump();
    }
    EXPECT_EQ(answers[6].value("status", 0), 302) << answers[6].dump();
    EXPECT_EQ(answers[7].value("body", ""), "sub 6") << answers[7].dump();
    const std::vector<std::string> asked = policy->requests();
    EXPECT_NE(std::find(asked.begin(), asked.end(), refusedURL("/sink", "https")), asked.end())
        << ::testing::PrintToString(asked);

    EXPECT_NE(client({ "wsplain", refusedURL("/ws", "ws"), "hello" }, "-").value("error", "").find("403"),
        std::string::npos);
    EXPECT_EQ(client({ "wsplain", plainURL("/ws"), "hello" }, "-").value("reply", ""), "echo hello");
    EXPECT_NE(client({ "raw", "refused.test", refusedPort }, "-").value("reply", "").find(" 403 "), std::string::npos);

    const nlohmann::json seen = seenBy(*servers_->refused);
    EXPECT_EQ(seen.value("connections", -1), 0) << seen.dump();
    EXPECT_TRUE(proxyIdle());
}

// With the interception layer registered the proxy reads the https requests
// too: each, and each redirect, is decided before anything is sent.
TEST_F(InterceptionProxyTest, InterceptedRequestsAndRedirectsAreDecidedBeforeTheyAreSent)
{
    embed({ { QVTCertServices::kTypeCA, "ca", "ca" } }, true);
    proxy_->setRequestPolicy(std::make_shared<RefusingPolicy>());
    nlohmann::json redirected = client({ "get", url("/to?307&" + refusedURL("/sink", "https")), "POST", "answer=42" });
    EXPECT_EQ(redirected.value("status", 0), 403) << redirected.dump();
    EXPECT_EQ(client({ "get", url("/to?302&/sub/8") }).value("status", 0), 302);
    EXPECT_EQ(client({ "get", url("/sub/8") }).value("body", ""), "sub 8");
    EXPECT_TRUE(client({ "get", refusedURL("/sink", "https") }).contains("error"));
    EXPECT_TRUE(client({ "ws", refusedURL("/ws", "wss"), "hello" }).contains("error"));
    EXPECT_EQ(seenBy(*servers_->refused).value("connections", -1), 0);
}

TEST_F(InterceptionProxyTest, TheProxyRefusesWhatIsNoTunnelToAnotherServer)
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
