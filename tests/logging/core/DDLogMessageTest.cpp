#include "logging/core/DDLogMessage.h"

#include "platform/runtime/ProcessInfo.h"
#include "platform/runtime/ScopedVirtualRuntime.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace lorvane {
namespace {

DDLogMessage messageWithFile(const char* file, int32_t options = 0)
{
    return DDLogMessage("text", 31, 4, 0, file, "-[QVTController initializeLogger]", 12, Value(), options, Date { 1 });
}

TEST(DDLogMessageTest, FileNameIsTheLastComponentWithoutItsExtension)
{
    struct Case {
        const char* name;
        const char* file;
        const char* expected;
    } kCases[] = {
        { "source file", "/src/Classes/QVTController.m", "QVTController" },
        { "no folder", "QVTController.m", "QVTController" },
        { "several dots", "/a/b.c.d", "b.c" },
        { "no extension", "/src/Makefile", "Makefile" },
        { "dot only in a folder", "/src/dir.d/file", "file" },
        { "hidden file", "/home/.profile", "" },
        { "folder path", "/src/Classes/", "" },
        { "empty", "", "" },
        { "absent", nullptr, "" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageWithFile(c.file).fileName(), c.expected);
        EXPECT_EQ(DDExtractFileNameWithoutExtension(c.file), c.expected);
    }
}

TEST(DDLogMessageTest, ExtractedFileNameRefersToTheGivenBytes)
{
    const char* path = "/src/Classes/QVTController.m";
    auto name = DDExtractFileNameWithoutExtension(path);
    EXPECT_EQ(name.data(), path + 13);
}

TEST(DDLogMessageTest, ThreadIDIsLowercaseHexadecimalWithoutPrefix)
{
    struct Case {
        uint32_t machThreadID;
        const char* expected;
    } kCases[] = {
        { 0x1a03, "1a03" },
        { 0, "0" },
        { 255, "ff" },
        { 0xffffffff, "ffffffff" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(DDLogMessage::formatThreadID(c.machThreadID), c.expected);
    }
    auto message = messageWithFile("f.c");
    EXPECT_EQ(message.machThreadID(), processinfo::currentThreadID());
    EXPECT_EQ(message.threadID(), DDLogMessage::formatThreadID(processinfo::currentThreadID()));
}

TEST(DDLogMessageTest, MethodNameIsTheFunctionAsText)
{
    EXPECT_EQ(messageWithFile("f.c").methodName(), "-[QVTController initializeLogger]");
    DDLogMessage noFunction("text", 31, 4, 0, "f.c", nullptr, 1, Value(), 0, std::nullopt);
    EXPECT_EQ(noFunction.methodName(), "");
    EXPECT_EQ(noFunction.function(), nullptr);
}

TEST(DDLogMessageTest, CopiesOwnWhatTheOptionsMarkAndBorrowTheRest)
{
    std::string file = "/src/owned/File.cpp";
    static const char* const kFunction = "borrowed()";
    struct Case {
        const char* name;
        int32_t options;
        bool ownsFile;
        bool ownsFunction;
    } kCases[] = {
        { "borrow both", 0, false, false },
        { "copy file", DDLogMessage::kOptionCopyFile, true, false },
        { "copy function", DDLogMessage::kOptionCopyFunction, false, true },
        { "copy both", DDLogMessage::kOptionCopyFile | DDLogMessage::kOptionCopyFunction, true, true },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DDLogMessage original("text", 31, 4, 0, file.c_str(), kFunction, 1, Value(), c.options, std::nullopt);
        DDLogMessage copy = original;
        DDLogMessage moved = DDLogMessage(original);
        for (const DDLogMessage* message : { &original, &copy, &moved }) {
            EXPECT_STREQ(message->file(), file.c_str());
            EXPECT_STREQ(message->function(), kFunction);
            EXPECT_EQ(message->file() == file.c_str(), !c.ownsFile);
            EXPECT_EQ(message->function() == kFunction, !c.ownsFunction);
            EXPECT_EQ(message->options(), c.options);
        }
        if (c.ownsFile)
            EXPECT_NE(copy.file(), original.file());
    }
}

TEST(DDLogMessageTest, KeepsTheGivenFieldsAndStampsTheTimeWhenNoneIsGiven)
{
    DDLogMessage given("hello", 15, 2, -3, "a.c", "f", 42, Value(int64_t { 9 }), 0, Date { 1000.25 });
    EXPECT_EQ(given.logMsg(), "hello");
    EXPECT_EQ(given.logLevel(), 15u);
    EXPECT_EQ(given.logFlag(), 2u);
    EXPECT_EQ(given.logContext(), -3);
    EXPECT_EQ(given.lineNumber(), 42);
    EXPECT_EQ(given.tag(), Value(int64_t { 9 }));
    EXPECT_EQ(given.timestamp(), Date { 1000.25 });
    EXPECT_EQ(given.queueLabel(), "");

    DDLogMessage stamped("now", 15, 2, 0, nullptr, nullptr, 0, Value(), 0, std::nullopt);
    EXPECT_GT(stamped.timestamp().secondsSince1970, 1.6e9); // a real wall-clock time
    EXPECT_TRUE(stamped.tag().isNull());
}

// The thread's name is read from the system once per thread and kept; a
// renaming through processinfo is seen by the next message.
TEST(DDLogMessageTest, CarriesItsThreadsCurrentName)
{
    std::vector<std::string> names;
    std::thread thread([&] {
        pthread_setname_np(pthread_self(), "named-by-system");
        names.push_back(DDLogMessage("a", 15, 2, 0, nullptr, nullptr, 0, Value(), 0, Date { 1 }).threadName());
        processinfo::setCurrentThreadName("renamed-thread-with-a-long-name");
        names.push_back(DDLogMessage("b", 15, 2, 0, nullptr, nullptr, 0, Value(), 0, Date { 1 }).threadName());
        char system[16] = {};
        pthread_getname_np(pthread_self(), system, sizeof system);
        names.push_back(system);
    });
    thread.join();
    EXPECT_EQ(names, (std::vector<std::string> { "named-by-system", "renamed-thread-", "renamed-thread-" }));
}

TEST(DDLogMessageTest, TakesItsTimeFromTheInstalledRuntime)
{
    ScopedVirtualRuntime runtime(Date { 1765269001.5 });
    runtime->advanceBy(std::chrono::seconds(2));
    DDLogMessage stamped("later", 15, 2, 0, nullptr, nullptr, 0, Value(), 0, std::nullopt);
    EXPECT_EQ(stamped.timestamp(), Date { 1765269003.5 });
}

}
}
