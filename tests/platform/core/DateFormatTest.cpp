#include "platform/core/DateFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace lorvane {
namespace {

using dateformat::TimeZone;

// 2025-01-02 03:04:05.678 UTC
constexpr Date kSample { 1735787045.678 };

// Runs the test body in a fixed local zone, two hours ahead of UTC in winter.
class DateFormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* zone = std::getenv("TZ"))
            savedZone_ = zone;
        ::setenv("TZ", "EET-2EEST,M3.5.0/3,M10.5.0/4", 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (savedZone_)
            ::setenv("TZ", savedZone_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> savedZone_;
};

TEST_F(DateFormatTest, FormatsEachPatternOfTheProgram)
{
    struct Case {
        const char* pattern;
        TimeZone zone;
        const char* expected;
    } kCases[] = {
        { "yyyy'-'MM'-'dd' 'HH'-'mm", TimeZone::UTC, "2025-01-02 03-04" },
        { "yyyy'-'MM'-'dd' 'HH'-'mm'-'ss", TimeZone::Local, "2025-01-02 05-04-05" },
        { "yyyy/MM/dd HH:mm:ss:SSS", TimeZone::Local, "2025/01/02 05:04:05:678" },
        { "yyyyMMdd_HHmmss", TimeZone::UTC, "20250102_030405" },
        { "HHmmss", TimeZone::Local, "050405" },
        { "'It''s' yyyy", TimeZone::UTC, "It's 2025" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(dateformat::format(kSample, c.pattern, c.zone), c.expected);
    }
}

TEST_F(DateFormatTest, MillisecondsAreTruncatedAndDatesBefore1970Work)
{
    EXPECT_EQ(dateformat::format(Date { 0.9999 }, "ss:SSS", TimeZone::UTC), "00:999");
    EXPECT_EQ(dateformat::format(Date { -0.5 }, "yyyy-MM-dd HH:mm:ss:SSS", TimeZone::UTC), "1969-12-31 23:59:59:500");
}

TEST_F(DateFormatTest, ParsesWhatItFormats)
{
    for (TimeZone zone : { TimeZone::UTC, TimeZone::Local }) {
        for (const char* pattern : { "yyyy'-'MM'-'dd' 'HH'-'mm'-'ss", "yyyyMMdd_HHmmss" }) {
            SCOPED_TRACE(pattern);
            auto parsed = dateformat::parse(dateformat::format(kSample, pattern, zone), pattern, zone);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->secondsSince1970, 1735787045.0);
        }
    }
    // Summer time: 2025-07-01 12:00 local is 09:00 UTC.
    EXPECT_EQ(dateformat::parse("2025-07-01 12-00", "yyyy-MM-dd HH-mm", TimeZone::Local)->secondsSince1970, 1751360400.0);
}

TEST_F(DateFormatTest, ParsingIsStrict)
{
    const char* pattern = "yyyy'-'MM'-'dd' 'HH'-'mm";
    struct Case {
        const char* text;
        bool valid;
    } kCases[] = {
        { "2025-01-02 03-04", true },
        { "2024-02-29 23-59", true },
        { "2025-02-29 00-00", false }, // no such day
        { "2025-13-01 00-00", false },
        { "2025-00-01 00-00", false },
        { "2025-01-00 00-00", false },
        { "2025-01-02 24-00", false },
        { "2025-01-02 03-60", false },
        { "2025-1-02 03-04", false }, // too few digits
        { "2025-01-02 03-045", false }, // trailing text
        { "2025-01-02 03:04", false }, // wrong literal
        { "2025-01-02 03-0", false },
        { "+025-01-02 03-04", false },
        { "", false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dateformat::parse(c.text, pattern, TimeZone::UTC).has_value(), c.valid);
    }
}

}
}
