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

// Every readable log of the folder becomes a protected log of two lines
// whose one record is the former text; everything else stays as it was. A
// log folder the settings name may be the user's own: only files named as
// the program names its logs are the program's.
TEST_F(LogConversionTest, ConvertsEveryReadableLogOfTheProgramButTheExcludedOne)
{
    fs::create_directories(folder());
    std::string protectedLog = writeProtectedLog(folder(), kPassword, { "already protected" });
    const std::string app = "org.tarnwick.Lorvane ";
    struct File {
        std::string name;
        std::string contents;
        bool converted;
    } files[] = {
        { app + "2025-01-02 03-04-05.log", "line one\nline two ä\n", true },
        { app + "2025-01-02 03-04-05 2.log", "notes without a trailing line feed", true },
        { app + "2025-01-02 03-04.log", "a name of the file logger's own\n", true },
        { app + "2025-01-02 03-04-06.log", "the newest log, still written\n", false }, // excluded
        { app + "2025-01-02 03-04-07.log", "", false },
        { app + "2025-01-02 03-04-08.log", std::string("not UTF-8 \xff\xfe\n"), false },
        { "notes.log", "the user's notes\n", false },
        { "old.log", "the user's old log\n", false },
        { app + "notes.log", "named like the program, not dated\n", false },
        { app + "2025-01-02 03-04-05 x.log", "no attempt number\n", false },
        { app + "2025-01-02 03-04-05 02.log", "no attempt number either\n", false },
        { "org.tarnwick.LorvaneX 2025-01-02 03-04.log", "another program's name\n", false },
        { "readme.txt", "not a log\n", false },
    };
    for (const auto& file : files) {
        TemporaryFolder::write(inFolder(file.name), file.contents);
        fs::last_write_time(inFolder(file.name), fs::file_time_type::clock::now() - std::chrono::hours(5));
    }
    std::string protectedBefore = TemporaryFolder::read(protectedLog);

    ConsoleCapture console;
    QVTProtectedFileLogger::protectReadableLogFilesInDirectory(
        folder(), inFolder(app + "2025-01-02 03-04-06.log"), bytesOf(kPassword));

    EXPECT_EQ(TemporaryFolder::read(protectedLog), protectedBefore);
    size_t converted = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        std::string path = inFolder(file.name);
        std::string now = TemporaryFolder::read(path);
        if (!file.converted) {
            EXPECT_EQ(now, file.contents);
            continue;
        }
        ++converted;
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
    EXPECT_EQ(console.lines().size(), converted);
}

TEST_F(LogConversionTest, NothingHappensWithoutAFolderOrAPassword)
{
    fs::create_directories(folder());
    const std::string log = inFolder("org.tarnwick.Lorvane 2025-01-02 03-04-05.log");
    TemporaryFolder::write(log, "readable\n");
    QVTProtectedFileLogger::protectReadableLogFilesInDirectory(folder(), "", bytesOf(""));
    QVTProtectedFileLogger::protectReadableLogFilesInDirectory("", "", bytesOf(kPassword));
    QVTProtectedFileLogger::protectReadableLogFilesInDirectory(folder_.path("missing"), "", bytesOf(kPassword));
    EXPECT_EQ(TemporaryFolder::read(log), "readable\n");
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
