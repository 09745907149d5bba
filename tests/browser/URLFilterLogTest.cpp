#include "browser/QVTURLFilter.h"
#include "logging/core/DDLog.h"

#include "../logging/core/TestLoggers.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing_support::RecordingLogger;

// Bad input gets a clear verdict and a log line that says what happened.
class URLFilterLogTest : public testing_support::LoggingTest {
protected:
    void SetUp() override
    {
        LoggingTest::SetUp();
        QVTURLFilter::resetForTesting();
        DDLog::addLogger(logger);
    }
    void TearDown() override
    {
        QVTURLFilter::resetForTesting();
        LoggingTest::TearDown();
    }

    std::vector<std::string> logged()
    {
        DDLog::flushLog();
        return logger->texts();
    }

    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
};

bool contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

Value::Dictionary settingsWithRules(Value::Array rules)
{
    return { { "org_tarnwick_QVT_URLFilterEnable", true }, { "org_tarnwick_QVT_URLFilterRules", std::move(rules) } };
}

Value rule(const char* expression, bool regex, int64_t action)
{
    return Value::Dictionary { { "active", true }, { "expression", expression }, { "regex", regex }, { "action", action } };
}

TEST_F(URLFilterLogTest, RuleThatIsNoURL)
{
    QVTURLFilter::setSettingsForTesting(settingsWithRules({ rule("exam test.com", false, 1) }));
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    EXPECT_EQ(filter.testURLAllowed(*URL::parse("https://exam.test/")), URLFilterVerdict::NoRuleMatched);
    EXPECT_TRUE(contains(logged(), "the expression \"exam test.com\" is not a URL; it matches no URL"));
}

TEST_F(URLFilterLogTest, RuleThatDoesNotCompile)
{
    QVTURLFilter::setSettingsForTesting(settingsWithRules({ rule("(exam", true, 1) }));
    EXPECT_TRUE(filter.updateFilterRules().has_value());
    EXPECT_TRUE(contains(logged(), "rule 0 \"(exam\" does not compile"));
}

TEST_F(URLFilterLogTest, RuleThatCannotBeDecided)
{
    QVTURLFilter::setSettingsForTesting(settingsWithRules({ rule("(a+)+b", true, 0) }));
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    EXPECT_EQ(filter.testURLAllowed(*URL::parse("https://exam.test/" + std::string(64, 'a'))), URLFilterVerdict::Block);
    EXPECT_TRUE(contains(logged(), "the rule \"(a+)+b\" could not be decided for a URL of 82 characters"));
}

TEST_F(URLFilterLogTest, OverlongURL)
{
    std::string text = "https://exam.test/" + std::string(QVTURLFilter::kMaxMatchedURLLength, 'a');
    EXPECT_EQ(filter.testURLAllowed(*URL::parse(text)), URLFilterVerdict::Block);
    EXPECT_TRUE(contains(logged(), "refused a URL of " + std::to_string(text.size()) + " characters (https://exam.test)"));
}

TEST_F(URLFilterLogTest, EmptyAndUnparseableStartURL)
{
    for (const char* startURL : { "", "exam test.com" }) {
        SCOPED_TRACE(startURL);
        auto settings = settingsWithRules({});
        settings["org_tarnwick_QVT_startURL"] = startURL;
        QVTURLFilter::setSettingsForTesting(settings);
        ASSERT_FALSE(filter.updateFilterRules().has_value());
        EXPECT_TRUE(filter.permittedList()->empty());
    }
    auto lines = logged();
    EXPECT_TRUE(contains(lines, "no start URL; no rule added for it"));
    EXPECT_TRUE(contains(lines, "the start URL is not a URL; no rule added for it"));
}

}
}
