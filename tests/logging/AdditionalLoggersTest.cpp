// The loggers and formatters the framework offers beside the file loggers:
// terminal, system log, context filters, dispatch-queue labels, chains.

#include "logging/DDASLLogger.h"
#include "logging/DDContextBlacklistFilterLogFormatter.h"
#include "logging/DDContextWhitelistFilterLogFormatter.h"
#include "logging/DDDispatchQueueLogFormatter.h"
#include "logging/DDMultiFormatter.h"
#include "logging/DDTTYLogger.h"

#include "FileLoggerTestSupport.h"
#include "platform/core/SystemLog.h"
#include "platform/runtime/ProcessInfo.h"
#include "platform/runtime/ThreadQueue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <pthread.h>
#include <regex>
#include <thread>

namespace lorvane {
namespace {

using testing::kStamp;

const uint64_t kError = MyGlobals::kLogFlagError;
const uint64_t kWarning = MyGlobals::kLogFlagWarning;
const uint64_t kInfo = MyGlobals::kLogFlagInfo;
const uint64_t kDebug = MyGlobals::kLogFlagDebug;
const uint64_t kVerbose = MyGlobals::kLogFlagVerbose;

DDLogMessage message(const std::string& text, uint64_t flag = kInfo, int32_t context = 0, Value tag = Value(),
    const char* file = __FILE__)
{
    return DDLogMessage(text, 31, flag, context, file, "test", 1, std::move(tag), 0, kStamp);
}

CLIColor rgb(int red, int green, int blue)
{
    return CLIColor::colorWithCalibratedRed(red / 255.0, green / 255.0, blue / 255.0, 1.0);
}

// A formatter made of a function, for chains and loggers.
class FunctionFormatter : public DDLogFormatter {
public:
    explicit FunctionFormatter(std::function<std::optional<std::string>(const DDLogMessage&)> format)
        : format_(std::move(format))
    {
    }
    std::optional<std::string> formatLogMessage(const DDLogMessage& message) override { return format_(message); }

private:
    std::function<std::optional<std::string>(const DDLogMessage&)> format_;
};

// ---------------------------------------------------------------------------
// Terminal logger

TEST(DDTTYLoggerTest, ColorSupportFollowsTheEnvironment)
{
    struct Case {
        std::optional<std::string_view> xcodeColors;
        std::optional<std::string_view> term;
        DDTTYColorSupport support;
    } cases[] = {
        { std::nullopt, std::nullopt, DDTTYColorSupport::None },
        { std::nullopt, "xterm", DDTTYColorSupport::None },
        { std::nullopt, "vt100-256", DDTTYColorSupport::None },
        { std::nullopt, "xterm-color", DDTTYColorSupport::Table16 },
        { std::nullopt, "XTERM-COLOR", DDTTYColorSupport::Table16 },
        { std::nullopt, "xterm-256color", DDTTYColorSupport::Table256 },
        { "NO", "screen-256Color", DDTTYColorSupport::Table256 },
        { "YES", "xterm", DDTTYColorSupport::Rgb },
        { "YES", std::nullopt, DDTTYColorSupport::Rgb },
        { "yes", std::nullopt, DDTTYColorSupport::None },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xcodeColors.value_or("-")) + " " + std::string(c.term.value_or("-")));
        EXPECT_EQ(DDTTYLogger::colorSupportForEnvironment(c.xcodeColors, c.term), c.support);
    }
}

TEST(DDTTYLoggerTest, ProfilesChooseTheNearestTableColor)
{
    const std::string e = "\033[";
    struct Case {
        const char* name;
        DDTTYColorSupport support;
        std::optional<CLIColor> foreground;
        std::optional<CLIColor> background;
        std::string foregroundSequence;
        std::string backgroundSequence;
        std::string reset;
    } cases[] = {
        { "16: the default error red", DDTTYColorSupport::Table16, rgb(214, 57, 30), std::nullopt, e + "31m", "", e + "0m" },
        { "16: the default warning orange", DDTTYColorSupport::Table16, rgb(204, 121, 32), std::nullopt, e + "33m", "",
            e + "0m" },
        { "16: black on white", DDTTYColorSupport::Table16, rgb(0, 0, 0), rgb(255, 255, 255), e + "30m", e + "1;47m",
            e + "0m" },
        { "16: bright green", DDTTYColorSupport::Table16, rgb(40, 240, 30), std::nullopt, e + "1;32m", "", e + "0m" },
        { "256: black", DDTTYColorSupport::Table256, rgb(0, 0, 0), std::nullopt, e + "38;5;16m", "", e + "0m" },
        { "256: red", DDTTYColorSupport::Table256, rgb(255, 0, 0), rgb(0, 0, 255), e + "38;5;196m", e + "48;5;21m",
            e + "0m" },
        { "256: grey", DDTTYColorSupport::Table256, rgb(128, 128, 128), std::nullopt, e + "38;5;244m", "", e + "0m" },
        { "RGB", DDTTYColorSupport::Rgb, rgb(214, 57, 30), rgb(1, 2, 3), e + "fg214,57,30;", e + "bg1,2,3;", e + ";" },
        { "no colours shown", DDTTYColorSupport::None, rgb(214, 57, 30), std::nullopt, "", "", "" },
        { "no colours given", DDTTYColorSupport::Table16, std::nullopt, std::nullopt, "", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DDTTYLoggerColorProfile profile(c.foreground, c.background, kError, 5, c.support);
        EXPECT_EQ(profile.foregroundSequence(), c.foregroundSequence);
        EXPECT_EQ(profile.backgroundSequence(), c.backgroundSequence);
        EXPECT_EQ(profile.resetSequence(), c.reset);
    }
    DDTTYLoggerColorProfile profile(rgb(214, 57, 30), std::nullopt, kError, DDTTYLoggerColorProfile::kAnyContext,
        DDTTYColorSupport::Table16);
    EXPECT_TRUE(std::regex_match(profile.description(),
        std::regex("<DDTTYLoggerColorProfile: 0x[0-9a-f]+ mask:1 ctxt:2147483647 fg:214,57,30 bg:0,0,0 "
                   "fgCode:31m bgCode:\\(null\\)>")))
        << profile.description();
}

// A terminal logger whose lines the test keeps.
class TTYOutput {
public:
    explicit TTYOutput(DDTTYColorSupport support)
        : logger(DDTTYLogger::createForTesting(support, [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        }))
    {
    }
    // The line the logger writes for the message ("" when it writes none).
    std::string lineFor(const DDLogMessage& message)
    {
        logger->loggerQueue()->sync([&] { logger->logMessage(message); });
        std::lock_guard lock(mutex_);
        std::string line = lines_.empty() ? "" : lines_.back();
        lines_.clear();
        return line;
    }
    // Waits for colour changes made from outside the logger queue.
    void settle() { (void)logger->colorsEnabled(); }

    std::shared_ptr<DDTTYLogger> logger;

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(DDTTYLoggerTest, WritesOneLinePerMessage)
{
    TTYOutput tty(DDTTYColorSupport::Table16);
    auto msg = message("exam started");
    std::string expected = "2025-01-02 03:04:05:678 " + processinfo::processName() + "["
        + std::to_string(processinfo::processID()) + ":" + msg.threadID() + "] exam started\n";
    EXPECT_EQ(tty.lineFor(msg), expected);
    EXPECT_FALSE(tty.logger->colorsEnabled());
    EXPECT_EQ(tty.lineFor(message("ends in a line feed\n")).substr(expected.size() - 13), "ends in a line feed\n");

    struct Case {
        const char* name;
        bool appendNewline;
        std::optional<std::string> formatted;
        std::string line;
    } cases[] = {
        { "a formatter's line", true, "formatted", "formatted\n" },
        { "kept as it ends", false, "formatted", "formatted" },
        { "dropped", true, std::nullopt, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tty.logger->setAutomaticallyAppendNewlineForCustomFormatters(c.appendNewline);
        tty.logger->setLogFormatter(std::make_shared<FunctionFormatter>([&](const DDLogMessage&) { return c.formatted; }));
        tty.settle();
        EXPECT_EQ(tty.lineFor(message("text")), c.line);
    }
}

TEST(DDTTYLoggerTest, ColoursGoByTagThenContextThenAnyContext)
{
    TTYOutput tty(DDTTYColorSupport::Table16);
    tty.logger->setLogFormatter(std::make_shared<FunctionFormatter>([](const DDLogMessage& m) { return m.logMsg(); }));
    tty.logger->setColorsEnabled(true); // loads the defaults: error red, warning orange
    tty.logger->setForegroundColor(rgb(73, 46, 225), std::nullopt, kError, 5);
    tty.logger->setForegroundColorForTag(rgb(37, 188, 36), std::nullopt, Value("network"));
    tty.settle();
    EXPECT_TRUE(tty.logger->colorsEnabled());

    struct Case {
        const char* name;
        DDLogMessage message;
        std::string line;
    } cases[] = {
        { "error in context 5: its own colour", message("e5", kError, 5), "\033[34me5\033[0m\n" },
        { "error in context 6: the any-context colour", message("e6", kError, 6), "\033[31me6\033[0m\n" },
        { "warning", message("w", kWarning), "\033[33mw\033[0m\n" },
        { "info: no profile", message("i", kInfo), "i\n" },
        { "the tag wins", message("t", kError, 5, Value("network")), "\033[32mt\033[0m\n" },
        { "another tag", message("t", kInfo, 0, Value("disk")), "t\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tty.lineFor(c.message), c.line);
    }

    // Set again for the same flag and context: replaced in place.
    tty.logger->setForegroundColor(rgb(203, 204, 205), std::nullopt, kError);
    tty.settle();
    EXPECT_EQ(tty.lineFor(message("e6", kError, 6)), "\033[37me6\033[0m\n");
    EXPECT_EQ(tty.lineFor(message("e5", kError, 5)), "\033[34me5\033[0m\n");

    tty.logger->clearColorsForFlag(kError);
    tty.logger->clearColorsForTag(Value("network"));
    tty.settle();
    EXPECT_EQ(tty.lineFor(message("e6", kError, 6)), "e6\n");
    EXPECT_EQ(tty.lineFor(message("t", kError, 5, Value("network"))), "\033[34mt\033[0m\n");
    tty.logger->clearColorsForFlag(kError, 5);
    tty.settle();
    EXPECT_EQ(tty.lineFor(message("e5", kError, 5)), "e5\n");
    EXPECT_EQ(tty.lineFor(message("w", kWarning)), "\033[33mw\033[0m\n");

    tty.logger->clearAllColors();
    tty.logger->setColorsEnabled(false);
    tty.settle();
    EXPECT_EQ(tty.lineFor(message("w", kWarning)), "w\n");
}

TEST(DDTTYLoggerTest, ATerminalWithoutColoursGetsNoEscapes)
{
    TTYOutput tty(DDTTYColorSupport::None);
    tty.logger->setLogFormatter(std::make_shared<FunctionFormatter>([](const DDLogMessage& m) { return m.logMsg(); }));
    tty.logger->setColorsEnabled(true);
    tty.settle();
    EXPECT_EQ(tty.lineFor(message("e", kError)), "e\n");
}

// ---------------------------------------------------------------------------
// System log

TEST(DDASLLoggerTest, SendsEachFlagWithItsPriority)
{
    std::mutex mutex;
    std::vector<std::pair<systemlog::Priority, std::string>> sent;
    systemlog::setCaptureForTesting([&](systemlog::Priority priority, const std::string& text) {
        std::lock_guard lock(mutex);
        sent.emplace_back(priority, text);
    });
    auto logger = DDASLLogger::sharedInstance();
    EXPECT_EQ(logger, DDASLLogger::sharedInstance());
    EXPECT_EQ(logger->loggerName(), "org.tarnwick.aslLogger");
    struct Case {
        const char* name;
        DDLogMessage message;
        std::optional<systemlog::Priority> priority;
    } cases[] = {
        { "error", message("e", kError), systemlog::Priority::Critical },
        { "warning", message("w", kWarning), systemlog::Priority::Error },
        { "info", message("i", kInfo), systemlog::Priority::Warning },
        { "debug", message("d", kDebug), systemlog::Priority::Notice },
        { "verbose", message("v", kVerbose), systemlog::Priority::Notice },
        { "taken from the system log", message("c", kError, 0, Value(), "/src/DDASLLogCapture.m"), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        logger->loggerQueue()->sync([&] { logger->logMessage(c.message); });
        if (!c.priority) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, *c.priority);
        EXPECT_EQ(sent[0].second, c.message.logMsg());
    }
    systemlog::setCaptureForTesting({});
}

// ---------------------------------------------------------------------------
// Formatters

TEST(ContextFilterTest, WhitelistPassesAndBlacklistDropsItsContexts)
{
    DDContextWhitelistFilterLogFormatter whitelist;
    DDContextBlacklistFilterLogFormatter blacklist;
    for (int32_t context : { 5, 1, 5 }) {
        whitelist.addToWhitelist(context);
        blacklist.addToBlacklist(context);
    }
    whitelist.addToWhitelist(9);
    whitelist.removeFromWhitelist(9);
    EXPECT_EQ(whitelist.whitelist(), (std::vector<int32_t> { 1, 5 }));
    EXPECT_EQ(blacklist.blacklist(), (std::vector<int32_t> { 1, 5 }));
    for (int32_t context : { 0, 1, 5, 6, -1 }) {
        SCOPED_TRACE(context);
        bool listed = context == 1 || context == 5;
        EXPECT_EQ(whitelist.isOnWhitelist(context), listed);
        EXPECT_EQ(blacklist.isOnBlacklist(context), listed);
        auto msg = message("text", kInfo, context);
        EXPECT_EQ(whitelist.formatLogMessage(msg), listed ? std::optional<std::string>("text") : std::nullopt);
        EXPECT_EQ(blacklist.formatLogMessage(msg), listed ? std::nullopt : std::optional<std::string>("text"));
    }
}

// Makes a message on a thread of its own, on a queue with `queueLabel` (when
// not empty) or on a thread named `threadName`.
DDLogMessage messageFrom(const std::string& queueLabel, const std::string& threadName)
{
    std::optional<DDLogMessage> made;
    if (!queueLabel.empty()) {
        ThreadQueue::create(queueLabel)->sync([&] { made = message("text"); });
    } else {
        std::thread thread([&] {
            pthread_setname_np(pthread_self(), threadName.c_str());
            made = message("text");
        });
        thread.join();
    }
    return *made;
}

TEST(DDDispatchQueueLogFormatterTest, LabelsNameTheQueueOrTheThread)
{
    struct Case {
        const char* name;
        std::string queueLabel;
        std::string threadName;
        uint64_t minimum;
        uint64_t maximum;
        std::string label; // "<id>": the thread id in hexadecimal
    } cases[] = {
        { "a queue's label", "org.tarnwick.guard", "", 0, 0, "org.tarnwick.guard" },
        { "cut to the maximum", "org.tarnwick.guard", "", 0, 10, "org.tarnwi" },
        { "the main thread's replacement, padded", "com.apple.main-thread", "", 6, 0, "main  " },
        { "a global queue: its thread's name", "com.apple.root.default-priority", "", 0, 0, "com.apple.root." },
        { "no queue: the thread's name", "", "worker-7", 0, 0, "worker-7" },
        { "a replaced thread name", "", "replace-me", 0, 0, "w" },
        { "no queue, no thread name: the thread id", "", "", 0, 0, "<id>" },
        { "a long label under a minimum stays", "org.tarnwick.guard", "", 6, 0, "org.tarnwick.guard" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DDDispatchQueueLogFormatter formatter;
        formatter.setReplacementString("w", "replace-me");
        formatter.setMinQueueLength(c.minimum);
        formatter.setMaxQueueLength(c.maximum);
        DDLogMessage msg = messageFrom(c.queueLabel, c.threadName);
        std::string label = c.label == "<id>" ? msg.threadID() : c.label;
        EXPECT_EQ(formatter.queueThreadLabelForLogMessage(msg), label);
        EXPECT_EQ(formatter.formatLogMessage(msg), "2025-01-02 03:04:05:678 [" + label + "] text");
    }

    DDDispatchQueueLogFormatter formatter;
    EXPECT_EQ(formatter.replacementStringForQueueLabel("com.apple.main-thread"), "main");
    formatter.setReplacementString(std::nullopt, "com.apple.main-thread");
    EXPECT_EQ(formatter.replacementStringForQueueLabel("com.apple.main-thread"), std::nullopt);
    EXPECT_EQ(formatter.stringFromDate(kStamp), "2025-01-02 03:04:05:678");
}

TEST(DDMultiFormatterTest, ChainsFormattersInOrder)
{
    auto upper = std::make_shared<FunctionFormatter>([](const DDLogMessage& m) {
        std::string text = m.logMsg();
        for (auto& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return std::optional(text);
    });
    // Reads the copy's other fields, which the chain keeps.
    auto context = std::make_shared<FunctionFormatter>(
        [](const DDLogMessage& m) { return std::optional("[" + std::to_string(m.logContext()) + "] " + m.logMsg()); });
    auto drop = std::make_shared<FunctionFormatter>([](const DDLogMessage&) { return std::nullopt; });
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<DDLogFormatter>> chain;
        std::optional<std::string> line;
    } cases[] = {
        { "no formatter", {}, "exam started" },
        { "one", { upper }, "EXAM STARTED" },
        { "in order", { context, upper }, "[7] EXAM STARTED" },
        { "the other order", { upper, context }, "[7] EXAM STARTED" },
        { "the same twice", { context, context }, "[7] [7] exam started" },
        { "a dropping formatter ends the chain", { upper, drop, context }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DDMultiFormatter multi;
        for (const auto& formatter : c.chain)
            multi.addFormatter(formatter);
        EXPECT_EQ(multi.formatters(), c.chain);
        EXPECT_EQ(multi.formatLogMessage(message("exam started", kInfo, 7)), c.line);
    }

    DDMultiFormatter multi;
    multi.addFormatter(upper);
    multi.addFormatter(context);
    multi.addFormatter(upper);
    EXPECT_TRUE(multi.isFormattingWithFormatter(context));
    EXPECT_FALSE(multi.isFormattingWithFormatter(drop));
    multi.removeFormatter(upper);
    EXPECT_EQ(multi.formatters(), std::vector<std::shared_ptr<DDLogFormatter>> { context });
    multi.removeAllFormatters();
    EXPECT_TRUE(multi.formatters().empty());
}

}
}
