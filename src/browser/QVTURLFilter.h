#pragma once

#include "browser/QVTURLFilterExpression.h"
#include "browser/QVTURLFilterRegexExpression.h"
#include "browser/URLFilterRuleList.h"
#include "platform/core/Error.h"
#include "platform/core/RegularExpression.h"
#include "platform/core/URL.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The verdict of a URL test. Only Allow lets a URL load.
enum class URLFilterVerdict : uint64_t {
    Block = 0,         // a prohibited rule matched
    Allow = 1,
    Ignore = 2,        // a learning-mode answer; never a verdict of testURLAllowed
    NoRuleMatched = 3,
};

// What a rule does: the "action" of a rule record, and the answer of the learning-mode sheet.
enum class URLFilterRuleAction : int64_t { Block = 0, Allow = 1, Ignore = 2 };

// Decides whether the browser windows may load a URL. It holds three lists
// compiled from the settings: prohibited rules, permitted rules, and ignore
// rules (URLs for which learning mode does not offer its sheet again).
//
// Rule record (one element of the setting "org_tarnwick_QVT_URLFilterRules"):
// {"active": Boolean, "expression": string, "regex": Boolean, "action":
// integer 0 block / 1 allow}; a rule is used only when active with a non-empty
// expression, which is a regular expression (ICU syntax, case-insensitive,
// "^"/"$" also at line ends, matched anywhere in the URL's absolute text) when
// "regex" is YES, else a wildcard expression (QVTURLFilterRegexExpression).
//
// Every test matches the URL as a server would serve it (ServerResolvedURL:
// the host without trailing dots, the decoded path with "\" as "/" and
// without dot segments); a URL whose host is no valid host name even then is
// refused (Block) and matches no ignore rule or expression.
//
// URLs longer than kMaxMatchedURLLength are not matched: testURLAllowed
// refuses them (Block) and testURLIgnored answers NO. A rule whose match
// cannot be decided within the step limit of RegularExpression counts as
// refusing the URL (a prohibited rule as matched, a permitted one as not).
//
// Settings: read from and written to the settings store
// (QVTEncryptedUserDefaults) in the mode it works on; after learning mode
// stores a rule, the cryptor recomputes the browser exam key and the
// configuration key (QVTCryptor::updateEncryptedUserDefaults).
//
// Threads: built for the main thread, safe on any. The lists are immutable
// snapshots, replaced atomically; the flags are atomics. The store and the
// cryptor may be called from any thread.
class QVTURLFilter {
public:
    // The longest URL text the filter matches: the engine's own URL limit.
    static constexpr size_t kMaxMatchedURLLength = 2 * 1024 * 1024;

    static QVTURLFilter& sharedQVTURLFilter();

    QVTURLFilter(const QVTURLFilter&) = delete;
    QVTURLFilter& operator=(const QVTURLFilter&) = delete;

    // updateFilterRulesQvtRules(false).
    [[nodiscard]] std::optional<Error> updateFilterRules();
    // Rebuilds the prohibited and permitted lists from the settings, then,
    // with the filter on, appends the start URL as a permitted rule unless it
    // is already allowed or empty. With `qvtRules` it then writes the legacy
    // rule strings. A rule that does not compile leaves both lists empty
    // (every URL but "about:" ones refused) and is returned; nothing else is
    // read or written then.
    [[nodiscard]] std::optional<Error> updateFilterRulesQvtRules(bool qvtRules);
    // Rebuilds the ignore list from "org_tarnwick_QVT_URLFilterIgnoreList";
    // an entry that does not compile leaves it empty and is returned.
    [[nodiscard]] std::optional<Error> updateIgnoreRuleList();
    // Empties the ignore list and stores an empty array in the setting.
    void clearIgnoreRuleList();

    // Writes "org_tarnwick_QVT_blacklistURLFilter" and
    // "org_tarnwick_QVT_whitelistURLFilter" (the rule strings of the
    // prohibited and permitted lists), "org_tarnwick_QVT_urlFilterRegex" YES
    // and "org_tarnwick_QVT_urlFilterTrustedContent" (the content-filter setting).
    void createQvtRuleLists();
    // The entries joined by ";": a regular expression as written, a wildcard
    // expression as its single-pattern text; the empty text for an empty list.
    static std::string qvtRuleStringForQVTURLFilterRuleList(const QVTURLFilterRuleList& list);

    // The exam's start URL exactly (Allow); then prohibited rules first
    // (Block), then the scheme "about" (exactly, Allow), then the permitted
    // rules and the exam start URL's rule (Allow); NoRuleMatched otherwise.
    // Independent of enableURLFilter, which callers check first.
    URLFilterVerdict testURLAllowed(const URL& url) const;

    // Whether some URL of `scheme` on `host` and `port` may be allowed,
    // judged by the origin alone (all a proxy sees of a tunnel): a permitted
    // wildcard rule (or the exam start URL's rule) accepts its scheme, host
    // and port, or a permitted regular expression exists (which URLs those
    // match cannot be told by their origin); and no prohibited wildcard rule
    // that tests the origin alone refuses it. A host that is no valid host
    // name may not be.
    bool testOriginMayBeAllowed(std::string_view scheme, std::string_view host, int port) const;

    // The URL the program was asked to open as the exam's start when it is
    // not the setting `startURL` (a launch link's assessment URL); nullopt or
    // empty: none. It is always allowed, and it counts as the start URL for
    // the implicit rule: the wildcard expression of its text is permitted.
    // Neither enters the rule lists, the settings or the legacy rule strings.
    void setExamStartURL(const std::optional<std::string>& url);
    // YES when an ignore rule matches the URL.
    bool testURLIgnored(const URL& url) const;
    // YES when the URL satisfies every part of the compiled expression.
    static bool URLMatchesFilterExpression(const URL& url, const QVTURLFilterRegexExpression& expression);
    // NO for a missing text; otherwise YES when the expression finds a match anywhere in it.
    static bool regexFilterExpressionHasMatchesInString(const RegularExpression& regex,
        std::optional<std::string_view> text);

    // Learning mode: adds the expression as a rule with `action` (Block or
    // Allow: to the lists, to "org_tarnwick_QVT_URLFilterRules", posting
    // "filterExpressionAdded" on the default notification centre, with the
    // filter as sender and the new rule record as user information, before
    // the record is stored;
    // Ignore: to the ignore list and "org_tarnwick_QVT_URLFilterIgnoreList",
    // posting nothing). Another action value changes no list but records the
    // rule. An empty expression, or one that does not compile or is no URL,
    // adds nothing. Effective at once.
    void addRuleAction(URLFilterRuleAction action, const QVTURLFilterExpression& expression);

    bool enableURLFilter() const { return enableURLFilter_; }
    void setEnableURLFilter(bool enable) { enableURLFilter_ = enable; }
    bool enableContentFilter() const { return enableContentFilter_; }
    void setEnableContentFilter(bool enable) { enableContentFilter_ = enable; }
    bool learningMode() const { return learningMode_; }
    void setLearningMode(bool learningMode) { learningMode_ = learningMode; }

    // Copies of the lists; nullopt until their first rebuild.
    std::optional<QVTURLFilterRuleList> permittedList() const;
    void setPermittedList(std::optional<QVTURLFilterRuleList> list);
    std::optional<QVTURLFilterRuleList> prohibitedList() const;
    void setProhibitedList(std::optional<QVTURLFilterRuleList> list);
    std::optional<QVTURLFilterRuleList> ignoreList() const;
    void setIgnoreList(std::optional<QVTURLFilterRuleList> list);

    // Puts the shared filter back into its state at creation (flags off, no lists).
    static void resetForTesting();

private:
    using ListPointer = std::shared_ptr<const URLFilterRuleList>;

    QVTURLFilter() = default;

    URLFilterVerdict verdict(const URL& url, const ListPointer& prohibited, const ListPointer& permitted) const;
    ListPointer list(const ListPointer QVTURLFilter::*member) const;
    void setList(ListPointer QVTURLFilter::*member, ListPointer list);
    void appendToList(ListPointer QVTURLFilter::*member, QVTURLFilterRule rule);

    std::atomic<bool> enableURLFilter_ = false;
    std::atomic<bool> enableContentFilter_ = false;
    std::atomic<bool> learningMode_ = false;
    mutable std::mutex listsMutex_;
    ListPointer permittedList_;
    ListPointer prohibitedList_;
    ListPointer ignoreList_;
    // The exam start URL's absolute text and its implicit rule.
    std::optional<std::string> examStartURL_;
    ListPointer examStartList_;
};

}
