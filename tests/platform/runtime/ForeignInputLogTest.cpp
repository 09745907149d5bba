#include "platform/runtime/ForeignInputLog.h"

#include "platform/runtime/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <string>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

TEST(ForeignInputLogTest, AnExcerptIsOneBoundedLineOfTheTextsStart)
{
    struct Case {
        const char* name;
        std::string text;
        size_t length;
        std::string excerpt;
    } const kCases[] = {
        { "plain", "{\"Handler\":\"MacAddress\"}", 240, "{\"Handler\":\"MacAddress\"}" },
        { "empty", "", 240, "" },
        { "line breaks and controls", "a\nb\r\tc\x01\x7f", 240, "a\\nb\\r\\tc\\x01\\x7f" },
        { "a backslash stays readable as one", "C:\\x41", 240, "C:\\\\x41" },
        { "letters of other scripts stay", "Pr\xc3\xbc" "fung \xe6\xbc\xa2\xf0\x9f\x93\x9d", 240,
            "Pr\xc3\xbc" "fung \xe6\xbc\xa2\xf0\x9f\x93\x9d" },
        { "bytes that are no UTF-8", "a\xff\xc3(\xed\xa0\x80", 240, "a\\xff\\xc3(\\xed\\xa0\\x80" },
        { "an overlong form", "\xc0\xaf", 240, "\\xc0\\xaf" },
        { "characters that break or turn lines", "\xc2\x85|\xe2\x80\xa8|\xe2\x80\xae|\xe2\x81\xa6", 240,
            "\\u0085|\\u2028|\\u202e|\\u2066" },
        { "cut", std::string(1024 * 1024, 'x'), 240, std::string(240, 'x') + "... (1048576 bytes)" },
        { "cut before an escape that does not fit", "abcd\n", 5, "abcd... (5 bytes)" },
        { "cut before a character that does not fit", "ab\xe6\xbc\xa2", 4, "ab... (5 bytes)" },
        { "fits exactly", "abcd", 4, "abcd" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string excerpt = ForeignInputLog::excerpt(c.text, c.length);
        EXPECT_EQ(excerpt, c.excerpt);
        EXPECT_EQ(excerpt.find('\n'), std::string::npos);
    }
}

// A flood leaves a burst of lines, then one line per interval, and each
// admitted line after a gap tells how many were left out.
TEST(ForeignInputLogTest, LinesBeyondTheBudgetAreLeftOutAndCounted)
{
    VirtualRuntime runtime;
    ForeignInputLog log(&runtime, 3, 5s);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log.admit(), std::string());
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(log.admit(), std::nullopt);

    runtime.advanceBy(4900ms);
    EXPECT_EQ(log.admit(), std::nullopt);
    runtime.advanceBy(100ms);
    EXPECT_EQ(log.admit(), " [1001 lines about other programs' input left out before this one]");
    EXPECT_EQ(log.admit(), std::nullopt);
    runtime.advanceBy(5s);
    EXPECT_EQ(log.admit(), " [1 line about other programs' input left out before this one]");

    // A quiet hour fills the budget up to its burst, no further.
    runtime.advanceBy(1h);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log.admit(), std::string());
    EXPECT_EQ(log.admit(), std::nullopt);
}

// An hour of flooding, one attempt every millisecond, writes a few hundred
// lines at most.
TEST(ForeignInputLogTest, AnHourOfFloodingWritesAFewHundredLines)
{
    VirtualRuntime runtime;
    ForeignInputLog log(&runtime);
    size_t written = 0;
    for (int second = 0; second < 3600; ++second) {
        for (int i = 0; i < 1000; ++i)
            written += log.admit().has_value();
        runtime.advanceBy(1s);
    }
    EXPECT_EQ(written, ForeignInputLog::kBurstLines + 3600 / 5 - 1);
}

TEST(ForeignInputLogTest, TokenBucketTakesBurstThenOnePerInterval)
{
    VirtualRuntime runtime;
    TokenBucket bucket(&runtime, 2, 1s);
    EXPECT_TRUE(bucket.take());
    EXPECT_TRUE(bucket.take());
    EXPECT_FALSE(bucket.take());
    EXPECT_FALSE(bucket.take());
    EXPECT_EQ(bucket.takeRefusedCount(), 2u);
    EXPECT_EQ(bucket.takeRefusedCount(), 0u);
    runtime.advanceBy(2500ms);
    EXPECT_TRUE(bucket.take());
    EXPECT_TRUE(bucket.take());
    EXPECT_FALSE(bucket.take());
    runtime.advanceBy(999ms);
    EXPECT_FALSE(bucket.take());
    runtime.advanceBy(1ms);
    EXPECT_TRUE(bucket.take());
    EXPECT_FALSE(bucket.take());
    bucket.reset();
    EXPECT_EQ(bucket.takeRefusedCount(), 0u);
    EXPECT_TRUE(bucket.take());
    EXPECT_TRUE(bucket.take());
}

// Without a runtime of its own, the bucket reads the one installed at each
// call: a process-wide bucket outlives the runtimes of tests.
TEST(ForeignInputLogTest, ABucketWithoutARuntimeReadsTheInstalledOne)
{
    TokenBucket bucket(nullptr, 1, 1s);
    VirtualRuntime runtime;
    Runtime* previous = Runtime::install(&runtime);
    EXPECT_TRUE(bucket.take());
    EXPECT_FALSE(bucket.take());
    runtime.advanceBy(1s);
    EXPECT_TRUE(bucket.take());
    Runtime::install(previous);
}

}
}
