#include "browser/QVTURLFilter.h"

#include "browser/FilterURL.h"
#include "browser/ServerResolvedURL.h"
#include "logging/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTEncryptedUserDefaults.h"

namespace lorvane {

namespace {

constexpr std::string_view kURLFilterEnableKey = "org_tarnwick_QVT_URLFilterEnable";
constexpr std::string_view kURLFilterEnableContentFilterKey = "org_tarnwick_QVT_URLFilterEnableContentFilter";
constexpr std::string_view kURLFilterRulesKey = "org_tarnwick_QVT_URLFilterRules";
constexpr std::string_view kURLFilterIgnoreListKey = "org_tarnwick_QVT_URLFilterIgnoreList";
constexpr std::string_view kStartURLKey = "org_tarnwick_QVT_startURL";
constexpr std::string_view kBlacklistURLFilterKey = "org_tarnwick_QVT_blacklistURLFilter";
constexpr std::string_view kWhitelistURLFilterKey = "org_tarnwick_QVT_whitelistURLFilter";
constexpr std::string_view kURLFilterRegexKey = "org_tarnwick_QVT_urlFilterRegex";
constexpr std::string_view kURLFilterTrustedContentKey = "org_tarnwick_QVT_urlFilterTrustedContent";

constexpr std::string_view kFilterExpressionAddedNotification = "filterExpressionAdded";

// The options of a rule's own regular expression.
constexpr RegularExpression::Options kRuleOptions { .caseInsensitive = true, .anchorsMatchLines = true };

// ---- Settings ----------------------------------------------------------------
// The filter's settings live in the settings store, in whichever mode it
// works on (the exam's settings in memory, or the client's own). Absent
// arrays read as empty ones, an absent start URL as the empty text.

QVTEncryptedUserDefaults& settingsStore()
{
    return QVTEncryptedUserDefaults::standardUserDefaults();
}

Value::Array storedArray(std::string_view key)
{
    return settingsStore().secureArrayForKey(key).value_or(Value::Array());
}

enum class RefreshProtectedSettings { No, Yes };

// Stores each value under its key; then, when asked, has the cryptor
// recompute and store the browser exam key (and the configuration key) of
// the settings as they are now, so that both describe the changed rules.
void writeFilterSettings(Value::Dictionary values, RefreshProtectedSettings refresh)
{
    {
        QVTEncryptedUserDefaults::WriteBatch batch(settingsStore());
        for (auto& [key, value] : values)
            settingsStore().setSecureObject(std::move(value), key);
    }
    if (refresh == RefreshProtectedSettings::Yes)
        QVTCryptor::sharedQVTCryptor().updateEncryptedUserDefaults(
            /*updateUserDefaults=*/true, /*updateSalt=*/false);
}

// Posts "filterExpressionAdded" with the filter as sender and the rule record as user information.
void postFilterExpressionAdded(const QVTURLFilter& filter, const Value::Dictionary& rule)
{
    NotificationCenter::defaultCenter().post(kFilterExpressionAddedNotification, rule, &filter);
}

// The host of a URL for log lines, which must not carry paths or queries.
std::string logHost(const URL& url)
{
    return url.scheme() + "://" + url.host().value_or("");
}

}

// static
QVTURLFilter& QVTURLFilter::sharedQVTURLFilter()
{
    static QVTURLFilter filter;
    return filter;
}

QVTURLFilter::ListPointer QVTURLFilter::list(const ListPointer QVTURLFilter::*member) const
{
    std::lock_guard lock(listsMutex_);
    return this->*member;
}

void QVTURLFilter::setList(ListPointer QVTURLFilter::*member, ListPointer list)
{
    std::lock_guard lock(listsMutex_);
    this->*member = std::move(list);
}

void QVTURLFilter::appendToList(ListPointer QVTURLFilter::*member, QVTURLFilterRule rule)
{
    std::lock_guard lock(listsMutex_);
    QVTURLFilterRuleList rules = this->*member ? (this->*member)->rules() : QVTURLFilterRuleList();
    rules.push_back(std::move(rule));
    this->*member = std::make_shared<const URLFilterRuleList>(std::move(rules));
}

std::optional<Error> QVTURLFilter::updateFilterRules()
{
    return updateFilterRulesQvtRules(/*qvtRules=*/false);
}

std::optional<Error> QVTURLFilter::updateFilterRulesQvtRules(bool qvtRules)
{
    QVTEncryptedUserDefaults& store = settingsStore();
    const bool enableURLFilter = store.secureBoolForKey(kURLFilterEnableKey);
    enableURLFilter_ = enableURLFilter;
    enableContentFilter_ = store.secureBoolForKey(kURLFilterEnableContentFilterKey);
    const Value::Array records = storedArray(kURLFilterRulesKey);

    auto fail = [this](Error error, const std::string& what) {
        auto empty = std::make_shared<const URLFilterRuleList>(QVTURLFilterRuleList());
        setList(&QVTURLFilter::prohibitedList_, empty);
        setList(&QVTURLFilter::permittedList_, empty);
        DDLogError("URL filter: %s does not compile (%s); no rule is in force, every URL but about: ones is refused",
            what.c_str(), error.summary().c_str());
        return error;
    };

    QVTURLFilterRuleList prohibited;
    QVTURLFilterRuleList permitted;
    for (size_t index = 0; index < records.size(); ++index) {
        const Value& record = records[index];
        if (!record.isDictionary()) {
            DDLogWarn("URL filter: rule %zu is not a rule record; skipped", index);
            continue;
        }
        const Value* active = record.find("active");
        const Value* expression = record.find("expression");
        if (!active || !active->boolValue())
            continue;
        if (!expression || !expression->isString() || expression->asString().empty())
            continue;
        const std::string& text = expression->asString();
        const Value* regex = record.find("regex");
        const Value* action = record.find("action");

        std::optional<QVTURLFilterRule> rule;
        Error error;
        if (regex && regex->boolValue()) {
            if (auto compiled = RegularExpression::create(text, kRuleOptions, &error))
                rule = std::move(*compiled);
        } else {
            auto compiled = QVTURLFilterRegexExpression::regexFilterExpressionWithString(text, &error);
            if (error.domain.empty())
                rule = std::move(compiled);
        }
        if (!rule)
            return fail(std::move(error), "rule " + std::to_string(index) + " \"" + text + "\"");

        int64_t actionValue = action ? action->integerValue() : 0;
        if (actionValue == static_cast<int64_t>(URLFilterRuleAction::Block))
            prohibited.push_back(std::move(*rule));
        else if (actionValue == static_cast<int64_t>(URLFilterRuleAction::Allow))
            permitted.push_back(std::move(*rule));
    }

    auto prohibitedList = std::make_shared<const URLFilterRuleList>(std::move(prohibited));
    auto permittedList = std::make_shared<const URLFilterRuleList>(std::move(permitted));

    if (enableURLFilter) {
        const std::string startURLText = store.secureStringForKey(kStartURLKey).value_or("");
        // An empty start URL (an exam started from a launch link) would become
        // an expression without parts, which permits every URL: it adds no rule.
        if (startURLText.empty()) {
            DDLogInfo("URL filter: no start URL; no rule added for it");
        } else {
            auto startURL = URL::parse(startURLText);
            if (!startURL || verdict(*startURL, prohibitedList, permittedList) != URLFilterVerdict::Allow) {
                Error error;
                auto compiled = QVTURLFilterRegexExpression::regexFilterExpressionWithString(startURLText, &error);
                if (!error.domain.empty())
                    return fail(std::move(error), "the start URL");
                if (compiled.matchesNothing()) {
                    DDLogWarn("URL filter: the start URL is not a URL; no rule added for it");
                } else {
                    QVTURLFilterRuleList rules = permittedList->rules();
                    rules.push_back(std::move(compiled));
                    permittedList = std::make_shared<const URLFilterRuleList>(std::move(rules));
                }
            }
        }
    }

    setList(&QVTURLFilter::prohibitedList_, std::move(prohibitedList));
    setList(&QVTURLFilter::permittedList_, std::move(permittedList));
    if (qvtRules)
        createQvtRuleLists();
    return std::nullopt;
}

std::optional<Error> QVTURLFilter::updateIgnoreRuleList()
{
    const Value::Array entries = storedArray(kURLFilterIgnoreListKey);
    QVTURLFilterRuleList rules;
    for (size_t index = 0; index < entries.size(); ++index) {
        const Value& entry = entries[index];
        if (!entry.isString()) {
            DDLogWarn("URL filter: ignore entry %zu is not a text; skipped", index);
            continue;
        }
        Error error;
        auto compiled = QVTURLFilterRegexExpression::regexFilterExpressionWithString(entry.asString(), &error);
        if (!error.domain.empty()) {
            setList(&QVTURLFilter::ignoreList_, std::make_shared<const URLFilterRuleList>(QVTURLFilterRuleList()));
            DDLogError("URL filter: ignore entry \"%s\" does not compile (%s); the ignore list is empty",
                entry.asString().c_str(), error.summary().c_str());
            return error;
        }
        rules.push_back(std::move(compiled));
    }
    setList(&QVTURLFilter::ignoreList_, std::make_shared<const URLFilterRuleList>(std::move(rules)));
    return std::nullopt;
}

void QVTURLFilter::clearIgnoreRuleList()
{
    setList(&QVTURLFilter::ignoreList_, std::make_shared<const URLFilterRuleList>(QVTURLFilterRuleList()));
    writeFilterSettings({ { std::string(kURLFilterIgnoreListKey), Value::Array() } }, RefreshProtectedSettings::No);
}

// static
std::string QVTURLFilter::qvtRuleStringForQVTURLFilterRuleList(const QVTURLFilterRuleList& list)
{
    std::string text;
    for (size_t index = 0; index < list.size(); ++index) {
        const QVTURLFilterRule& rule = list[index];
        if (index > 0)
            text += ";";
        if (const auto* regex = std::get_if<RegularExpression>(&rule))
            text += regex->pattern();
        else
            text += std::get<QVTURLFilterRegexExpression>(rule).string();
    }
    return text;
}

void QVTURLFilter::createQvtRuleLists()
{
    auto ruleString = [](const ListPointer& list) {
        return list ? qvtRuleStringForQVTURLFilterRuleList(list->rules()) : std::string();
    };
    const bool enableContentFilter = settingsStore().secureBoolForKey(kURLFilterEnableContentFilterKey);
    writeFilterSettings(
        {
            { std::string(kBlacklistURLFilterKey), ruleString(list(&QVTURLFilter::prohibitedList_)) },
            { std::string(kWhitelistURLFilterKey), ruleString(list(&QVTURLFilter::permittedList_)) },
            { std::string(kURLFilterRegexKey), true },
            { std::string(kURLFilterTrustedContentKey), enableContentFilter },
        },
        RefreshProtectedSettings::No);
}

URLFilterVerdict QVTURLFilter::verdict(const URL& url, const ListPointer& prohibited, const ListPointer& permitted) const
{
    using Match = RegularExpression::MatchResult;
    if (url.absoluteString().size() > kMaxMatchedURLLength) {
        DDLogWarn("URL filter: refused a URL of %zu characters (%s), longer than the %zu the filter matches",
            url.absoluteString().size(), logHost(url).c_str(), kMaxMatchedURLLength);
        return URLFilterVerdict::Block;
    }
    ServerResolvedURL resolved(url);
    if (!resolved.hasValidHost()) {
        DDLogWarn("URL filter: refused a URL whose host is not a valid host name (%s)", logHost(url).c_str());
        return URLFilterVerdict::Block;
    }
    FilterURL prepared(resolved.url());
    if (prohibited) {
        // A prohibited rule that cannot be decided refuses, as if it matched.
        if (prohibited->findMatch(prepared) != Match::NoMatch)
            return URLFilterVerdict::Block;
    }
    if (url.scheme() == "about")
        return URLFilterVerdict::Allow;
    if (permitted && permitted->findMatch(prepared) == Match::Match)
        return URLFilterVerdict::Allow;
    return URLFilterVerdict::NoRuleMatched;
}

URLFilterVerdict QVTURLFilter::testURLAllowed(const URL& url) const
{
    std::optional<std::string> examStartURL;
    ListPointer examStartList;
    {
        std::lock_guard lock(listsMutex_);
        examStartURL = examStartURL_;
        examStartList = examStartList_;
    }
    // The program itself was asked to open it.
    if (examStartURL && url.absoluteString() == *examStartURL)
        return URLFilterVerdict::Allow;
    const URLFilterVerdict decided
        = verdict(url, list(&QVTURLFilter::prohibitedList_), list(&QVTURLFilter::permittedList_));
    if (decided != URLFilterVerdict::NoRuleMatched || !examStartList)
        return decided;
    ServerResolvedURL resolved(url);
    return examStartList->findMatch(FilterURL(resolved.url())) == RegularExpression::MatchResult::Match
        ? URLFilterVerdict::Allow
        : URLFilterVerdict::NoRuleMatched;
}

bool QVTURLFilter::testOriginMayBeAllowed(std::string_view scheme, std::string_view host, int port) const
{
    using Match = RegularExpression::MatchResult;
    const std::string hostText = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
    const std::optional<URL> origin
        = URL::parse(std::string(scheme) + "://" + hostText + ":" + std::to_string(port) + "/");
    if (!origin)
        return false;
    const ServerResolvedURL resolved(*origin);
    if (!resolved.hasValidHost())
        return false;
    const FilterURL prepared(resolved.url());
    ListPointer examStartList;
    {
        std::lock_guard lock(listsMutex_);
        examStartList = examStartList_;
    }
    const ListPointer prohibited = list(&QVTURLFilter::prohibitedList_);
    for (size_t index = 0; prohibited && index < prohibited->rules().size(); ++index) {
        const auto* expression = std::get_if<QVTURLFilterRegexExpression>(&prohibited->rules()[index]);
        if (expression && expression->testsOriginOnly() && expression->matchOrigin(prepared) != Match::NoMatch)
            return false;
    }
    for (const ListPointer& permitted : { list(&QVTURLFilter::permittedList_), examStartList }) {
        for (size_t index = 0; permitted && index < permitted->rules().size(); ++index) {
            const auto* expression = std::get_if<QVTURLFilterRegexExpression>(&permitted->rules()[index]);
            if (!expression || expression->matchOrigin(prepared) != Match::NoMatch)
                return true;
        }
    }
    return false;
}

void QVTURLFilter::setExamStartURL(const std::optional<std::string>& url)
{
    std::optional<std::string> exact;
    ListPointer rules;
    if (url && !url->empty()) {
        if (const std::optional<URL> parsed = URL::parse(*url))
            exact = parsed->absoluteString();
        Error error;
        QVTURLFilterRegexExpression compiled = QVTURLFilterRegexExpression::regexFilterExpressionWithString(*url, &error);
        if (!error.domain.empty() || compiled.matchesNothing()) {
            DDLogWarn("URL filter: the exam's start URL gives no rule (%s)",
                error.domain.empty() ? "it is not a URL" : error.summary().c_str());
        } else {
            QVTURLFilterRuleList list;
            list.push_back(std::move(compiled));
            rules = std::make_shared<const URLFilterRuleList>(std::move(list));
        }
    }
    std::lock_guard lock(listsMutex_);
    examStartURL_ = std::move(exact);
    examStartList_ = std::move(rules);
}

bool QVTURLFilter::testURLIgnored(const URL& url) const
{
    if (url.absoluteString().size() > kMaxMatchedURLLength)
        return false;
    ServerResolvedURL resolved(url);
    if (!resolved.hasValidHost())
        return false;
    ListPointer ignore = list(&QVTURLFilter::ignoreList_);
    return ignore && ignore->findMatch(FilterURL(resolved.url())) == RegularExpression::MatchResult::Match;
}

// static
bool QVTURLFilter::URLMatchesFilterExpression(const URL& url, const QVTURLFilterRegexExpression& expression)
{
    if (url.absoluteString().size() > kMaxMatchedURLLength)
        return false;
    ServerResolvedURL resolved(url);
    if (!resolved.hasValidHost())
        return false;
    auto result = expression.matchURL(FilterURL(resolved.url()));
    if (result == RegularExpression::MatchResult::Failed)
        DDLogError("URL filter: the expression \"%s\" could not be decided for %s", expression.string().c_str(),
            logHost(url).c_str());
    return result == RegularExpression::MatchResult::Match;
}

// static
bool QVTURLFilter::regexFilterExpressionHasMatchesInString(const RegularExpression& regex,
    std::optional<std::string_view> text)
{
    if (!text || text->size() > kMaxMatchedURLLength)
        return false;
    auto result = regex.search(*text);
    if (result == RegularExpression::MatchResult::Failed)
        DDLogError("URL filter: the expression \"%s\" could not be decided for a text of %zu characters",
            regex.pattern().c_str(), text->size());
    return result == RegularExpression::MatchResult::Match;
}

void QVTURLFilter::addRuleAction(URLFilterRuleAction action, const QVTURLFilterExpression& expression)
{
    std::string text = expression.string();
    if (text.empty())
        return;
    if (expression.isUnparseable()) {
        DDLogWarn("URL filter: learning mode got an expression that is not a URL; no rule added");
        return;
    }
    Error error;
    auto compiled = QVTURLFilterRegexExpression::regexFilterExpressionWithString(text, &error);
    if (!error.domain.empty() || compiled.matchesNothing()) {
        DDLogWarn("URL filter: learning mode could not compile \"%s\"; no rule added", text.c_str());
        return;
    }

    if (action == URLFilterRuleAction::Ignore) {
        appendToList(&QVTURLFilter::ignoreList_, std::move(compiled));
        Value::Array ignoreList = storedArray(kURLFilterIgnoreListKey);
        ignoreList.emplace_back(text);
        writeFilterSettings({ { std::string(kURLFilterIgnoreListKey), std::move(ignoreList) } },
            RefreshProtectedSettings::Yes);
        return;
    }
    if (action == URLFilterRuleAction::Block)
        appendToList(&QVTURLFilter::prohibitedList_, std::move(compiled));
    else if (action == URLFilterRuleAction::Allow)
        appendToList(&QVTURLFilter::permittedList_, std::move(compiled));

    Value::Array rules = storedArray(kURLFilterRulesKey);
    Value::Dictionary record {
        { "active", true },
        { "regex", false },
        { "action", static_cast<int64_t>(action) },
        { "expression", text },
    };
    postFilterExpressionAdded(*this, record);
    rules.emplace_back(std::move(record));
    writeFilterSettings({ { std::string(kURLFilterRulesKey), std::move(rules) } },
        RefreshProtectedSettings::Yes);
}

namespace {

std::optional<QVTURLFilterRuleList> rulesOf(const std::shared_ptr<const URLFilterRuleList>& list)
{
    if (!list)
        return std::nullopt;
    return list->rules();
}

std::shared_ptr<const URLFilterRuleList> listOf(std::optional<QVTURLFilterRuleList> rules)
{
    if (!rules)
        return nullptr;
    return std::make_shared<const URLFilterRuleList>(std::move(*rules));
}

}

std::optional<QVTURLFilterRuleList> QVTURLFilter::permittedList() const
{
    return rulesOf(list(&QVTURLFilter::permittedList_));
}

void QVTURLFilter::setPermittedList(std::optional<QVTURLFilterRuleList> list)
{
    setList(&QVTURLFilter::permittedList_, listOf(std::move(list)));
}

std::optional<QVTURLFilterRuleList> QVTURLFilter::prohibitedList() const
{
    return rulesOf(list(&QVTURLFilter::prohibitedList_));
}

void QVTURLFilter::setProhibitedList(std::optional<QVTURLFilterRuleList> list)
{
    setList(&QVTURLFilter::prohibitedList_, listOf(std::move(list)));
}

std::optional<QVTURLFilterRuleList> QVTURLFilter::ignoreList() const
{
    return rulesOf(list(&QVTURLFilter::ignoreList_));
}

void QVTURLFilter::setIgnoreList(std::optional<QVTURLFilterRuleList> list)
{
    setList(&QVTURLFilter::ignoreList_, listOf(std::move(list)));
}

// static
void QVTURLFilter::resetForTesting()
{
    QVTURLFilter& filter = sharedQVTURLFilter();
    filter.enableURLFilter_ = false;
    filter.enableContentFilter_ = false;
    filter.learningMode_ = false;
    filter.setList(&QVTURLFilter::permittedList_, nullptr);
    filter.setList(&QVTURLFilter::prohibitedList_, nullptr);
    filter.setList(&QVTURLFilter::ignoreList_, nullptr);
    filter.setExamStartURL(std::nullopt);
}

}
