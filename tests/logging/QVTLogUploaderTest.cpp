#include "logging/QVTLogUploader.h"

#include "LogFolderTestSupport.h"
#include "SettingsScope.h"
#include "logging/QVTLogProtector.h"
#include "logging/core/DDLog.h"
#include "logging/core/TestLoggers.h"
#include "platform/core/Files.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "settings/QVTSecretVault.h"
#include "support/HttpTestServer.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <regex>

namespace lorvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using testing_support::OpensslPeer;
using testing_support::RecordingLogger;
namespace fs = std::filesystem;

const std::string kSessionPassword = "session password";

// The vault's built-in log password as text.
std::string builtInPassword()
{
    auto password = QVTSecretVault::builtInLogPassword();
    EXPECT_TRUE(password);
    return password ? std::string(password->begin(), password->end()) : std::string();
}

// A log folder, settings of its own, a recording logger and a loopback
// server standing in for the storage endpoint.
class QVTLogUploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DDLog::resetForTesting();
        MyGlobals::sharedMyGlobals().setLogLevel(31);
        DDLog::addLogger(logger_);
        QVTLogUploader::setUploadEndpointForTesting(QVTLogUploadEndpoint { server_.url("/Uploaded"), std::nullopt });
        fs::create_directories(folder());
    }
    void TearDown() override
    {
        QVTLogUploader::setUploadEndpointForTesting(std::nullopt);
        QVTLogUploader::setBuiltInLogPasswordUnavailableForTesting(false);
        DDLog::resetForTesting();
        MyGlobals::sharedMyGlobals().resetForTesting();
    }

    std::string folder() const { return folder_.path("logs"); }
    std::string inFolder(const std::string& name) const { return folder() + "/" + name; }

    // One upload, waited for.
    bool upload(const std::string& path, const Value& tenant = Value("tenant"), const Value& uid = Value("uid"),
        double timeout = 20)
    {
        auto promise = std::make_shared<std::promise<bool>>();
        auto future = promise->get_future();
        QVTLogUploader::uploadLogFileAtPath(path, tenant, uid, timeout,
            [promise](bool success) { promise->set_value(success); });
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return false;
        }
        return future.get();
    }

    std::string logged()
    {
        DDLog::flushLog();
        std::string all;
        for (const auto& text : logger_->texts())
            all += text + "\n";
        return all;
    }
    bool loggedLine(const std::string& text) { return logged().find(text) != std::string::npos; }

    // Extracts the one entry of a zip archive with 7z; "" for no password.
    std::pair<std::string, std::string> extractOnlyEntry(const std::string& archive, const std::string& password)
    {
        std::string target = folder_.path("extracted-" + std::to_string(++extractions_));
        auto run = runSubprocess({ "7z", "x", "-p" + password, "-o" + target, archive });
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(target))
            entries.push_back(entry.path());
        if (entries.size() != 1) {
            ADD_FAILURE() << entries.size() << " entries";
            return {};
        }
        return { entries[0].filename().string(), TemporaryFolder::read(entries[0].string()) };
    }

    std::string saveBundle(const Data& bundle)
    {
        std::string path = folder_.path("bundle-" + std::to_string(++extractions_) + ".zip");
        TemporaryFolder::write(path, std::string(bundle.begin(), bundle.end()));
        return path;
    }

    SettingsScope settings_;
    TemporaryFolder folder_ { "log-upload" };
    HttpTestServer server_;
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
    int extractions_ = 0;
    const std::string kBuiltInPassword = builtInPassword();
};

// The request as the storage endpoint sees it: a PUT of a multipart form
// (read here by Python's email parser) whose one file part is the support
// bundle; 7z and unzip open it with the log password and find the log.
TEST_F(QVTLogUploaderTest, AnUploadIsAMultipartFormHoldingTheLogInAZip)
{
    settings_.set("logEncryptionPassword", Value(kSessionPassword));
    settings_.set("tenantAlias", Value("Tenant A/B"));
    settings_.set("assessmentUid", Value("Exam 7"));
    std::string log = writeProtectedLog(folder(), kSessionPassword, { "exam started", "exam ended" });
    QVTLogUploader::writeSessionMetaForLogFile(log);
    ASSERT_TRUE(fs::exists(log + ".sessionmeta"));

    ASSERT_TRUE(upload(log, Value("Tenant A/B"), Value("Exam 7")));

    auto record = server_.request(1);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["method"], "PUT");
    std::string path = (*record)["path"];
    std::smatch match;
    ASSERT_TRUE(std::regex_match(path, match, std::regex("/Uploaded/tenant-a-b/exam-7/(QvtClient_[0-9]{6}\\.zip)")))
        << path;
    std::string objectName = match[1];
    auto contentType = HttpTestServer::header(*record, "Content-Type").value_or("");
    ASSERT_TRUE(std::regex_match(contentType, match, std::regex("multipart/form-data; boundary=(-{24}[0-9a-f]+)")))
        << contentType;
    std::string boundary = match[1];
    std::string body = server_.body(1);
    EXPECT_EQ(HttpTestServer::headerCount(*record, "Content-Length"), 1);
    EXPECT_EQ(HttpTestServer::header(*record, "Content-Length"), std::to_string(body.size()));
    std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + objectName
        + "\"\r\nContent-Type: application/zip\r\n\r\n";
    std::string tail = "\r\n--" + boundary + "--\r\n";
    ASSERT_GT(body.size(), head.size() + tail.size());
    EXPECT_EQ(body.substr(0, head.size()), head);
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);

    ASSERT_FALSE(record->contains("multipartError")) << (*record)["multipartError"];
    ASSERT_EQ((*record)["parts"].size(), 1u);
    const auto& part = (*record)["parts"][0];
    EXPECT_EQ(part["name"], "file");
    EXPECT_EQ(part["filename"], objectName);
    EXPECT_EQ(part["contentType"], "application/zip");
    EXPECT_EQ(TemporaryFolder::read(server_.partPath(1, 1)), body.substr(head.size(), body.size() - head.size() - tail.size()));

    std::string expected = stampedLine("exam started") + stampedLine("exam ended");
    auto [name, contents] = extractOnlyEntry(server_.partPath(1, 1), kSessionPassword);
    EXPECT_EQ(name, fs::path(log).filename().string());
    EXPECT_EQ(contents, expected);
    EXPECT_EQ(zipMethodOf(server_.partPath(1, 1), kSessionPassword).substr(0, 7), "AES-256");

    // Arrived: tagged (as another tool reads the tags), side file gone, log kept.
    auto tags = runSubprocess({ "getfattr", "--absolute-names", "--only-values", "-n", "user.xdg.tags", log });
    EXPECT_EQ(tags.output, "org.tarnwick.logUploaded");
    EXPECT_TRUE(QVTLogUploader::logFileWasAlreadyUploaded(log));
    EXPECT_FALSE(fs::exists(log + ".sessionmeta"));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_TRUE(loggedLine("S3 UPLOAD OK: " + fs::path(log).filename().string() + "  HTTP 200  "));
}

TEST_F(QVTLogUploaderTest, ARejectedUploadKeepsTheLogAndLogsAtMost1000Characters)
{
    std::string long5000;
    for (int i = 0; i < 5000; ++i)
        long5000 += static_cast<char>('a' + i % 26);
    struct Case {
        const char* name;
        nlohmann::json answer;
        std::string loggedReply;
    } cases[] = {
        { "404 with a long body", { { "status", 404 }, { "body", long5000 } }, long5000.substr(0, 1000) + "...(truncated)" },
        { "500", { { "status", 500 }, { "body", "internal error" } }, "internal error" },
        { "403 without a body", { { "status", 403 }, { "body", "" } }, "(empty response body)" },
        { "500 with a huge body", { { "status", 500 }, { "bodyBytes", 16 * 1024 * 1024 } },
            std::string(1000, 'x') + "...(truncated)" },
        { "1000 two-unit characters of 1200",
            { { "status", 400 }, { "body", [] { std::string s; for (int i = 0; i < 600; ++i) s += "\xF0\x9D\x84\x9E"; return s; }() } },
            [] { std::string s; for (int i = 0; i < 500; ++i) s += "\xF0\x9D\x84\x9E"; return s + "...(truncated)"; }() },
    };
    std::string log = writeProtectedLog(folder(), kBuiltInPassword, { "exam" });
    TemporaryFolder::write(log + ".sessionmeta", "{}");
    int requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.setAnswer(c.answer);
        EXPECT_FALSE(upload(log));
        ASSERT_TRUE(server_.request(++requests));
        std::string text = logged();
        size_t at = text.rfind("S3 UPLOAD REJECTED: ");
        ASSERT_NE(at, std::string::npos);
        std::string status = std::to_string(c.answer["status"].get<int>());
        EXPECT_NE(text.find("  HTTP " + status + "  after ", at), std::string::npos);
        EXPECT_EQ(text.substr(text.find("\nResponse: ", at) + 11), c.loggedReply + "\n");
        EXPECT_FALSE(QVTLogUploader::logFileWasAlreadyUploaded(log));
        EXPECT_TRUE(fs::exists(log));
        EXPECT_TRUE(fs::exists(log + ".sessionmeta"));
    }
}

// A server that answers after reading only the request head has not got the
// log, whatever its status says: the upload fails and the log stays untagged.
TEST_F(QVTLogUploaderTest, AnAnswerBeforeTheWholeBodyIsNoUpload)
{
    // More than the kernel's buffers on both ends take in before the answer
    // comes, and not compressible: undecryptable bytes go into the bundle as
    // they are.
    std::string bytes(8 * 1024 * 1024, '\0');
    std::mt19937_64 random(12);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    std::string path = inFolder("QvtClient_20260101_000000.log");
    TemporaryFolder::write(path, bytes);
    TemporaryFolder::write(path + ".sessionmeta", R"({"tenantAlias":"t","assessmentUid":"u"})");

    server_.setAnswer({ { "answerBeforeBody", true } });
    EXPECT_FALSE(upload(path));
    EXPECT_TRUE(loggedLine("S3 UPLOAD FAILED: QvtClient_20260101_000000.log")) << logged();
    EXPECT_FALSE(loggedLine("S3 UPLOAD OK"));
    EXPECT_FALSE(QVTLogUploader::logFileWasAlreadyUploaded(path));

    QVTLogUploader::uploadLogsFromPreviousSessions({ path }, "");
    ASSERT_TRUE(server_.request(2));
    auto failures = [&] {
        std::string text = logged();
        size_t count = 0;
        for (size_t at = text.find("S3 UPLOAD FAILED: "); at != std::string::npos; at = text.find("S3 UPLOAD FAILED: ", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return failures() == 2; }));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(path + ".sessionmeta"));
}

// A server that never answers holds the quit no longer than the time-out.
TEST_F(QVTLogUploaderTest, AStalledServerDoesNotHoldTheQuit)
{
    server_.setAnswer({ { "stallSeconds", 60 } });
    std::string log = writeProtectedLog(folder(), kBuiltInPassword, { "exam" });

    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(QVTLogUploader::uploadCurrentLogBeforeTerminating(log, 1.0));
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, 4s) << "held for longer than the time-out";
    // The quit's wait ends it; on a loaded machine the thread waiting may wake
    // only after the transfer's own time-out (as long) has ended it.
    auto transferTimeOuts = [&] {
        const std::string text = logged();
        size_t count = 0;
        for (size_t at = text.find("(domain lorvane.http code 4)"); at != std::string::npos;
             at = text.find("(domain lorvane.http code 4)", at + 1))
            ++count;
        return count;
    };
    const size_t endedByTransfer = transferTimeOuts();
    EXPECT_TRUE(loggedLine("S3 UPLOAD TIMED OUT after 1s, quitting anyway") || endedByTransfer == 1) << logged();

    // The transfer's own time-out ends one upload the same way. (Its time-out
    // starts with the transfer, so the server surely sees this request; the
    // quit's may run out while a loaded machine still builds the bundle.)
    EXPECT_FALSE(upload(log, Value("t"), Value("u"), 1.0));
    EXPECT_TRUE(server_.request(1));
    EXPECT_EQ(transferTimeOuts(), endedByTransfer + 1);
    EXPECT_FALSE(QVTLogUploader::logFileWasAlreadyUploaded(log));
}

TEST_F(QVTLogUploaderTest, TheQuitUploadUsesTheSessionsIdentifiersAndReportsItsResult)
{
    settings_.set("tenantAlias", Value("acme"));
    settings_.set("assessmentUid", Value("final"));
    std::string log = writeProtectedLog(folder(), kBuiltInPassword, { "exam" });
    EXPECT_TRUE(QVTLogUploader::uploadCurrentLogBeforeTerminating(log, 20));
    EXPECT_TRUE(loggedLine("S3 UPLOAD: final result for this session = SUCCESS"));
    auto record = server_.request(1);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["path"].get<std::string>().substr(0, 30), "/Uploaded/acme/final/QvtClient");
    EXPECT_TRUE(fs::exists(log));

    struct Case {
        const char* name;
        std::string path;
        bool disabled;
        std::string loggedText;
    } cases[] = {
        { "no path", "", false, "No log file path to upload before terminating" },
        { "a missing log", inFolder("missing.log"), false, "is not readable, skipping upload" },
        { "a folder", folder(), false, "is not readable, skipping upload" },
        { "upload switched off", log, true, "Log upload is switched off in settings (disableLogUploadToServer is set)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.set("disableLogUploadToServer", Value(c.disabled));
        EXPECT_FALSE(QVTLogUploader::uploadCurrentLogBeforeTerminating(c.path, 20));
        EXPECT_TRUE(loggedLine(c.loggedText));
    }
    EXPECT_EQ(server_.requestCount(), 1);
}

// Logs of earlier sessions go up with the identifiers of their side file and
// are deleted once they arrived. A log under another session's password
// goes up as it sits on disk, never as text of unreadable-record markers.
TEST_F(QVTLogUploaderTest, EarlierSessionsAreUploadedWithTheirOwnIdentifiers)
{
    settings_.set("logEncryptionPassword", Value(kSessionPassword));
    std::string current = writeProtectedLog(folder(), kSessionPassword, { "this session" });
    std::string earlier = writeProtectedLog(folder(), "an earlier password", { "earlier exam" });
    std::string orphan = writeProtectedLog(folder(), kSessionPassword, { "crashed session" });
    std::string uploaded = writeProtectedLog(folder(), kSessionPassword, { "uploaded at its quit" });
    for (const auto& path : { current, earlier, uploaded })
        TemporaryFolder::write(path + ".sessionmeta",
            R"({"tenantAlias":"Earlier Tenant","assessmentUid":"u1","timestamp":"2026-12-09 08:46:41 +0000"})");
    QVTLogUploader::markLogFileAsUploaded(uploaded);
    std::string earlierOnDisk = TemporaryFolder::read(earlier);

    QVTLogUploader::uploadLogsFromPreviousSessions({ current, earlier, orphan, uploaded, "" }, current);

    ASSERT_TRUE(waitUntil([&] { return !fs::exists(earlier); }));
    EXPECT_FALSE(fs::exists(earlier + ".sessionmeta"));
    auto record = server_.request(1);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["path"].get<std::string>().substr(0, 34), "/Uploaded/earlier-tenant/u1/QvtCli");
    auto [name, contents] = extractOnlyEntry(server_.partPath(1, 1), kSessionPassword);
    EXPECT_EQ(contents, earlierOnDisk);
    std::string copy = folder_.path("earlier-copy.log");
    TemporaryFolder::write(copy, contents);
    auto reading = readWithPython(copy, "an earlier password");
    EXPECT_EQ(reading.text, stampedLine("earlier exam"));
    EXPECT_EQ(reading.unreadable, 0u);
    EXPECT_TRUE(loggedLine("Could not decrypt " + name
        + " for upload (decrypted 0 record(s), 1 unreadable) - sending it as it sits on disk"));

    EXPECT_TRUE(loggedLine("Orphaned log " + fs::path(orphan).filename().string()
        + " has no session meta, not uploading it - it would land under the wrong tenant"));
    EXPECT_TRUE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(uploaded));
    EXPECT_TRUE(fs::exists(current));
    EXPECT_TRUE(fs::exists(current + ".sessionmeta"));
    EXPECT_EQ(server_.requestCount(), 1);

    QVTLogUploader::uploadLogsFromPreviousSessions({}, current);
    EXPECT_TRUE(loggedLine("No previous log files to upload"));
}

TEST_F(QVTLogUploaderTest, AFailedEarlierSessionUploadKeepsTheLogForTheNextStart)
{
    server_.setAnswer({ { "status", 500 }, { "body", "try again" } });
    std::string earlier = writeProtectedLog(folder(), kBuiltInPassword, { "earlier exam" });
    TemporaryFolder::write(earlier + ".sessionmeta", R"({"tenantAlias":"t","assessmentUid":"u"})");
    QVTLogUploader::uploadLogsFromPreviousSessions({ earlier }, "");
    ASSERT_TRUE(server_.request(1));
    ASSERT_TRUE(waitUntil([&] { return loggedLine("S3 UPLOAD REJECTED: "); }));
    EXPECT_TRUE(fs::exists(earlier));
    EXPECT_TRUE(fs::exists(earlier + ".sessionmeta"));

    settings_.set("disableLogUploadToServer", Value(true));
    QVTLogUploader::uploadLogsFromPreviousSessions({ earlier }, "");
    EXPECT_TRUE(loggedLine("Log upload is switched off"));
    EXPECT_EQ(server_.requestCount(), 1);
}

TEST_F(QVTLogUploaderTest, TheSupportBundleFollowsTheSettings)
{
    std::string protectedLog = writeProtectedLog(folder(), kSessionPassword, { "one", "two" });
    std::string builtInLog = writeProtectedLog(folder(), kBuiltInPassword, { "start" });
    std::string readable = inFolder("readable.log");
    TemporaryFolder::write(readable, "readable text\n");
    std::string protectedText = stampedLine("one") + stampedLine("two");

    struct Case {
        const char* name;
        std::string log;
        std::optional<std::string> zipSetting;
        std::optional<std::string> passwordSetting;
        bool builtIn; // whether the vault's password is available
        std::optional<std::string> method; // how 7z shows the entry's encryption; nullopt: no bundle
        std::string archivePassword;
        std::string contents;
        std::string loggedText;
    } cases[] = {
        { "decrypted with the settings' password", protectedLog, std::nullopt, kSessionPassword, true,
            "AES-256", kSessionPassword, protectedText, "decrypted in memory (decrypted 2 record(s), 0 unreadable)" },
        { "decrypted with the built-in password", builtInLog, "aes256", "", true, "AES-256",
            kBuiltInPassword, stampedLine("start"), "AES-256 password protected zip" },
        // A plain archive never carries in clear what was protected on disk.
        { "none sends a protected log as it lies", protectedLog, "none", kSessionPassword, true, "plain", "",
            TemporaryFolder::read(protectedLog), "still protected, plain zip" },
        { "none encrypts a readable log anyway", readable, "none", kSessionPassword, true, "AES-256",
            kSessionPassword, "readable text\n", "logZipEncryption=none, but readable.log is not in protected format" },
        { "zipcrypto", readable, "zipcrypto", kSessionPassword, true, "ZipCrypto", kSessionPassword,
            "readable text\n", "Zip 2.0 password protected zip" },
        { "another password: as it sits on disk", protectedLog, std::nullopt, "another", true, "AES-256",
            "another", TemporaryFolder::read(protectedLog), "still protected" },
        { "no password at all", readable, std::nullopt, "", false, std::nullopt, "", "",
            "No log password available, cannot build an encrypted archive for readable.log" },
        { "a missing log", inFolder("missing.log"), std::nullopt, kSessionPassword, true, std::nullopt, "", "",
            "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.set("logZipEncryption", c.zipSetting ? Value(*c.zipSetting) : Value());
        settings_.set("logEncryptionPassword", c.passwordSetting ? Value(*c.passwordSetting) : Value());
        QVTLogUploader::setBuiltInLogPasswordUnavailableForTesting(!c.builtIn);
        auto bundle = QVTLogUploader::supportBundleForLogFileAtPath(c.log);
        EXPECT_TRUE(loggedLine(c.loggedText));
        ASSERT_EQ(bundle.has_value(), c.method.has_value());
        if (!bundle)
            continue;
        std::string archive = saveBundle(*bundle);
        std::string method = zipMethodOf(archive, c.archivePassword);
        if (*c.method == "plain")
            EXPECT_TRUE(method == "Store" || method == "Deflate") << method;
        else
            EXPECT_EQ(method.substr(0, c.method->size()), *c.method);
        auto [name, contents] = extractOnlyEntry(archive, c.archivePassword);
        EXPECT_EQ(name, fs::path(c.log).filename().string());
        EXPECT_EQ(contents, c.contents);
        if (*c.method != "AES-256") { // unzip reads the traditional encryption too
            auto unzipped = runSubprocess({ "unzip", "-p", "-P", c.archivePassword, archive });
            EXPECT_EQ(unzipped.exitCode, 0);
            EXPECT_EQ(unzipped.output, c.contents);
        }
    }

    // Without a bundle there is no upload.
    settings_.set("logEncryptionPassword", Value(""));
    QVTLogUploader::setBuiltInLogPasswordUnavailableForTesting(true);
    EXPECT_FALSE(upload(readable, Value("t"), Value("u")));
    EXPECT_TRUE(loggedLine("S3 UPLOAD FAILED: could not build the support bundle for readable.log"));
    EXPECT_EQ(server_.requestCount(), 0);
}

TEST_F(QVTLogUploaderTest, UploadUrlsKeepTheirSegmentsInsideUploaded)
{
    ScopedVirtualRuntime runtime(Date { 1735787045.0 }); // 03:04:05 (TZ=UTC)
    const std::string base = server_.url("/Uploaded");
    struct Case {
        const char* name;
        Value tenant;
        Value uid;
        std::string path;
    } cases[] = {
        { "both", Value("Tenant A/B"), Value("Exam 7"), "/tenant-a-b/exam-7" },
        { "empty uid", Value("acme"), Value(""), "/acme" },
        { "no tenant", Value(), Value("UID-1_x.y"), "/uid-1_x.y" },
        { "not text", Value(int64_t { 5 }), Value(true), "" },
        { "dot segments", Value(".."), Value("."), "/--/-" },
        { "dots inside stay", Value("a..b"), Value("..."), "/a..b/---" },
        { "non-ASCII", Value("Prüfung ✓"), Value("\xF0\x9D\x84\x9E"), "/pr-fung--/-" },
        { "not UTF-8", Value(std::string("a\xff" "b")), Value(), "/a-b" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QVTLogUploader::uploadURLStringForTenantAlias(c.tenant, c.uid),
            base + c.path + "/QvtClient_030405.zip");
    }

    struct NameCase {
        std::string name;
        std::string sanitized;
    } names[] = {
        { "QvtClient_030405.zip", "QvtClient_030405.zip" },
        { "", "QvtClientMac.log" },
        { "a b/c", "a-b-c" },
        { "..", "--" },
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(QVTLogUploader::sanitizedObjectName(n.name), n.sanitized);
    }

    // The dot segments go out as written, so the request stays under "/Uploaded".
    QVTLogUploader::setUploadEndpointForTesting(QVTLogUploadEndpoint { base, std::nullopt });
    std::string log = inFolder("readable.log");
    TemporaryFolder::write(log, "text\n");
    settings_.set("logEncryptionPassword", Value(kSessionPassword));
    ASSERT_TRUE(upload(log, Value(".."), Value("..")));
    EXPECT_EQ((*server_.request(1))["path"], "/Uploaded/--/--/QvtClient_030405.zip");
}

TEST_F(QVTLogUploaderTest, SessionMetaHoldsTheIdentifiersAndTheTime)
{
    ScopedVirtualRuntime runtime(Date { 1765269001.0 }); // 2025-12-09 08:30:01 UTC
    std::string log = inFolder("a b.log");
    EXPECT_EQ(QVTLogUploader::metaPathForLogFile(log), log + ".sessionmeta");

    QVTLogUploader::writeSessionMetaForLogFile(log);
    EXPECT_FALSE(fs::exists(log + ".sessionmeta")) << "no identifiers, no side file";

    settings_.set("tenantAlias", Value("acme"));
    QVTLogUploader::writeSessionMetaForLogFile(log);
    auto json = nlohmann::json::parse(TemporaryFolder::read(log + ".sessionmeta"));
    EXPECT_EQ(json, nlohmann::json({ { "tenantAlias", "acme" }, { "assessmentUid", "" },
                        { "timestamp", "2025-12-09 08:30:01 +0000" } }));
    EXPECT_TRUE(loggedLine("Session meta written for a b.log: tenant=acme uid="));
    auto meta = QVTLogUploader::sessionMetaForLogFile(log);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->at("tenantAlias"), Value("acme"));
    EXPECT_EQ(meta->at("assessmentUid"), Value(""));
    // The identifiers gone (another session's): the side file goes too.
    settings_.set("tenantAlias", Value(""));
    QVTLogUploader::writeSessionMetaForLogFile(log);
    EXPECT_FALSE(fs::exists(log + ".sessionmeta"));

    struct Case {
        const char* name;
        std::string contents;
        bool object;
    } cases[] = {
        { "a list", "[1, 2]", false },
        { "not JSON", "tenant=acme", false },
        { "empty", "", false },
        { "an object with other kinds", R"({"tenantAlias": 5, "assessmentUid": "u"})", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder::write(log + ".sessionmeta", c.contents);
        auto read = QVTLogUploader::sessionMetaForLogFile(log);
        ASSERT_EQ(read.has_value(), c.object);
        if (read)
            EXPECT_TRUE(read->at("tenantAlias").isNull());
    }
    QVTLogUploader::removeSessionMetaForLogFile(log);
    EXPECT_FALSE(fs::exists(log + ".sessionmeta"));
    EXPECT_FALSE(QVTLogUploader::sessionMetaForLogFile(log));
}

TEST_F(QVTLogUploaderTest, TheUploadedTagJoinsTheFilesOtherTags)
{
    std::string log = inFolder("tagged.log");
    TemporaryFolder::write(log, "x");
    auto set = runSubprocess({ "setfattr", "-n", "user.xdg.tags", "-v", "red,blue", log });
    ASSERT_EQ(set.exitCode, 0) << set.output;
    EXPECT_FALSE(QVTLogUploader::logFileWasAlreadyUploaded(log));
    QVTLogUploader::markLogFileAsUploaded(log);
    QVTLogUploader::markLogFileAsUploaded(log);
    EXPECT_TRUE(QVTLogUploader::logFileWasAlreadyUploaded(log));
    EXPECT_EQ(runSubprocess({ "getfattr", "--absolute-names", "--only-values", "-n", "user.xdg.tags", log }).output,
        "red,blue,org.tarnwick.logUploaded");

    // Where the file system keeps no tags the log is not marked, and says so.
    std::string other = inFolder("other.log");
    TemporaryFolder::write(other, "x");
    files::setExtendedAttributesUnsupportedForTesting(true);
    QVTLogUploader::markLogFileAsUploaded(other);
    EXPECT_FALSE(QVTLogUploader::logFileWasAlreadyUploaded(other));
    files::setExtendedAttributesUnsupportedForTesting(false);
    EXPECT_TRUE(loggedLine("Could not mark other.log as uploaded: "));
    EXPECT_FALSE(QVTLogUploader::logFileWasAlreadyUploaded(other));

    QVTLogUploader::removeUploadedLogFileAtPath(log);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(loggedLine("Removed uploaded log tagged.log"));
    QVTLogUploader::removeUploadedLogFileAtPath(log);
    EXPECT_TRUE(loggedLine("Could not remove uploaded log tagged.log: "));
}

TEST_F(QVTLogUploaderTest, PasswordsAndDescriptions)
{
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        bool builtIn; // whether the vault's password is available
        std::optional<std::string> password;
    } cases[] = {
        { "the setting", "from settings", true, "from settings" },
        { "the setting without the vault", "from settings", false, "from settings" },
        { "an empty setting", "", true, kBuiltInPassword },
        { "no setting", std::nullopt, true, kBuiltInPassword },
        { "nothing", std::nullopt, false, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.set("logEncryptionPassword", c.setting ? Value(*c.setting) : Value());
        QVTLogUploader::setBuiltInLogPasswordUnavailableForTesting(!c.builtIn);
        auto password = QVTLogUploader::logPasswordBytes();
        ASSERT_EQ(password.has_value(), c.password.has_value());
        if (password)
            EXPECT_EQ(std::string(password->begin(), password->end()), *c.password);
    }
    EXPECT_EQ(QVTLogUploader::descriptionForZipEncryption(QVTZipEncryption::None), "plain zip");
    EXPECT_EQ(QVTLogUploader::descriptionForZipEncryption(QVTZipEncryption::ZipCrypto), "Zip 2.0 password protected zip");
    EXPECT_EQ(QVTLogUploader::descriptionForZipEncryption(QVTZipEncryption::AES256), "AES-256 password protected zip");
}

TEST_F(QVTLogUploaderTest, TheEndpointIsTheBuildsWhateverTheEnvironmentSays)
{
    QVTLogUploader::setUploadEndpointForTesting(std::nullopt);
    // A candidate starts the program with variables of their choosing.
    ::setenv("LORVANE_LOG_UPLOAD_URL", "https://logs.candidate.example/Uploaded", 1);
    ::setenv("LORVANE_LOG_UPLOAD_CA", "/home/candidate/ca.pem", 1);
    auto endpoint = QVTLogUploader::uploadEndpoint();
    ::unsetenv("LORVANE_LOG_UPLOAD_URL");
    ::unsetenv("LORVANE_LOG_UPLOAD_CA");
    EXPECT_EQ(endpoint.baseURL, LORVANE_LOG_UPLOAD_URL);
    EXPECT_EQ(endpoint.baseURL.substr(0, 8), "https://");
    EXPECT_EQ(endpoint.baseURL.substr(endpoint.baseURL.size() - 9), "/Uploaded");
    EXPECT_FALSE(endpoint.caFile);
}

// Over HTTPS the endpoint's CA file decides which server is trusted.
TEST_F(QVTLogUploaderTest, AnHttpsEndpointIsTrustedThroughItsCaFile)
{
    OpensslPeer openssl;
    ASSERT_TRUE(openssl.makeSelfSigned("server", "/CN=127.0.0.1", { "subjectAltName=IP:127.0.0.1" }))
        << openssl.lastFailure();
    HttpTestServer https(openssl.path("server.pem").string(), openssl.path("server.key").string());
    std::string log = writeProtectedLog(folder(), kBuiltInPassword, { "exam" });

    QVTLogUploader::setUploadEndpointForTesting(QVTLogUploadEndpoint { https.url("/Uploaded", "https"), std::nullopt });
    EXPECT_FALSE(upload(log));
    EXPECT_TRUE(loggedLine("(domain lorvane.http code 6)"));

    QVTLogUploader::setUploadEndpointForTesting(
        QVTLogUploadEndpoint { https.url("/Uploaded", "https"), openssl.path("server.pem").string() });
    EXPECT_TRUE(upload(log));
    EXPECT_EQ(https.requestCount(), 1);
}

}
}
