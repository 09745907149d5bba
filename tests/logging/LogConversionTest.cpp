#include "logging/QVTProtectedFileLogger.h"

#include "ConsoleCapture.h"
#include "LogFolderTestSupport.h"
#include "logging/QVTLogProtector.h"
#include "platform/runtime/ScopedVirtualRuntime.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::string kPassword = "session password";

class LogConversionTest : public ::testing::Test {
protected:
    std::string folder() const { return folder_.path("logs"); }
    std::string inFolder(const std::string& name) const { return folder() + "/" + name; }

    ScopedVirtualRuntime runtime_ { realNow() };
    TemporaryFolder folder_ { "log-conversion" };
};

// Every readable ".log" of the folder becomes a protected log of two lines
// whose one record is the former text; everything else stays as it was.
TEST_F(LogConversionTest, ConvertsEveryReadableLogButTheExcludedOne)
{
    fs::create_directories(folder());
    std::string protectedLog = writeProtectedLog(folder(), kPassword, { "already protected" });
    struct File {
        std::string name;
        std::string contents;
        bool converted;
    } files[] = {
        { "org.tarnwick.Lorvane 2025-01-02 03-04-05.log", "line one\nline two ä\n", true },
        { "notes.log", "notes without a trailing line feed", true },
        { "current.log", "the newest log, still written\n", false }, // excluded
        { "empty.log", "", false },
        { "binary.log", std::string("not UTF-8 \xff\xfe\n"), false },
        { "readme.txt", "not a log\n", false },
    };
    for (const auto& file : files) {
        TemporaryFolder::write(inFolder(file.name), file.contents);
        fs::last_write_time(inFolder(file.name), fs::file_time_type::clock::now() - std::chrono::hours(5));
    }
    std::string protectedBefore = TemporaryFolder::read(protectedLog);

    ConsoleCapture console;
    QVTProtectedFileLogger::protectReadableLogFilesInDirectory(folder(), inFolder("current.log"), bytesOf(kPassword));

    EXPECT_EQ(TemporaryFolder::read(protectedLog), protectedBefore);
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        std::string path = inFolder(file.name);
        std::string now = TemporaryFolder::read(path);
        if (!file.converted) {
            EXPECT_EQ(now, file.contents);
            continue;
        }
        EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 2) << "a header and one record";
        EXPECT_TRUE(QVTLogProtector::isProtectedLogFileAtPath(path));
        auto reading = readWithPython(path, kPassword);
        EXPECT_EQ(reading.text, file.contents);
        EXPECT_EQ(reading.unreadable, 0u);
        // The file keeps its age, so the converted log never passes for the newest.
        auto age = fs::file_time_type::clock::now() - fs::last_write_time(path);
        EXPECT_GT(age, std::chrono::hours(4));
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(console.count("Converted the readable log " + file.name + " to protected format"), 1u);
    }
    EXPECT_EQ(console.lines().size(), 2u);
}

TEST_F(LogConversionTest, NothingHappensWithoutAFolderOrAPassword)
{
    fs::create_directories(folder());
    TemporaryFolder::write(inFolder("notes.log"), "readable\n");
    QVTProtectedFileLogger::protectReadableLogFilesInDirectory(folder(), "", bytesOf(""));
    QVTProtectedFileLogger::protectReadableLogFilesInDirectory("", "", bytesOf(kPassword));
    QVTProtectedFileLogger::protectReadableLogFilesInDirectory(folder_.path("missing"), "", bytesOf(kPassword));
    EXPECT_EQ(TemporaryFolder::read(inFolder("notes.log")), "readable\n");
}

TEST_F(LogConversionTest, TheLoggerAnswersWhetherItIsKeyedWithAPassword)
{
    auto manager = std::make_shared<QVTLogFileManager>(folder());
    auto builtIn = QVTProtectedFileLogger::create(manager, bytesOf("built-in"));
    auto unarmed = [&] {
        ConsoleCapture console;
        return QVTProtectedFileLogger::create(manager, bytesOf(""));
    }();
    struct Case {
        const char* name;
        const QVTProtectedFileLogger& logger;
        std::string password;
        bool keyed;
    } cases[] = {
        { "its own password", *builtIn, "built-in", true },
        { "the settings' password", *builtIn, "from the settings", false },
        { "a password that differs in one letter", *builtIn, "built-In", false },
        { "no password", *builtIn, "", false },
        { "an unarmed logger", *unarmed, "", false },
        { "an unarmed logger and a password", *unarmed, "built-in", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.logger.isKeyedWithPasswordBytes(bytesOf(c.password)), c.keyed);
    }
}

}
}
