#include "monitoring/QVTZWReadyCheckLauncher.h"

#include "monitoring/ProcessManager.h"
#include "monitoring/QVTExamPageService.h"
#include "monitoring/QVTNetworkTrafficMonitor.h"
#include "platform/core/Files.h"
#include "platform/core/Json.h"
#include "platform/crypto/Digest.h"
#include "platform/net/HttpTransfer.h"
#include "platform/system/CodeSigningLinux.h"
#include "platform/system/System.h"
#include "settings/QVTSecretVault.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/StoreTestSupport.h"
#include "support/HttpTestServer.h"
#include "support/OpensslPeer.h"
#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing_support::OpensslPeer;
using testing_support::WebSocketTestClient;
namespace fs = std::filesystem;

std::string hex(const Data& bytes)
{
    static const char* kHex = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0f]);
    }
    return text;
}

// Zombie children of this process (state Z in /proc/<pid>/stat).
std::vector<int> zombieChildren()
{
    std::vector<int> zombies;
    DIR* folder = ::opendir("/proc");
    while (dirent* entry = folder ? ::readdir(folder) : nullptr) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent);
        if (parent == ::getpid() && state == 'Z')
            zombies.push_back(pid);
    }
    if (folder)
        ::closedir(folder);
    return zombies;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The exam page service on a real WebSocket server with the real system's
// processes; an https server on 127.0.0.1 (certificate made by openssl,
// trusted through its CA file) serving the checker and its signature; a
// code-signing anchor the test installs; a tiny ELF checker, built here, that
// records its arguments and folder.
class QVTZWReadyCheckLauncherTest : public testing_support::StoreTest {
protected:
    // The keys and certificates are the same for every test: made once for
    // the suite (seven new RSA keys), each test gets copies in its own folder.
    static void SetUpTestSuite()
    {
        certificates_ = new OpensslPeer;
        OpensslPeer& made = *certificates_;
        ASSERT_TRUE(made.makeSelfSigned("tls", "/CN=127.0.0.1", { "subjectAltName=IP:127.0.0.1,DNS:localhost" }))
            << made.lastFailure();
        ASSERT_TRUE(made.makeSelfSigned("anchor", "/CN=Exam Anchor", { "basicConstraints=critical,CA:TRUE", "keyUsage=keyCertSign" }))
            << made.lastFailure();
        ASSERT_TRUE(made.makeSelfSigned("stranger", "/CN=Stranger CA", { "basicConstraints=critical,CA:TRUE", "keyUsage=keyCertSign" }))
            << made.lastFailure();
        const std::string leaf = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n";
        ASSERT_TRUE(made.makeSigned("signer", "/OU=TEAM123456/CN=com.example.ZWReadyCheck", "anchor", leaf));
        ASSERT_TRUE(made.makeSigned("otherteam", "/OU=OTHER99999/CN=com.example.ZWReadyCheck", "anchor", leaf));
        ASSERT_TRUE(made.makeSigned("forged", "/OU=TEAM123456/CN=com.example.ZWReadyCheck", "stranger", leaf));
        ASSERT_TRUE(made.makeSigned("helper", "/OU=TEAM123456/CN=ZWReadyCheckHelper", "anchor", leaf));
    }

    static void TearDownTestSuite()
    {
        delete certificates_;
        certificates_ = nullptr;
    }

    void SetUp() override
    {
        StoreTest::SetUp();
        store().setUserDefaultsPrivate(true);
        store().storeQVTDictionary(Value::Dictionary {});
        QVTExamPageService::resetForTesting();

        // The suite's keys and certificates, copied.
        for (const auto& entry : fs::directory_iterator(certificates_->path("")))
            fs::copy_file(entry.path(), openssl.path(entry.path().filename().string()));
        fs::create_directories(openssl.path("anchors"));
        fs::copy_file(openssl.path("anchor.pem"), openssl.path("anchors/anchor.pem"));
        codeSigning = std::make_unique<CodeSigningLinux>(std::vector<std::string> { openssl.path("anchors").string() },
            openssl.path("not-this-program").string());

        // The checker: records its arguments and working folder, then waits
        // while a "hold" file exists beside the record.
        record = openssl.path("record.txt").string();
        openssl.writeText("checker.c",
            "#include <stdio.h>\n#include <unistd.h>\nint main(int argc, char** argv) {\n"
            "  char folder[4096]; FILE* f = fopen(\""
                + record + ".tmp\", \"w\");\n"
                           "  for (int i = 1; i < argc; ++i) fprintf(f, \"%s\\n\", argv[i]);\n"
                           "  fprintf(f, \"%s\\n\", getcwd(folder, sizeof folder)); fclose(f);\n"
                           "  rename(\""
                + record + ".tmp\", \"" + record + "\");\n"
                + "  for (int i = 0; i < 3000 && access(\"" + openssl.path("hold").string()
                + "\", F_OK) == 0; ++i) usleep(10000);\n  return 0;\n}\n");
        ASSERT_EQ(std::system(("clang -O1 -o '" + openssl.path("checker").string() + "' '"
                                  + openssl.path("checker.c").string() + "'")
                                  .c_str()),
            0);
        sign("checker", "signer");

        https = std::make_unique<HttpTestServer>(openssl.path("tls.pem").string(), openssl.path("tls.key").string());
        plain = std::make_unique<HttpTestServer>();
        serve({});

        setSetting("zwReadyCheckAllowedHosts", Value(Value::Array { Value("127.0.0.1") }));
        setSetting("zwReadyCheckTeamIdentifier", Value("TEAM123456"));
        QVTZWReadyCheckLauncher::TestingEnvironment environment;
        environment.codeSigning = codeSigning.get();
        environment.certificateAuthorityFile = openssl.path("tls.pem").string();
        environment.transferTimeout = 20s;
        environment.downloadWait = 25s;
        QVTZWReadyCheckLauncher::setTestingEnvironment(environment);

        monitor = std::make_unique<QVTNetworkTrafficMonitor>(processManager);
        service = std::make_shared<QVTExamPageService>(*monitor);
        service->setPortForTesting(0);
        service->start();
        ASSERT_TRUE(service->isRunning());
        ASSERT_TRUE(client.open(service->port()));
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove(openssl.path("hold"), ignored);
        EXPECT_TRUE(QVTZWReadyCheckLauncher::waitUntilIdleForTesting(60s));
        service->stop();
        service.reset();
        monitor.reset();
        QVTZWReadyCheckLauncher::setTestingEnvironment(std::nullopt);
        QVTExamPageService::resetForTesting();
        StoreTest::TearDown();
    }

    void setSetting(const std::string& name, const Value& value) { store().setSecureObject(value, prefixKey(name)); }

    void sign(const std::string& file, const std::string& signer)
    {
        ASSERT_TRUE(openssl.run("cms -sign -binary -in '" + file + "' -signer '" + signer + ".pem' -inkey '" + signer
            + ".key' -outform DER -out '" + file + ".sig'"))
            << openssl.lastFailure();
    }

    // The https server's routes: "/checker" and "/checker.sig" serve those
    // files, plus `more`.
    void serve(nlohmann::json more)
    {
        nlohmann::json routes = {
            { "/checker", { { "bodyFile", openssl.path("checker").string() } } },
            { "/checker.sig", { { "bodyFile", openssl.path("checker.sig").string() } } },
        };
        for (auto& [path, answer] : more.items())
            routes[path] = answer;
        https->setAnswer({ { "status", 404 }, { "body", "no such file\r\nat all" }, { "routes", routes } });
    }

    // The payload naming `url`: DES-CBC under the vault's key, by openssl.
    std::string payloadFor(const std::string& url)
    {
        auto key = QVTSecretVault::launchPayloadKey();
        EXPECT_TRUE(key);
        std::string keyHex = hex(Data(key->begin(), key->end()));
        openssl.writeText("payload.json", "{\"rcu\": \"  " + url + " \"}");
        EXPECT_TRUE(openssl.run("enc -des-cbc -provider legacy -provider default -K " + keyHex
            + " -iv 5d2e7b19c4a80f63 -in payload.json -out payload.bin"))
            << openssl.lastFailure();
        EXPECT_TRUE(openssl.run("base64 -A -in payload.bin -out payload.b64"));
        return openssl.readText("payload.b64");
    }

    std::string url(const std::string& path) { return https->url(path, "https"); }

    // Sends one ready-check request and answers its late reply's "Opts" as compact JSON.
    std::string readyCheck(const Value& opts)
    {
        // The launch before may still be tidying up after its reply.
        EXPECT_TRUE(QVTZWReadyCheckLauncher::waitUntilIdleForTesting(60s));
        Value request(Value::Dictionary { { "Handler", Value("ZWReadyCheck") }, { "Opts", opts } });
        EXPECT_TRUE(client.sendMessage(*json::write(request)));
        auto frame = client.readFrame(60000ms);
        if (!frame)
            return "no reply";
        auto reply = json::parse(frame->text());
        if (!reply || !reply->find("Opts") || reply->asDictionary().size() != 2)
            return frame->text();
        EXPECT_EQ(*reply->find("Handler"), Value("ZWReadyCheck"));
        return *json::write(*reply->find("Opts"));
    }

    static std::string failed(const char* error, std::optional<int64_t> exitCode)
    {
        return *json::write(Value(Value::Dictionary { { "status", Value("failed") }, { "error", Value(error) },
            { "exitCode", exitCode ? Value(*exitCode) : Value() } }));
    }
    static std::string launched()
    {
        return *json::write(
            Value(Value::Dictionary { { "status", Value("launched") }, { "error", Value() }, { "exitCode", Value(0) } }));
    }

    std::string root() { return *QVTZWReadyCheckLauncher::workingRootDirectory(); }
    bool rootIsEmpty() { return !fs::exists(root()) || fs::is_empty(root()); }

    inline static OpensslPeer* certificates_ = nullptr;
    OpensslPeer openssl;
    std::unique_ptr<CodeSigningLinux> codeSigning;
    std::string record;
    std::unique_ptr<HttpTestServer> https;
    std::unique_ptr<HttpTestServer> plain;
    ProcessManager processManager;
    std::unique_ptr<QVTNetworkTrafficMonitor> monitor;
    std::shared_ptr<QVTExamPageService> service;
    WebSocketTestClient client;
};

TEST_F(QVTZWReadyCheckLauncherTest, ASignedCheckerStartsWithSelfDeleteAndLeavesNoZombie)
{
    Data checker = openssl.read("checker");
    auto reply = readyCheck(Value(Value::Dictionary {
        { "u", Value(payloadFor(url("/checker"))) }, { "h", Value(" " + hex(sha256(checker)) + "\n") } }));
    EXPECT_EQ(reply, launched());
    ASSERT_TRUE(waitFor([&] { return fs::exists(record); }));
    std::string recorded = openssl.readText("record.txt");
    EXPECT_EQ(recorded.substr(0, 14), "--self-delete\n");
    std::string folder = recorded.substr(14, recorded.size() - 15);
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(root()));
    EXPECT_EQ(fs::path(folder).filename().string().size(), 36u);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder + "/ZWReadyCheck").permissions() & fs::perms::all, fs::perms::owner_all);
    // The checker ends; nothing is left waiting to be reaped.
    EXPECT_TRUE(waitFor([] { return zombieChildren().empty(); }));
    // A bare payload string works as well (no hash).
    fs::remove(record);
    EXPECT_EQ(readyCheck(Value(payloadFor(url("/checker")))), launched());
    EXPECT_TRUE(waitFor([&] { return fs::exists(record); }));
    EXPECT_TRUE(waitFor([] { return zombieChildren().empty(); }));
}

TEST_F(QVTZWReadyCheckLauncherTest, EveryRefusalHasItsErrorAndRunsNothing)
{
    // Other files to serve: wrong formats, wrong signatures.
    openssl.writeText("script", "#!/bin/sh\necho hello > " + record + "\n" + std::string(100, '#'));
    sign("script", "signer");
    Data machO(64, 0);
    machO[0] = 0xcf, machO[1] = 0xfa, machO[2] = 0xed, machO[3] = 0xfe;
    openssl.write("macho", machO);
    sign("macho", "signer");
    Data otherMachine = openssl.read("checker");
    otherMachine[18] = 0x28, otherMachine[19] = 0x00; // ARM (32-bit)
    openssl.write("arm", otherMachine);
    sign("arm", "signer");
    for (const char* signer : { "otherteam", "forged", "helper" }) {
        fs::copy_file(openssl.path("checker"), openssl.path(std::string("by-") + signer));
        sign(std::string("by-") + signer, signer);
    }
    fs::copy_file(openssl.path("checker"), openssl.path("unsigned"));
    fs::copy_file(openssl.path("checker"), openssl.path("tampered"));
    fs::copy_file(openssl.path("checker.sig"), openssl.path("tampered.sig"));
    {
        std::ofstream(openssl.path("tampered"), std::ios::app) << "extra";
    }
    auto file = [&](const std::string& name) { return nlohmann::json { { "bodyFile", openssl.path(name).string() } }; };
    auto redirect = [](const std::string& location, int status = 302) {
        return nlohmann::json { { "status", status }, { "headers", { { "Location", location } } } };
    };
    int port = https->port();
    std::string other = "https://localhost:" + std::to_string(port);
    serve({
        { "/script", file("script") }, { "/script.sig", file("script.sig") },
        { "/macho", file("macho") }, { "/macho.sig", file("macho.sig") },
        { "/arm", file("arm") }, { "/arm.sig", file("arm.sig") },
        { "/by-otherteam", file("by-otherteam") }, { "/by-otherteam.sig", file("by-otherteam.sig") },
        { "/by-forged", file("by-forged") }, { "/by-forged.sig", file("by-forged.sig") },
        { "/by-helper", file("by-helper") }, { "/by-helper.sig", file("by-helper.sig") },
        { "/unsigned", file("unsigned") },
        { "/tampered", file("tampered") }, { "/tampered.sig", file("tampered.sig") },
        { "/empty", { { "body", "" } } },
        { "/huge", { { "bodyBytes", 1000 }, { "announcedLength", 10737418240LL } } },
        { "/to-other-host", redirect(other + "/checker") },
        { "/to-http", redirect(plain->url("/checker")) },
        { "/to-userinfo", redirect("https://127.0.0.1@localhost:" + std::to_string(port) + "/checker", 301) },
        { "/to-scheme-relative", redirect("//localhost:" + std::to_string(port) + "/checker", 307) },
        { "/to-trailing-dot", redirect("https://127.0.0.1.:" + std::to_string(port) + "/checker", 308) },
        { "/loop", redirect("/loop") },
        { "/good-redirect", redirect("/checker") },
        { "/good-redirect.sig", redirect("/checker.sig") },
    });
    plain->setAnswer({ { "bodyFile", openssl.path("checker").string() } });

    struct Case {
        const char* name;
        Value opts;
        std::string reply;
    } const kCases[] = {
        { "a number", Value(5), failed("bad_request", std::nullopt) },
        { "null", Value(), failed("bad_request", std::nullopt) },
        { "an array", Value(Value::Array { Value(payloadFor(url("/checker"))) }), failed("bad_request", std::nullopt) },
        { "a line break inside the payload", Value("QUJD\nREVG"), failed("bad_request", std::nullopt) },
        { "8193 characters", Value(std::string(8193, 'A')), failed("bad_request", std::nullopt) },
        { "a hash of 63 characters", Value(Value::Dictionary { { "u", Value("QUJDREVGR0g=") }, { "h", Value(std::string(63, 'a')) } }),
            failed("bad_request", std::nullopt) },
        { "not DES blocks", Value("QUJD"), failed("bad_payload", 2) },
        { "garbage blocks", Value("QUJDREVGR0g="), failed("bad_payload", 2) },
        { "http", Value(payloadFor(plain->url("/checker"))), failed("url_not_allowed", 3) },
        { "a host off the list", Value(payloadFor(other + "/checker")), failed("url_not_allowed", 3) },
        { "user information naming an allowed host", Value(payloadFor("https://127.0.0.1@localhost:" + std::to_string(port) + "/checker")),
            failed("url_not_allowed", 3) },
        { "a trailing dot", Value(payloadFor("https://127.0.0.1.:" + std::to_string(port) + "/checker")), failed("url_not_allowed", 3) },
        { "a redirect to another host", Value(payloadFor(url("/to-other-host"))), failed("download_failed", 4) },
        { "a redirect to http", Value(payloadFor(url("/to-http"))), failed("download_failed", 4) },
        { "a redirect through user information", Value(payloadFor(url("/to-userinfo"))), failed("download_failed", 4) },
        { "a scheme-relative redirect", Value(payloadFor(url("/to-scheme-relative"))), failed("download_failed", 4) },
        { "a redirect to a trailing dot", Value(payloadFor(url("/to-trailing-dot"))), failed("download_failed", 4) },
        { "a redirect loop", Value(payloadFor(url("/loop"))), failed("download_failed", 4) },
        { "404", Value(payloadFor(url("/missing"))), failed("download_failed", 4) },
        { "an empty body", Value(payloadFor(url("/empty"))), failed("download_failed", 4) },
        { "10 GB", Value(payloadFor(url("/huge"))), failed("download_failed", 4) },
        { "a wrong hash", Value(Value::Dictionary { { "u", Value(payloadFor(url("/checker"))) }, { "h", Value(std::string(64, 'A')) } }),
            failed("hash_mismatch", 5) },
        { "a shell script", Value(payloadFor(url("/script"))), failed("not_an_executable", 7) },
        { "Mach-O", Value(payloadFor(url("/macho"))), failed("not_an_executable", 7) },
        { "ELF of another machine", Value(payloadFor(url("/arm"))), failed("not_an_executable", 7) },
        { "unsigned", Value(payloadFor(url("/unsigned"))), failed("checker_signature_invalid", 6) },
        { "changed after signing", Value(payloadFor(url("/tampered"))), failed("checker_signature_invalid", 6) },
        { "signed by another team", Value(payloadFor(url("/by-otherteam"))), failed("checker_signature_invalid", 6) },
        { "signed under a CA nobody installed", Value(payloadFor(url("/by-forged"))), failed("checker_signature_invalid", 6) },
        { "another signing identifier", Value(payloadFor(url("/by-helper"))), failed("wrong_checker", 8) },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readyCheck(c.opts), c.reply);
        EXPECT_TRUE(QVTZWReadyCheckLauncher::waitUntilIdleForTesting(30s));
        EXPECT_TRUE(rootIsEmpty()) << "a failed launch leaves no folder";
        EXPECT_FALSE(fs::exists(record)) << "nothing ran";
    }
    EXPECT_EQ(plain->requestCount(), 0);
    EXPECT_EQ(countLogged("ZWReadyCheck: download failed (HTTP 404: no such file  at all)"), 1u);
    EXPECT_EQ(countLogged("ZWReadyCheck: refusing a redirect to host 'localhost'"), 3u);
    // A redirect within the list is followed.
    EXPECT_EQ(readyCheck(Value(payloadFor(url("/good-redirect")))), launched());
}

TEST_F(QVTZWReadyCheckLauncherTest, WithoutATeamOrAnAnchorNothingRuns)
{
    setSetting("zwReadyCheckTeamIdentifier", Value(""));
    EXPECT_EQ(QVTZWReadyCheckLauncher::expectedTeamIdentifier(), "");
    EXPECT_EQ(readyCheck(Value(payloadFor(url("/checker")))), failed("checker_signature_invalid", 6));
    setSetting("zwReadyCheckTeamIdentifier", Value("TEAM123456"));
    fs::remove(openssl.path("anchors/anchor.pem"));
    EXPECT_EQ(readyCheck(Value(payloadFor(url("/checker")))), failed("checker_signature_invalid", 6));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(QVTZWReadyCheckLauncherTest, OneLaunchAtATimeAndTheClockLimit)
{
    serve({ { "/slow", { { "bodyFile", openssl.path("checker").string() }, { "stallSeconds", 2 } } },
        { "/slow.sig", { { "bodyFile", openssl.path("checker.sig").string() } } } });
    Value slow(payloadFor(url("/slow")));
    Value request(Value::Dictionary { { "Handler", Value("ZWReadyCheck") }, { "Opts", slow } });
    ASSERT_TRUE(client.sendMessage(*json::write(request)));
    ASSERT_TRUE(client.sendMessage(*json::write(request)));
    auto first = client.readFrame(60000ms);
    auto second = client.readFrame(60000ms);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(json::parse(first->text())->find("Opts")->find("error")->asString(), "busy");
    EXPECT_EQ(*json::write(*json::parse(second->text())->find("Opts")), launched());

    auto environment = QVTZWReadyCheckLauncher::TestingEnvironment {};
    environment.codeSigning = codeSigning.get();
    environment.certificateAuthorityFile = openssl.path("tls.pem").string();
    environment.launchLimit = 1s;
    QVTZWReadyCheckLauncher::setTestingEnvironment(environment);
    EXPECT_EQ(readyCheck(slow), failed("timeout", std::nullopt));
    environment.downloadWait = 500ms;
    QVTZWReadyCheckLauncher::setTestingEnvironment(environment);
    EXPECT_EQ(readyCheck(slow), failed("download_failed", 4));
}

TEST_F(QVTZWReadyCheckLauncherTest, OnlyCheckersThisProgramStartedAreSpared)
{
    openssl.writeText("hold", "");
    EXPECT_EQ(readyCheck(Value(payloadFor(url("/checker")))), launched());
    ASSERT_TRUE(waitFor([&] { return fs::exists(record); }));
    auto spared = QVTZWReadyCheckLauncher::runningCheckerPIDs();
    ASSERT_EQ(spared.size(), 1u);
    int32_t checker = spared[0];
    // It runs from the sealed copy of the bytes that were verified.
    EXPECT_EQ(System::shared().processes().executablePath(checker), "/memfd:ZWReadyCheck");

    // A program the candidate copies under the root and starts is not spared.
    std::string copy = root() + "/mine";
    fs::copy_file(openssl.path("checker"), copy);
    fs::remove(record);
    SpawnRequest spawn { copy, {}, root() };
    auto own = System::shared().processes().spawn(spawn, nullptr);
    ASSERT_TRUE(own);
    ASSERT_TRUE(waitFor([&] { return fs::exists(record); }));
    EXPECT_EQ(QVTZWReadyCheckLauncher::runningCheckerPIDs(), std::vector<int32_t> { checker });

    // The next launch ends every checker left under the root.
    fs::remove(record);
    EXPECT_EQ(readyCheck(Value(payloadFor(url("/checker")))), launched());
    EXPECT_TRUE(waitFor([&] { return System::shared().processes().executablePath(checker).empty(); }));
    EXPECT_TRUE(waitFor([&] { return System::shared().processes().executablePath(*own).empty(); }));
    EXPECT_FALSE(fs::exists(copy));
    fs::remove(openssl.path("hold"));
    EXPECT_TRUE(waitFor([] { return zombieChildren().empty(); }));
}

TEST_F(QVTZWReadyCheckLauncherTest, AWorkingRootThatIsALinkIsNeverEmptied)
{
    // The root points elsewhere: nothing there is deleted and nothing runs.
    fs::create_directories(openssl.path("elsewhere"));
    openssl.writeText("elsewhere/precious", "keep me");
    fs::create_directories(fs::path(root()).parent_path());
    fs::remove_all(root());
    fs::create_directory_symlink(openssl.path("elsewhere"), root());
    EXPECT_EQ(readyCheck(Value(payloadFor(url("/checker")))), failed("launch_error", std::nullopt));
    EXPECT_EQ(openssl.readText("elsewhere/precious"), "keep me");
    EXPECT_EQ(countLogged("ZWReadyCheck: could not create a working directory: the working root is not a folder of its own"), 1u);
    EXPECT_FALSE(fs::exists(record));
}

TEST(QVTZWReadyCheckLauncherPartsTest, FormatsHashesAndNames)
{
    Data machO(32, 0);
    for (uint32_t magic : { 0xFEEDFACEu, 0xFEEDFACFu, 0xCAFEBABEu, 0xCAFEBABFu }) {
        for (bool swapped : { false, true }) {
            for (int i = 0; i < 4; ++i)
                machO[swapped ? 3 - i : i] = static_cast<uint8_t>(magic >> (24 - 8 * i));
            EXPECT_TRUE(QVTZWReadyCheckLauncher::dataIsMachOExecutable(machO));
            EXPECT_FALSE(QVTZWReadyCheckLauncher::dataIsMachOExecutable(std::span(machO).first(31)));
        }
    }
    machO[0] = 0x7f;
    EXPECT_FALSE(QVTZWReadyCheckLauncher::dataIsMachOExecutable(machO));
    auto self = files::readFile("/proc/self/exe", 512u << 20, nullptr);
    ASSERT_TRUE(self);
    EXPECT_TRUE(QVTZWReadyCheckLauncher::dataIsNativeExecutable(*self));
    EXPECT_FALSE(QVTZWReadyCheckLauncher::dataIsNativeExecutable(std::span(*self).first(63)));

    Data abc { 'a', 'b', 'c' };
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_TRUE(QVTZWReadyCheckLauncher::dataMatchesSHA256(abc, digest));
    EXPECT_FALSE(QVTZWReadyCheckLauncher::dataMatchesSHA256(abc, digest.substr(0, 63)));
    EXPECT_FALSE(QVTZWReadyCheckLauncher::dataMatchesSHA256(abc, std::string(64, '0')));
}

class QVTZWReadyCheckSettingsTest : public testing_support::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store().setUserDefaultsPrivate(true);
        store().storeQVTDictionary(Value::Dictionary {});
    }
    void setSetting(const std::string& name, const Value& value) { store().setSecureObject(value, prefixKey(name)); }
};

TEST_F(QVTZWReadyCheckSettingsTest, AllowListAndExpectedIdentifier)
{
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::string url;
        bool allowed;
    } const kCases[] = {
        { "the host itself", { "example.org" }, "https://example.org/c", true },
        { "a subdomain", { "example.org" }, "https://cdn.example.org/c", true },
        { "a longer name", { "example.org" }, "https://badexample.org/c", false },
        { "leading dot: not the domain itself", { ".example.org" }, "https://example.org/c", false },
        { "leading dot: a subdomain", { ".example.org" }, "https://a.example.org/c", true },
        { "upper-case host", { "example.org" }, "https://EXAMPLE.org/c", true },
        { "entries are not folded", { "Example.org" }, "https://example.org/c", false },
        { "star", { "*" }, "https://anything.test/c", true },
        { "http", { "*" }, "http://example.org/c", false },
        { "user information", { "example.org" }, "https://example.org@evil.test/c", false },
        { "backslash", { "evil.test" }, "https://evil.test\\@example.org/c", false },
        { "trailing dot", { "example.org" }, "https://example.org./c", false },
        { "built-in list", {}, "https://downloads.tarnwick.com/c", true },
        { "built-in list, other host", {}, "https://example.org/c", false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Value::Array entries;
        for (const auto& entry : c.entries)
            entries.emplace_back(entry);
        setSetting("zwReadyCheckAllowedHosts", Value(entries));
        auto url = HttpTransfer::parseURL(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(QVTZWReadyCheckLauncher::isAllowedDownloadURL(*url), c.allowed);
    }

    std::string reason;
    EXPECT_TRUE(QVTZWReadyCheckLauncher::isExpectedChecker("com.example.ZWReadyCheck", &reason));
    EXPECT_TRUE(QVTZWReadyCheckLauncher::isExpectedChecker("ZWReadyCheck", &reason));
    EXPECT_FALSE(QVTZWReadyCheckLauncher::isExpectedChecker("ZWReadyCheckHelper", &reason));
    EXPECT_EQ(reason, "its signing identifier is 'ZWReadyCheckHelper', not 'ZWReadyCheck'");
    EXPECT_FALSE(QVTZWReadyCheckLauncher::isExpectedChecker("", &reason));
    EXPECT_EQ(reason, "it has no signing identifier");
    setSetting("zwReadyCheckSigningIdentifier", Value("org.exam.Checker"));
    EXPECT_TRUE(QVTZWReadyCheckLauncher::isExpectedChecker("org.exam.Checker", &reason));
    EXPECT_FALSE(QVTZWReadyCheckLauncher::isExpectedChecker("com.example.ZWReadyCheck", &reason));

    struct OptsCase {
        const char* name;
        Value opts;
        std::optional<std::string> payload;
        std::string hash;
    } const kOpts[] = {
        { "a bare string", Value("  QUJD\n"), "QUJD", "" },
        { "an object", Value(Value::Dictionary { { "u", Value("QUJD") }, { "h", Value(std::string(64, 'F')) } }), "QUJD",
            std::string(64, 'f') },
        { "a hash of the wrong type is no hash", Value(Value::Dictionary { { "u", Value("QUJD") }, { "h", Value(5) } }), "QUJD", "" },
        { "8192 characters", Value(std::string(8192, 'A')), std::string(8192, 'A'), "" },
        { "a character outside Base64", Value("QUJD-"), std::nullopt, "" },
        { "empty", Value("  "), std::nullopt, "" },
    };
    for (const auto& c : kOpts) {
        SCOPED_TRACE(c.name);
        auto options = QVTZWReadyCheckLauncher::readOpts(c.opts);
        ASSERT_EQ(options.has_value(), c.payload.has_value());
        if (options) {
            EXPECT_EQ(options->payload, *c.payload);
            EXPECT_EQ(options->expectedHash, c.hash);
        }
    }
}

}
}
