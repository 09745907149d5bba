#include "browser/QVTURLFilter.h"
#include "browser/URLFilterProxyPolicy.h"
#include "global/QVTSessionState.h"
#include "platform/core/NotificationCenter.h"

#include "URLFilterReference.h"
#include "URLFilterStoreTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace lorvane {
namespace {

constexpr const char* kRulesKey = "org_tarnwick_QVT_URLFilterRules";
constexpr const char* kIgnoreListKey = "org_tarnwick_QVT_URLFilterIgnoreList";
constexpr const char* kEnableKey = "org_tarnwick_QVT_URLFilterEnable";
constexpr const char* kContentFilterKey = "org_tarnwick_QVT_URLFilterEnableContentFilter";
constexpr const char* kStartURLKey = "org_tarnwick_QVT_startURL";
constexpr const char* kBlacklistKey = "org_tarnwick_QVT_blacklistURLFilter";
constexpr const char* kWhitelistKey = "org_tarnwick_QVT_whitelistURLFilter";
constexpr const char* kRegexKey = "org_tarnwick_QVT_urlFilterRegex";
constexpr const char* kTrustedContentKey = "org_tarnwick_QVT_urlFilterTrustedContent";

constexpr auto Block = URLFilterVerdict::Block;
constexpr auto Allow = URLFilterVerdict::Allow;
constexpr auto NoRule = URLFilterVerdict::NoRuleMatched;

struct Rule {
    const char* expression;
    int64_t action;
    bool regex = false;
    bool active = true;
};

Value record(const Rule& rule)
{
    return Value::Dictionary {
        { "active", rule.active },
        { "expression", rule.expression },
        { "regex", rule.regex },
        { "action", rule.action },
    };
}

class URLFilterTest : public testing_support::URLFilterStoreTest {
protected:
    void configure(const std::vector<Rule>& rules, const std::string& startURL, bool enable = true)
    {
        Value::Array records;
        for (const Rule& rule : rules)
            records.push_back(record(rule));
        setSettings({
            { kEnableKey, enable },
            { kRulesKey, records },
            { kStartURLKey, startURL },
        });
    }

    URLFilterVerdict verdictFor(const std::string& text) const
    {
        auto url = URL::parse(text);
        EXPECT_TRUE(url.has_value()) << text;
        return url ? filter.testURLAllowed(*url) : NoRule;
    }
};

struct VerdictCase {
    const char* name;
    std::vector<Rule> rules;
    const char* startURL;
    bool enable;
    const char* url;
    URLFilterVerdict verdict;
};

const VerdictCase kVerdictCases[] = {
    { "start URL is the only permitted rule", {}, "https://exam.test/start", true, "https://exam.test/start", Allow },
    { "anything else matches no rule", {}, "https://exam.test/start", true, "https://exam.test/quiz", NoRule },
    { "about: is allowed", {}, "https://exam.test/start", true, "about:blank", Allow },
    { "the scheme about is compared exactly", {}, "https://exam.test/start", true, "About:blank", NoRule },
    { "prohibited rules come first", { { "exam.test", 1 }, { "exam.test", 0 } }, "", true, "https://exam.test/", Block },
    { "also for about:", { { "blank", 0, true } }, "", true, "about:blank", Block },
    { "inactive and empty rules are skipped, even invalid ones",
        { { "(", 1, true, false }, { "", 0, true }, { "exam.test", 1 } }, "", true, "https://exam.test/", Allow },
    { "a regex rule matches anywhere, any case", { { "exam", 1, true } }, "", true, "https://www.EXAM.org/x", Allow },
    { "a regex rule that does not match", { { "exam", 1, true } }, "", true, "https://other.test/", NoRule },
    { "a permitted rule that is no URL matches nothing", { { "exam test.com", 1 } }, "", true,
        "https://anything.test/", NoRule },
    { "an empty start URL adds no rule", {}, "", true, "https://anything.test/", NoRule },
    { "a start URL that is no URL adds no rule", {}, "exam test.com", true, "https://anything.test/", NoRule },
    { "a start URL without scheme", {}, "exam.test/start", true, "https://exam.test/start", Allow },
    { "with the filter off no start URL rule", {}, "https://exam.test/", false, "https://exam.test/", NoRule },
    { "a prohibited start URL stays refused", { { "exam.test", 0 } }, "https://exam.test/", true, "https://exam.test/",
        Block },
    { "another action value enters no list", { { "exam.test", 7 } }, "", true, "https://exam.test/", NoRule },
    { "a URL without port passes a port", { { "https://exam.test:8443", 1 } }, "", true, "https://exam.test/", Allow },
    { "a different port fails", { { "https://exam.test:8443", 1 } }, "", true, "https://exam.test:444/", NoRule },
    { "a line break cannot satisfy an anchor", { { "exam.test/quiz", 1 } }, "", true,
        "https://exam.test/evil%0Aquiz", NoRule },
    { "a line break inside a prohibited folder still blocks", { { "exam.test/bad/*", 0 }, { "exam.test", 1 } }, "",
        true, "https://exam.test/bad/x%0Ay", Block },
    { "a start URL with non-ASCII letters", {}, "https://pr\u00FCfung.test/", true,
        "https://xn--prfung-4ya.test/a", Allow },
    { "an undecidable prohibited rule refuses", { { "(a+)+b", 0, true }, { "exam.test", 1 } }, "", true,
        "https://exam.test/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", Block },
    { "an undecidable permitted rule does not allow", { { "(a+)+b", 1, true } }, "", true,
        "https://exam.test/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", NoRule },
    { "a regex rule anchors at line starts in the whole text", { { "^quiz", 1, true } }, "", true,
        "https://exam.test/quiz", NoRule },
};

TEST_F(URLFilterTest, Verdicts)
{
    for (const auto& c : kVerdictCases) {
        SCOPED_TRACE(c.name);
        QVTURLFilter::resetForTesting();
        configure(c.rules, c.startURL, c.enable);
        EXPECT_FALSE(filter.updateFilterRules().has_value());
        EXPECT_EQ(filter.enableURLFilter(), c.enable);
        EXPECT_EQ(verdictFor(c.url), c.verdict);
    }
}

// A server serves a URL whose host ends in dots as the host without them, and
// a decoded path with dot segments or backslashes as the path it resolves to:
// spelling a URL so cannot pass a rule, prohibited or permitted.
TEST_F(URLFilterTest, MatchesTheURLAsAServerResolvesIt)
{
    struct Case {
        const char* url;
        URLFilterVerdict verdict;
    };
    const std::vector<Rule> prohibitedHosts {
        { "evil.test", 0 }, { ".evil2.test", 0 }, { "host.test/secret", 0 }, { "*", 1 } };
    const Case kProhibited[] = {
        { "http://evil.test./", Block },
        { "http://www.evil.test./x", Block },
        { "http://evil.test%2e/", Block },
        { "http://EVIL2.TEST./", Block },
        { "http://evil2.test../", Block },
        { "http://host.test./secret", Block },
        { "http://host.test/public/..%2fsecret", Block },
        { "http://host.test/secret/./", Block },
        { "http://www.evil2.test./", Allow },
        { "http://host.test./public", Allow },
        { "http://./", Block },
        { "http://%2e%2e/", Block },
        { "http://a..b.test/", Block },
        { "http://[::1]/", Allow },
    };
    configure(prohibitedHosts, "");
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    for (const Case& c : kProhibited) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(verdictFor(c.url), c.verdict);
    }

    const Case kPermitted[] = {
        { "https://exam.test/quiz/%2e%2e%2fadmin", NoRule },
        { "https://exam.test/quiz%2f..%2fadmin", NoRule },
        { "https://exam.test/quiz/..%5cadmin", NoRule },
        { "https://exam.test/quiz/../admin", NoRule },
        { "https://exam.test/quiz/../quizzes", NoRule },
        { "https://exam.test/quiz/1", Allow },
        { "https://exam.test/quiz/a/../1", Allow },
        { "https://exam.test/x/../quiz/1", Allow },
        { "https://exam.test./quiz/.%2f1", Allow },
        { "https://exam.test/quiz%5c1", Allow },
        { "https://exam.test/quiz/1;jsessionid=ab", Allow },
    };
    configure({ { "exam.test/quiz/*", 1 } }, "");
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    for (const Case& c : kPermitted) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(verdictFor(c.url), c.verdict);
    }

    // A rule of the user's own is searched in the resolved URL's text.
    configure({ { "^https://exam\\.test/quiz/", 1, true } }, "");
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    EXPECT_EQ(verdictFor("https://exam.test/quiz/%2e%2e/admin"), NoRule);
    EXPECT_EQ(verdictFor("https://exam.test./quiz/1"), Allow);
}

TEST_F(URLFilterTest, StartURLRuleIsAppendedLastAndOnlyWhenNeeded)
{
    configure({ { "exam.test", 1 }, { "other.test", 0 } }, "https://start.test/begin");
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    ASSERT_EQ(filter.permittedList()->size(), 2u);
    ASSERT_EQ(filter.prohibitedList()->size(), 1u);
    EXPECT_EQ(std::get<QVTURLFilterRegexExpression>(filter.permittedList()->back()).string(),
        R"(^https:\/\/((start\.test)|(.*?\.start\.test))\/begin(()|(\?.*?))$)");

    // Already allowed by a rule: nothing appended.
    configure({ { "start.test", 1 } }, "https://start.test/begin");
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    EXPECT_EQ(filter.permittedList()->size(), 1u);
}

// A launch link's assessment URL, the exam's start that no setting names:
// always allowed, and its implicit rule permits its page as the start URL's
// would, outside the rule lists and their legacy strings.
TEST_F(URLFilterTest, TheExamsOwnStartIsAllowedAndGivesTheImplicitRule)
{
    configure({ { "cdn.test", 1 }, { "forbidden", 0, true } }, "");
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    const std::string start = "https://exam.test/assess/e30=?token=t1";
    EXPECT_EQ(verdictFor(start), NoRule) << "no rule of the settings knows it";

    filter.setExamStartURL(start);
    struct Case {
        const char* url;
        URLFilterVerdict verdict;
    } const kCases[] = {
        { "https://exam.test/assess/e30=?token=t1", Allow },
        { "https://www.exam.test/assess/e30=?token=t1", Allow }, // the implicit rule: the host or one below it
        { "https://exam.test/assess/other", NoRule },
        { "https://cdn.test/lib.js", Allow },
        { "https://evil.test/", NoRule },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(verdictFor(c.url), c.verdict);
    }
    EXPECT_EQ(filter.permittedList()->size(), 1u) << "the lists hold the settings' rules only";
    ASSERT_FALSE(filter.updateFilterRulesQvtRules(/*qvtRules=*/true).has_value());
    EXPECT_EQ(stored(kWhitelistKey)->asString().find("assess"), std::string::npos);
    EXPECT_EQ(verdictFor(start), Allow) << "a rebuild of the rules keeps it";

    // The start itself is allowed even where a prohibited rule matches it; the pages of its rule are not.
    filter.setExamStartURL("https://exam.test/forbidden?x=1");
    EXPECT_EQ(verdictFor("https://exam.test/forbidden?x=1"), Allow);
    EXPECT_EQ(verdictFor("https://www.exam.test/forbidden?x=1"), Block);

    for (const std::optional<std::string>& none : { std::optional<std::string>(), std::optional<std::string>("") }) {
        filter.setExamStartURL(none);
        EXPECT_EQ(verdictFor(start), NoRule);
        EXPECT_EQ(verdictFor("https://exam.test/forbidden?x=1"), Block);
    }
}

// A proxy sees no more of a tunnel than its host and port: an origin may be
// allowed when some URL on it may be.
TEST_F(URLFilterTest, AnOriginMayBeAllowedWhenSomeRuleMayAllowAURLOnIt)
{
    struct Case {
        const char* name;
        std::vector<Rule> rules;
        const char* startURL;
        const char* scheme;
        const char* host;
        int port;
        bool mayBeAllowed;
    } const kCases[] = {
        { "a rule for a folder of the host", { { "exam.test/quiz/*", 1 } }, "", "https", "exam.test", 443, true },
        { "a host below it", { { "exam.test/quiz/*", 1 } }, "", "wss", "cdn.exam.test", 443, true },
        { "another host", { { "exam.test/quiz/*", 1 } }, "", "https", "evil.test", 443, false },
        { "a host that ends alike", { { "exam.test", 1 } }, "", "https", "notexam.test", 443, false },
        { "the rule's port", { { "https://exam.test:8443/a", 1 } }, "", "https", "exam.test", 8443, true },
        { "another port", { { "https://exam.test:8443/a", 1 } }, "", "https", "exam.test", 443, false },
        { "another scheme", { { "http://exam.test/", 1 } }, "", "https", "exam.test", 443, false },
        { "a regular expression may match anywhere", { { "exam", 1, true } }, "", "https", "evil.test", 443, true },
        { "the start URL's rule", {}, "https://exam.test/start", "https", "exam.test", 443, true },
        { "a prohibited host", { { "exam.test", 0 }, { "exam.test/quiz", 1 } }, "", "https", "exam.test", 443, false },
        { "a prohibited folder leaves the host", { { "exam.test/private/*", 0 }, { "exam.test", 1 } }, "", "https",
            "exam.test", 443, true },
        { "no host name", { { "*", 1 } }, "", "https", "exam test", 443, false },
        { "an IPv6 address", { { "[::1]", 1 } }, "", "https", "::1", 443, true },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QVTURLFilter::resetForTesting();
        configure(c.rules, c.startURL);
        ASSERT_FALSE(filter.updateFilterRules().has_value());
        EXPECT_EQ(filter.testOriginMayBeAllowed(c.scheme, c.host, c.port), c.mayBeAllowed);
    }
}

// What the program's proxy lets through: with the content filter on, what
// the filter allows; tunnels where a rule may allow something; the exam
// page service always; with it off, everything.
TEST_F(URLFilterTest, TheProgramsProxyRefusesWhatTheContentFilterRefuses)
{
    QVTSessionState::resetForTesting();
    configure({ { "exam.test", 1 } }, "");
    setSettings({ { "org_tarnwick_QVT_examPageServicePort", int64_t(8706) } });
    struct Case {
        const char* url;
        bool allowed;
    } const kCases[] = {
        { "http://exam.test/page", true },
        { "ws://cdn.exam.test/socket", true },
        { "http://refused.test/page", false },
        { "https://refused.test/sink", false },
        { "ws://127.0.0.1:8706/", true },
        { "ws://127.0.0.1:8707/", false },
        { "no URL", false },
    };
    URLFilterProxyPolicy policy;
    for (const bool contentFilter : { true, false }) {
        setSettings({ { kContentFilterKey, contentFilter } });
        ASSERT_FALSE(filter.updateFilterRules().has_value());
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.url) + (contentFilter ? " with" : " without") + " the content filter");
            EXPECT_EQ(policy.allowsRequest(c.url), c.allowed || !contentFilter);
        }
        EXPECT_TRUE(policy.allowsTunnel("www.exam.test", 443));
        EXPECT_EQ(policy.allowsTunnel("refused.test", 443), !contentFilter);
        EXPECT_TRUE(policy.allowsTunnel("127.0.0.1", 8706));
    }
    EXPECT_EQ(countLogged("URL filter: the program's proxy refused http://refused.test/page"), 1u);
    EXPECT_EQ(countLogged("URL filter: the program's proxy refused a connection to refused.test:443"), 1u);
    EXPECT_EQ(QVTSessionState::blockedDomains(), std::vector<std::string>({ "refused.test", "127.0.0.1" }));
}

TEST_F(URLFilterTest, RuleThatDoesNotCompileEmptiesBothListsAndWritesNothing)
{
    configure({ { "exam.test", 1 }, { "blocked.test", 0 }, { "(unclosed", 1, true }, { "later.test", 1 } },
        "https://start.test/");
    setSettings({ { kBlacklistKey, "as before" }, { kWhitelistKey, "as before" } });
    auto error = filter.updateFilterRulesQvtRules(/*qvtRules=*/true);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, RegularExpression::kErrorDomain);
    ASSERT_TRUE(filter.permittedList().has_value());
    ASSERT_TRUE(filter.prohibitedList().has_value());
    EXPECT_TRUE(filter.permittedList()->empty());
    EXPECT_TRUE(filter.prohibitedList()->empty());
    EXPECT_EQ(verdictFor("https://exam.test/"), NoRule);
    EXPECT_EQ(verdictFor("https://start.test/"), NoRule);
    EXPECT_EQ(verdictFor("about:blank"), Allow);
    EXPECT_EQ(stored(kBlacklistKey), Value("as before"));
    EXPECT_EQ(stored(kWhitelistKey), Value("as before"));
}

TEST_F(URLFilterTest, MalformedRuleRecordsAreSkipped)
{
    setSettings({
        { kEnableKey, true },
        { kStartURLKey, "" },
        { kRulesKey,
            Value::Array {
                "not a record",
                Value::Dictionary { { "active", true }, { "expression", 12 }, { "action", 1 } },
                Value::Dictionary { { "active", "YES" }, { "expression", "exam.test" }, { "action", "1" } },
            } },
    });
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    EXPECT_EQ(filter.permittedList()->size(), 1u);
    EXPECT_EQ(verdictFor("https://exam.test/"), Allow);

    setSettings({ { kRulesKey, "not an array" } });
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    EXPECT_TRUE(filter.permittedList()->empty());
}

TEST_F(URLFilterTest, OverlongURLsAreRefusedWithoutMatching)
{
    configure({ { "*", 1 } }, "");
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    std::string longest = "https://exam.test/" + std::string(QVTURLFilter::kMaxMatchedURLLength - 18, 'a');
    EXPECT_EQ(verdictFor(longest), Allow);
    EXPECT_EQ(verdictFor(longest + "a"), Block);

    setSettings({ { kIgnoreListKey, Value::Array { "*" } } });
    ASSERT_FALSE(filter.updateIgnoreRuleList().has_value());
    EXPECT_TRUE(filter.testURLIgnored(*URL::parse(longest)));
    EXPECT_FALSE(filter.testURLIgnored(*URL::parse(longest + "a")));
}

TEST_F(URLFilterTest, LegacyRuleStrings)
{
    QVTURLFilterRuleList regexes;
    for (const char* pattern : { "a.b", "c" })
        regexes.push_back(*RegularExpression::create(pattern, {}, nullptr));
    EXPECT_EQ(QVTURLFilter::qvtRuleStringForQVTURLFilterRuleList(regexes), "a.b;c");
    EXPECT_EQ(QVTURLFilter::qvtRuleStringForQVTURLFilterRuleList({}), "");

    configure({ { "a.b", 0, true }, { "c", 0, true }, { "host.test", 1 }, { "exam test.com", 1 } },
        "https://.start.test/");
    setSettings({ { kContentFilterKey, true } });
    ASSERT_TRUE(cryptor().updateEncryptedUserDefaults(true, false));
    const auto keyBefore = browserExamKey();
    ASSERT_TRUE(keyBefore.has_value());

    ASSERT_FALSE(filter.updateFilterRules().has_value());
    EXPECT_EQ(stored(kBlacklistKey), Value(""));
    EXPECT_EQ(stored(kRegexKey), Value(false));

    ASSERT_FALSE(filter.updateFilterRulesQvtRules(/*qvtRules=*/true).has_value());
    EXPECT_EQ(stored(kBlacklistKey), Value("a.b;c"));
    EXPECT_EQ(stored(kWhitelistKey)->asString(),
        R"(^.*?:\/\/((((host\.test)|(.*?\.host\.test)))|(((host\.test)|(.*?\.host\.test))\/.*?))(()|(\?.*?))$;)"
        R"((?!);)"
        R"(^https:\/\/((start\.test)|(start\.test\/.*?))(()|(\?.*?))$)");
    EXPECT_EQ(stored(kRegexKey), Value(true));
    EXPECT_EQ(stored(kTrustedContentKey), Value(true));
    // The legacy strings are written before a settings file is saved, which
    // computes the keys itself: the stored browser exam key stays as it was.
    EXPECT_EQ(browserExamKey(), keyBefore);
    EXPECT_FALSE(browserExamKeyIsCurrent());
}

TEST_F(URLFilterTest, IgnoreList)
{
    setSettings({ { kIgnoreListKey, Value::Array { "ignored.test", "exam test.com", 5 } } });
    EXPECT_FALSE(filter.ignoreList().has_value());
    ASSERT_FALSE(filter.updateIgnoreRuleList().has_value());
    EXPECT_EQ(filter.ignoreList()->size(), 2u);
    EXPECT_TRUE(filter.testURLIgnored(*URL::parse("https://a.ignored.test/x")));
    EXPECT_TRUE(filter.testURLIgnored(*URL::parse("https://a.ignored.test./x")));
    EXPECT_FALSE(filter.testURLIgnored(*URL::parse("https://other.test/")));
    EXPECT_FALSE(filter.testURLIgnored(*URL::parse("https://./")));

    filter.clearIgnoreRuleList();
    ASSERT_TRUE(filter.ignoreList().has_value());
    EXPECT_TRUE(filter.ignoreList()->empty());
    EXPECT_EQ(stored(kIgnoreListKey), Value(Value::Array()));
    EXPECT_FALSE(filter.testURLIgnored(*URL::parse("https://a.ignored.test/x")));
}

TEST_F(URLFilterTest, RegexHelperAnswersNoForMissingText)
{
    auto regex = *RegularExpression::create("exam", { .caseInsensitive = true }, nullptr);
    EXPECT_FALSE(QVTURLFilter::regexFilterExpressionHasMatchesInString(regex, std::nullopt));
    EXPECT_TRUE(QVTURLFilter::regexFilterExpressionHasMatchesInString(regex, "an EXAM"));
    EXPECT_FALSE(QVTURLFilter::regexFilterExpressionHasMatchesInString(regex, "a test"));
}

class LearningModeTest : public URLFilterTest {
protected:
    void SetUp() override
    {
        URLFilterTest::SetUp();
        configure({ { "old.test", 1 } }, "");
        observation = NotificationCenter::defaultCenter().addObserver("filterExpressionAdded", &filter,
            [this](const NotificationCenter::Notification& notification) {
                posted.push_back(notification.userInfo.asDictionary());
                rulesWhenPosted = stored(kRulesKey)->asArray().size();
            });
        ASSERT_FALSE(filter.updateFilterRules().has_value());
        // The exam's browser exam key, as its start computes it.
        ASSERT_TRUE(cryptor().updateEncryptedUserDefaults(true, false));
        keyBefore = browserExamKey();
        ASSERT_TRUE(keyBefore.has_value());
    }

    // The stored rule changed the settings the browser exam key covers, and
    // the key stored now is the key of the settings with the rule.
    void expectBrowserExamKeyRefreshed()
    {
        EXPECT_NE(browserExamKey(), keyBefore);
        EXPECT_TRUE(browserExamKeyIsCurrent());
    }

    static QVTURLFilterExpression expression(const char* text)
    {
        return QVTURLFilterExpression::filterExpressionWithString(text);
    }

    NotificationCenter::Observation observation;
    std::vector<Value::Dictionary> posted;
    size_t rulesWhenPosted = 0;
    std::optional<Data> keyBefore;
};

TEST_F(LearningModeTest, AllowAddsRuleAtOncePostsBeforeStoring)
{
    EXPECT_EQ(verdictFor("https://new.test/quiz/1"), NoRule);
    filter.addRuleAction(URLFilterRuleAction::Allow, expression("new.test/quiz/*"));
    EXPECT_EQ(verdictFor("https://new.test/quiz/1"), Allow);

    Value::Dictionary expected {
        { "active", true }, { "regex", false }, { "action", 1 }, { "expression", "new.test/quiz/*" } };
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(Value(posted[0]), Value(expected));
    EXPECT_EQ(rulesWhenPosted, 1u);
    auto rules = stored(kRulesKey)->asArray();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1], Value(expected));
    expectBrowserExamKeyRefreshed();
}

TEST_F(LearningModeTest, BlockAddsProhibitedRule)
{
    filter.addRuleAction(URLFilterRuleAction::Block, expression("old.test/bad"));
    EXPECT_EQ(verdictFor("https://old.test/bad"), Block);
    EXPECT_EQ(verdictFor("https://old.test/good"), Allow);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["action"], Value(0));
    expectBrowserExamKeyRefreshed();
}

TEST_F(LearningModeTest, IgnoreGoesToTheIgnoreListOnlyAndPostsNothing)
{
    filter.addRuleAction(URLFilterRuleAction::Ignore, expression("noisy.test"));
    EXPECT_TRUE(filter.testURLIgnored(*URL::parse("https://noisy.test/")));
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(stored(kIgnoreListKey), Value(Value::Array { "noisy.test" }));
    EXPECT_EQ(stored(kRulesKey)->asArray().size(), 1u);
    EXPECT_EQ(verdictFor("https://noisy.test/"), NoRule);
    expectBrowserExamKeyRefreshed();
}

TEST_F(LearningModeTest, OtherActionRecordsTheRuleButChangesNoList)
{
    filter.addRuleAction(static_cast<URLFilterRuleAction>(5), expression("five.test"));
    EXPECT_EQ(verdictFor("https://five.test/"), NoRule);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["action"], Value(5));
    EXPECT_EQ(stored(kRulesKey)->asArray().size(), 2u);
    expectBrowserExamKeyRefreshed();
}

TEST_F(LearningModeTest, EmptyOrUnparseableExpressionAddsNothing)
{
    const Value::Dictionary before = store().privateUserDefaults();
    for (const char* text : { "", "exam test.com", "ftp*://exam test.com" }) {
        SCOPED_TRACE(text);
        filter.addRuleAction(URLFilterRuleAction::Allow, expression(text));
    }
    EXPECT_TRUE(posted.empty());
    // Nothing stored, the browser exam key included.
    EXPECT_EQ(Value(store().privateUserDefaults()), Value(before));
    EXPECT_EQ(filter.permittedList()->size(), 1u);
}

// The client's own settings: the filter reads them from the encrypted store,
// learning mode's rules persist into the next start, under a browser exam key
// recomputed for them.
TEST_F(URLFilterTest, ClientSettingsPersistLearnedRules)
{
    store().setUserDefaultsPrivate(false);
    (void)store().setQVTDefaults();
    configure({ { "old.test", 1 } }, "");
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    EXPECT_EQ(verdictFor("https://old.test/"), Allow);
    ASSERT_TRUE(cryptor().updateEncryptedUserDefaults(true, false));
    const auto keyBefore = browserExamKey();

    filter.addRuleAction(URLFilterRuleAction::Block, QVTURLFilterExpression::filterExpressionWithString("old.test/bad"));
    filter.addRuleAction(URLFilterRuleAction::Ignore, QVTURLFilterExpression::filterExpressionWithString("noisy.test"));
    EXPECT_NE(browserExamKey(), keyBefore);
    EXPECT_TRUE(browserExamKeyIsCurrent());
    EXPECT_TRUE(rawStored(kRulesKey).value_or(Value()).isData()) << "stored encrypted";

    restart();
    QVTURLFilter::resetForTesting();
    EXPECT_TRUE(browserExamKeyIsCurrent());
    // The start-up check finds the learned rules covered by the local checksum.
    (void)store().setQVTDefaults();
    EXPECT_FALSE(resetFlag());
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    ASSERT_FALSE(filter.updateIgnoreRuleList().has_value());
    EXPECT_EQ(verdictFor("https://old.test/bad"), Block);
    EXPECT_EQ(verdictFor("https://old.test/good"), Allow);
    EXPECT_TRUE(filter.testURLIgnored(*URL::parse("https://noisy.test/")));
}

TEST_F(URLFilterTest, LearningBeforeAnyRebuildCreatesTheList)
{
    filter.addRuleAction(URLFilterRuleAction::Allow, QVTURLFilterExpression::filterExpressionWithString("new.test"));
    ASSERT_TRUE(filter.permittedList().has_value());
    EXPECT_EQ(verdictFor("https://new.test/"), Allow);
}

TEST_F(URLFilterTest, VerdictsWhileRulesAreRebuiltOnAnotherThread)
{
    configure({ { "exam.test", 1 }, { "blocked.exam.test", 0 } }, "");
    ASSERT_FALSE(filter.updateFilterRules().has_value());
    std::atomic<bool> stop = false;
    std::atomic<int> wrong = 0;
    std::vector<std::thread> testers;
    for (int t = 0; t < 3; ++t) {
        testers.emplace_back([&] {
            auto allowed = *URL::parse("https://a.exam.test/x");
            auto blocked = *URL::parse("https://blocked.exam.test/x");
            while (!stop) {
                wrong += filter.testURLAllowed(allowed) != Allow;
                wrong += filter.testURLAllowed(blocked) != Block;
            }
        });
    }
    for (int i = 0; i < 200; ++i)
        ASSERT_FALSE(filter.updateFilterRules().has_value());
    stop = true;
    for (auto& thread : testers)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

// The rule list's index, literal prefilter and wildcard fast paths must give
// the verdict that testing every rule with ICU gives.
TEST_F(URLFilterTest, IndexedVerdictsEqualPlainICUVerdicts)
{
    const char* kHosts[] = { "exam.test", "a.exam.test", "cdn.example.org", "example.org", "xn--bcher-kva.test",
        "host.co.test", "login.idp.test", "examination.test" };
    const char* kRuleForms[] = { "%s", ".%s", "*.%s", "*%s", "%s/quiz/*", "%s/quiz", "https://%s", "%s?.",
        "%s?id=*", "%s:8443", "%s#top", "ftp*://%s/files/*", "sub*.%s", "%s/pr\u00FCfung" };
    const char* kRegexRules[] = { "exam", R"(^https://([a-z]+\.)?exam\.test/)", R"(example\.org/(a|b)/)", R"(\.pdf$)",
        "^ftp", "[0-9]{3}", R"(login\.idp\.test/.*\?x=)", "(?i)EXAM", R"(\bquiz\b)", "pr\u00FCfung",
        R"(cdn\.example\.org/[^/]+\.js)", "^about:", "quizz?es" };
    const char* kSchemes[] = { "http", "https", "ftp", "ftps" };
    const char* kPrefixes[] = { "", "www.", "A.", "sub1.", "deep.er." };
    const char* kPaths[] = { "", "/", "/quiz", "/quiz/", "/quiz/1", "/quizzes", "/quizes", "/a/x.pdf", "/b/", "/pr%C3%BCfung",
        "/PR%C3%9CFUNG", "/files/x", "/evil%0Aquiz", "/k%E2%84%AA", "/lib.js" };
    const char* kQueries[] = { "", "?", "?id=1", "?x=2&id=3", "?q=123" };
    const char* kFragments[] = { "", "#top", "#TOP", "#x" };
    const char* kPorts[] = { "", ":8443", ":80" };

    std::mt19937 random(20240611);
    auto pick = [&](const auto& items) { return items[random() % std::size(items)]; };

    for (int round = 0; round < 12; ++round) {
        std::vector<Rule> rules;
        std::vector<std::string> texts;
        texts.reserve(64);
        for (int i = 0; i < 40; ++i) {
            char buffer[256];
            std::snprintf(buffer, sizeof buffer, pick(kRuleForms), pick(kHosts));
            texts.emplace_back(buffer);
        }
        for (const std::string& text : texts)
            rules.push_back({ text.c_str(), static_cast<int64_t>(random() % 2) });
        for (int i = 0; i < 6; ++i)
            rules.push_back({ pick(kRegexRules), static_cast<int64_t>(random() % 2), true });
        std::shuffle(rules.begin(), rules.end(), random);
        configure(rules, "https://exam.test/start");
        ASSERT_FALSE(filter.updateFilterRules().has_value());
        auto prohibited = *filter.prohibitedList();
        auto permitted = *filter.permittedList();

        for (int i = 0; i < 400; ++i) {
            std::string text = random() % 20 == 0
                ? "about:blank"
                : std::string(pick(kSchemes)) + "://" + pick(kPrefixes) + pick(kHosts) + pick(kPorts) + pick(kPaths)
                    + pick(kQueries) + pick(kFragments);
            SCOPED_TRACE(text);
            auto url = URL::parse(text);
            ASSERT_TRUE(url.has_value());
            auto expected = reference::verdict(prohibited, permitted, *url);
            ASSERT_TRUE(expected.has_value());
            ASSERT_EQ(filter.testURLAllowed(*url), *expected);
        }
    }
}

}
}
