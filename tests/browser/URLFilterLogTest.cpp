#include "browser/QVTURLFilter.h"

#include "URLFilterStoreTest.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// Bad input gets a clear verdict and a log line that says what happened.
using URLFilterLogTest = testing_support::URLFilterStoreTest;

bool contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

Value::Dictionary settingsWithRules(Value::Array rules)
{
    return {
        { "org_tarnwick_QVT_URLFilterEnable", true },
        { "org_tarnwick_QVT_URLFilterRules", std::move(rules) },
        { "org_tarnwick_QVT_startURL", "" },
    };
}

Value rule(const char* expression, bool regex, int64_t action)
{
    return Value::Dictionary { { "active", true }, { "expression", expression }, { "regex", regex }, { "action", action } };
}

TEST_F(URLFilterLogTest, RuleThatIsNoURL)
{
    setSettings(settingsWithRules({ rule("exam test.com", false, 1) }));
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    EXPECT_EQ(filter.testURLAllowed(*URL::parse("https://exam.test/")), URLFilterVerdict::NoRuleMatched);
    EXPECT_TRUE(contains(logged(), "the expression \"exam test.com\" is not a URL; it matches no URL"));
}

TEST_F(URLFilterLogTest, RuleThatDoesNotCompile)
{
    setSettings(settingsWithRules({ rule("(exam", true, 1) }));
    EXPECT_TRUE(filter.updateFilterRules().has_value());
    EXPECT_TRUE(contains(logged(), "rule 0 \"(exam\" does not compile"));
}

TEST_F(URLFilterLogTest, RuleThatCannotBeDecided)
{
    setSettings(settingsWithRules({ rule("(a+)+b", true, 0) }));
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
        setSettings(settings);
        ASSERT_FALSE(filter.updateFilterRules().has_value());
        EXPECT_TRUE(filter.permittedList()->empty());
    }
    auto lines = logged();
    EXPECT_TRUE(contains(lines, "no start URL; no rule added for it"));
    EXPECT_TRUE(contains(lines, "the start URL is not a URL; no rule added for it"));
}

}
}
