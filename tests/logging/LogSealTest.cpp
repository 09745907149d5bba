#include "logging/QVTProtectedFileLogger.h"

#include "ConsoleCapture.h"
#include "LogFolderTestSupport.h"
#include "SettingsScope.h"
#include "logging/QVTLogProtector.h"
#include "logging/core/DDLog.h"
#include "logging/core/Log.h"
#include "platform/core/DateFormat.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace lorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::string kSessionPassword = "session password";
const std::string kBuiltInPassword = "built-in password";
const std::string kEarlierPassword = "an earlier session's password";

// A log folder in a temporary folder, with the seal reset before and after.
class LogSealTest : public ::testing::Test {
protected:
    void SetUp() override { QVTProtectedFileLogger::resetSealForTesting(); }
    void TearDown() override { QVTProtectedFileLogger::resetSealForTesting(); }

    std::string folder() const { return folder_.path("logs"); }
    std::string inFolder(const std::string& name) const { return folder() + "/" + name; }
    void seal(const std::string& password) { QVTProtectedFileLogger::sealLogFolderOnce(folder(), bytesOf(password)); }

    // The archive name a seal made now takes, e.g. "QvtClient_Sealed_20250102_030405.zip".
    std::string archiveName(const std::string& suffix = "") const
    {
        return "QvtClient_Sealed_"
            + dateformat::format(Runtime::shared().wallNow(), "yyyyMMdd'_'HHmmss", dateformat::TimeZone::Local) + suffix
            + ".zip";
    }

    std::vector<std::string> namesInFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Extracts the archive with 7z under `password` into a new folder and
    // answers the extracted files by name.
    std::map<std::string, std::string> extract(const std::string& archive, const std::string& password)
    {
        std::string target = folder_.path("extracted-" + std::to_string(++extractions_));
        auto run = runSubprocess({ "7z", "x", "-p" + password, "-o" + target, archive });
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(target))
            files[entry.path().filename().string()] = TemporaryFolder::read(entry.path().string());
        return files;
    }

    ScopedVirtualRuntime runtime_ { realNow() };
    SettingsScope settings_;
    TemporaryFolder folder_ { "log-seal" };
    int extractions_ = 0;
};

// A session with a log password of its own: the start-up log (built-in
// password), a log of an earlier session (another password) and a log with a
// damaged record are packed as they sit on disk, so each still opens with its
// own password; only the session's intact log is packed decrypted. Readable
// logs and other files stay.
TEST_F(LogSealTest, EveryLogStaysRecoverableWithItsOwnPassword)
{
    std::string earlier = writeProtectedLog(folder(), kEarlierPassword, { "earlier exam" });
    std::string startUp = writeProtectedLog(folder(), kBuiltInPassword, { "starting up", "settings applied" });
    std::string session = writeProtectedLog(folder(), kSessionPassword, { "exam started", "exam ended" });
    std::string damaged = writeProtectedLog(folder(), kSessionPassword, { "kept", "damaged", "after" });
    {
        std::string text = TemporaryFolder::read(damaged);
        size_t second = text.find('\n', text.find('\n') + 1) + 5; // inside the second record
        text[second] = text[second] == 'A' ? 'B' : 'A';
        TemporaryFolder::write(damaged, text);
    }
    TemporaryFolder::write(session + ".sessionmeta", "{}");
    const std::string readable = "org.tarnwick.Lorvane 2024-12-30 10-00-00.log";
    TemporaryFolder::write(inFolder(readable), "a readable log\n");
    TemporaryFolder::write(inFolder("other.txt"), "not a log");
    // A folder the settings name may hold the user's own files, protected
    // logs among them: they are not the program's to seal.
    TemporaryFolder::write(inFolder("notes.log"), "the user's notes\n");
    fs::copy_file(session, inFolder("old.log"));
    const std::string usersOldLog = TemporaryFolder::read(inFolder("old.log"));
    std::map<std::string, std::string> onDisk;
    for (const auto& path : { earlier, startUp, session, damaged })
        onDisk[fs::path(path).filename().string()] = TemporaryFolder::read(path);

    ConsoleCapture console;
    seal(kSessionPassword);

    std::string archive = inFolder(archiveName());
    EXPECT_EQ(namesInFolder(), (std::vector<std::string> { archiveName(), "notes.log", "old.log", readable, "other.txt" }));
    EXPECT_EQ(TemporaryFolder::read(inFolder("notes.log")), "the user's notes\n");
    EXPECT_EQ(TemporaryFolder::read(inFolder("old.log")), usersOldLog);
    EXPECT_EQ(console.count("Sealed 4 log file(s) into " + archiveName()), 1u);
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    auto entries = extract(archive, kSessionPassword);
    ASSERT_EQ(entries.size(), 4u);
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        { fs::path(earlier).filename().string(), { kEarlierPassword, stampedLine("earlier exam") } },
        { fs::path(startUp).filename().string(),
            { kBuiltInPassword, stampedLine("starting up") + stampedLine("settings applied") } },
        { fs::path(damaged).filename().string(), { kSessionPassword, stampedLine("kept") + stampedLine("after") } },
    };
    for (const auto& [name, contents] : entries) {
        SCOPED_TRACE(name);
        if (name == fs::path(session).filename().string()) {
            EXPECT_EQ(contents, stampedLine("exam started") + stampedLine("exam ended"));
            continue;
        }
        ASSERT_TRUE(expected.count(name));
        EXPECT_EQ(contents, onDisk[name]) << "packed as it sits on disk";
        std::string extracted = folder_.path("entry.log");
        TemporaryFolder::write(extracted, contents);
        auto reading = readWithPython(extracted, expected.at(name).first);
        EXPECT_EQ(reading.text, expected.at(name).second);
        EXPECT_EQ(reading.unreadable, name == fs::path(damaged).filename().string() ? 1u : 0u);
    }
}

// Two seals in the same second (two instances, or the hour repeated when
// daylight saving time ends) never replace an archive.
TEST_F(LogSealTest, AnArchiveNameThatIsTakenGetsTheNextNumber)
{
    fs::create_directories(folder());
    TemporaryFolder::write(inFolder(archiveName()), "an earlier archive");
    TemporaryFolder::write(inFolder(archiveName("_2")), "another earlier archive");
    writeProtectedLog(folder(), kSessionPassword, { "exam" });

    seal(kSessionPassword);

    EXPECT_EQ(TemporaryFolder::read(inFolder(archiveName())), "an earlier archive");
    EXPECT_EQ(TemporaryFolder::read(inFolder(archiveName("_2"))), "another earlier archive");
    auto entries = extract(inFolder(archiveName("_3")), kSessionPassword);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->second, stampedLine("exam"));
}

// A seal that stopped between reserving its archive name and the rename left
// an empty archive and its full hidden temporary file; the next seal packs the
// logs again and then removes exactly those leftovers.
TEST_F(LogSealTest, ASealRemovesTheLeftoversOfAnInterruptedOne)
{
    std::string log = writeProtectedLog(folder(), kSessionPassword, { "exam" });
    const std::vector<std::string> leftovers = {
        "QvtClient_Sealed_20250101_120000.zip",
        ".QvtClient_Sealed_20250101_120000.zip.aB3xYz",
        "QvtClient_Sealed_20250101_120000_2.zip",
        ".QvtClient_Sealed_20250101_120000_12.zip.Q9w8E7",
    };
    const std::vector<std::pair<std::string, std::string>> kept = {
        { "QvtClient_Sealed_20241231_235959.zip", "a finished archive" },
        { "QvtClient_Sealed_2025010_120000.zip", "" },
        { "QvtClient_Sealed_20250101_120000_02.zip", "" },
        { "QvtClient_Sealed_20250101_120000.zip.aB3xYz", "not hidden" },
        { ".QvtClient_Sealed_20250101_120000.zip.aB3x", "too short" },
        { ".QvtClient_Sealed_20250101_120000.zip.aB3x-z", "not a temporary name" },
        { ".QvtClient_Sealed_x.zip.aB3xYz", "no date" },
        { "notes.zip", "" },
    };
    for (const auto& name : leftovers)
        TemporaryFolder::write(inFolder(name), name[0] == '.' ? "the archive of an interrupted seal" : "");
    for (const auto& [name, contents] : kept)
        TemporaryFolder::write(inFolder(name), contents);
    fs::create_directories(inFolder("sub"));
    TemporaryFolder::write(inFolder("sub/QvtClient_Sealed_20250101_120000.zip"), "");

    ConsoleCapture console;
    seal(kSessionPassword);

    EXPECT_FALSE(fs::exists(log));
    auto entries = extract(inFolder(archiveName()), kSessionPassword);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->second, stampedLine("exam"));
    for (const auto& name : leftovers) {
        EXPECT_FALSE(fs::exists(inFolder(name))) << name;
        EXPECT_EQ(console.count("Removed " + name + ", left by an interrupted seal"), 1u) << name;
    }
    for (const auto& [name, contents] : kept)
        EXPECT_EQ(TemporaryFolder::read(inFolder(name)), contents) << name;
    EXPECT_TRUE(fs::exists(inFolder("sub/QvtClient_Sealed_20250101_120000.zip")));
}

// Without logs to seal again the leftovers stay: a temporary file may hold
// the only copy of logs that are gone.
TEST_F(LogSealTest, LeftoversStayWhenNothingIsSealed)
{
    fs::create_directories(folder());
    TemporaryFolder::write(inFolder("QvtClient_Sealed_20250101_120000.zip"), "");
    TemporaryFolder::write(inFolder(".QvtClient_Sealed_20250101_120000.zip.aB3xYz"), "archive");
    seal(kSessionPassword);
    EXPECT_TRUE(fs::exists(inFolder("QvtClient_Sealed_20250101_120000.zip")));
    EXPECT_EQ(TemporaryFolder::read(inFolder(".QvtClient_Sealed_20250101_120000.zip.aB3xYz")), "archive");
}

TEST_F(LogSealTest, OnlyTheFirstCallOfARunSeals)
{
    std::string log = writeProtectedLog(folder(), kSessionPassword, { "exam" });
    seal(""); // the first call, without a password: nothing is sealed
    seal(kSessionPassword);
    EXPECT_TRUE(fs::exists(log));
    EXPECT_FALSE(fs::exists(inFolder(archiveName())));

    QVTProtectedFileLogger::resetSealForTesting();
    seal(kSessionPassword);
    seal(kSessionPassword);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(fs::exists(inFolder(archiveName())));
}

TEST_F(LogSealTest, TheSealIsAlwaysEncrypted)
{
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        QVTZipEncryption encryption;
    } cases[] = {
        { "unset", std::nullopt, QVTZipEncryption::AES256 },
        { "aes256", "aes256", QVTZipEncryption::AES256 },
        { "none", "none", QVTZipEncryption::AES256 },
        { "zipcrypto", "ZipCrypto", QVTZipEncryption::ZipCrypto },
        { "unknown", "rot13", QVTZipEncryption::AES256 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.set("logZipEncryption", c.setting ? Value(*c.setting) : Value());
        EXPECT_EQ(QVTProtectedFileLogger::sealEncryption(), c.encryption);
    }

    settings_.set("logZipEncryption", Value("zipcrypto"));
    writeProtectedLog(folder(), kSessionPassword, { "exam" });
    seal(kSessionPassword);
    EXPECT_EQ(zipMethodOf(inFolder(archiveName()), kSessionPassword), "ZipCrypto Store");
    auto wrong = runSubprocess({ "7z", "t", "-pwrong", inFolder(archiveName()) });
    EXPECT_NE(wrong.exitCode, 0);
}

// Records the run could not write are told in the archive, beside the logs,
// and also when the run could write no log at all (the disk was full from
// its start: its log file stayed empty).
TEST_F(LogSealTest, TheArchiveTellsWhatTheLogsLack)
{
    const std::string report = "The log of this run lacks 163 record(s) that could not be written\n";
    struct Case {
        const char* name;
        bool withLog;
    } cases[] = { { "beside a log", true }, { "without any log", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::create_directories(folder());
        const std::string empty = "org.tarnwick.Lorvane 2025-01-02 03-04-05.log";
        TemporaryFolder::write(inFolder(empty), "");
        std::string log = c.withLog ? writeProtectedLog(folder(), kSessionPassword, { "exam" }) : "";
        QVTProtectedFileLogger::resetSealForTesting();
        QVTProtectedFileLogger::sealLogFolderOnce(folder(), bytesOf(kSessionPassword), {}, report);

        std::map<std::string, std::string> expected = { { QVTProtectedFileLogger::kLossReportEntryName, report } };
        if (c.withLog)
            expected[fs::path(log).filename().string()] = stampedLine("exam");
        EXPECT_EQ(extract(inFolder(archiveName()), kSessionPassword), expected);
        EXPECT_EQ(namesInFolder(), (std::vector<std::string> { archiveName(), empty }));
    }
}

// An archive that cannot be written whole (a full disk) deletes no log.
TEST_F(LogSealTest, AnArchiveThatCannotBeWrittenKeepsEveryLog)
{
    std::string log = writeProtectedLog(folder(), kSessionPassword, { "exam" });
    const std::string before = TemporaryFolder::read(log);
    ConsoleCapture console;
    {
        FileSizeLimit fullDisk(64);
        seal(kSessionPassword);
    }
    EXPECT_EQ(console.count("Could not write the sealed log archive; keeping the original logs"), 1u);
    EXPECT_EQ(TemporaryFolder::read(log), before);
    EXPECT_EQ(namesInFolder(), std::vector<std::string> { fs::path(log).filename().string() });
}

TEST_F(LogSealTest, NothingToSealLeavesTheFolderAlone)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> prepare;
        std::vector<std::string> left;
    } cases[] = {
        { "no folder", [](const std::string&) {}, {} },
        { "readable logs only",
            [](const std::string& folder) {
                fs::create_directories(folder);
                TemporaryFolder::write(folder + "/org.tarnwick.Lorvane 2025-01-02 03-04-05.log", "readable\n");
            },
            { "org.tarnwick.Lorvane 2025-01-02 03-04-05.log" } },
        { "a protected log without records",
            [](const std::string& folder) {
                fs::create_directories(folder);
                TemporaryFolder::write(folder + "/org.tarnwick.Lorvane 2025-01-02 03-04-05.log",
                    *QVTLogProtector::headerLineForSalt(Data(16, 7)) + "\n");
            },
            { "org.tarnwick.Lorvane 2025-01-02 03-04-05.log" } },
        { "a protected log the program did not name",
            [](const std::string& folder) {
                std::string log = writeProtectedLog(folder, kSessionPassword, { "the user's" });
                fs::rename(log, folder + "/old.log");
            },
            { "old.log" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        c.prepare(folder());
        QVTProtectedFileLogger::resetSealForTesting();
        seal(kSessionPassword);
        if (fs::exists(folder()))
            EXPECT_EQ(namesInFolder(), c.left);
    }
}

// The quit seals right after taking the session logger off: every message
// logged before is in the archive, and no message written later lands in a
// file the seal deleted.
TEST_F(LogSealTest, TheLoggerIsDrainedBeforeTheSeal)
{
    DDLog::resetForTesting();
    auto manager = std::make_shared<QVTLogFileManager>(folder());
    auto logger = QVTProtectedFileLogger::create(manager, bytesOf(kSessionPassword));
    logger->setLogFormatter(nullptr);
    DDLog::addLogger(logger);
    for (int i = 0; i < 200; ++i)
        DDLogInfo("message %d", i);

    QVTProtectedFileLogger::removeFromDDLogAndWait(logger);
    seal(kSessionPassword);
    DDLogInfo("after the seal");
    DDLog::flushLog();
    logger->loggerQueue()->sync([] {});

    EXPECT_EQ(namesInFolder(), std::vector<std::string> { archiveName() });
    auto entries = extract(inFolder(archiveName()), kSessionPassword);
    ASSERT_EQ(entries.size(), 1u);
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += "message " + std::to_string(i) + "\n";
    EXPECT_EQ(entries.begin()->second, expected);
    DDLog::resetForTesting();
}

}
}
