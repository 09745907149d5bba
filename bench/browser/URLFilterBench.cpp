// Time per URL verdict with 10, 200 and 2,000 rules (a quarter of them regular
// expressions, a fifth prohibited), over URLs that match late, by a regular
// expression, or not at all. Three contenders per rule count:
//   lorvane_filter QVTURLFilter::testURLAllowed (host index, literal prefilter,
//                 wildcard fast paths, ICU for the rest);
//   icu_each      the same rules tested one by one with ICU, in list order;
//   re2_set       RE2's set matcher over the legacy single-pattern texts and
//                 the regex rules (the speed peer; the legacy texts are more
//                 permissive than part-wise matching, so verdicts may differ).
// Prints our time against each of the other two at the end.

#include "browser/QVTURLFilter.h"
#include "platform/core/URL.h"

#include "RecordingReporter.h"
#include "URLFilterReference.h"

#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace lorvane;

namespace {

struct RuleSource {
    std::string text;
    bool regex;
    bool prohibited;
};

std::string host(int i)
{
    return "site" + std::to_string(i) + ".exam" + std::to_string(i % 7) + ".test";
}

std::string escaped(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '.')
            result += '\\';
        result += c;
    }
    return result;
}

std::vector<RuleSource> makeRules(int count)
{
    std::vector<RuleSource> rules;
    for (int i = 0; i < count; ++i) {
        std::string h = host(i);
        bool prohibited = i % 5 == 0;
        switch (i % 8) {
        case 0: rules.push_back({ h, false, prohibited }); break;
        case 1: rules.push_back({ "*." + h, false, prohibited }); break;
        case 2: rules.push_back({ h + "/quiz/*", false, prohibited }); break;
        case 3: rules.push_back({ "https://." + h + "/login", false, prohibited }); break;
        case 4: rules.push_back({ h + "/a/b.html?id=*", false, prohibited }); break;
        case 5: rules.push_back({ "^https?://([a-z0-9-]+\\.)*" + escaped(h) + "/", true, prohibited }); break;
        case 6: rules.push_back({ escaped(h) + "/(quiz|exam)/[0-9]+", true, prohibited }); break;
        default: rules.push_back({ "cdn" + std::to_string(i) + ".static.test/lib/*", false, prohibited }); break;
        }
    }
    return rules;
}

std::vector<URL> makeURLs(int count)
{
    std::string saml(600, 'Q');
    std::vector<std::string> texts = {
        "https://www." + host(count - 1) + "/quiz/17?x=1",
        "https://a.b." + host(count - 4) + "/a/b.html?id=42",
        "https://" + host(count - 2) + "/exam/123",
        "https://unknown.example.org/path/to/page.html?a=b",
        "https://cdn.other.test/lib/app.js",
        "https://login.idp.test/saml?SAMLRequest=" + saml,
        "https://www.site" + std::to_string(count) + ".exam0.test/quiz/1",
        "https://" + host(1) + "/quiz/1",
    };
    std::vector<URL> urls;
    for (const auto& text : texts)
        urls.push_back(*URL::parse(text));
    return urls;
}

struct Fixture {
    QVTURLFilterRuleList prohibited;
    QVTURLFilterRuleList permitted;
    std::vector<URL> urls;
    std::unique_ptr<RE2::Set> re2Prohibited;
    std::unique_ptr<RE2::Set> re2Permitted;
};

std::unique_ptr<RE2::Set> makeSet(const QVTURLFilterRuleList& rules)
{
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    options.set_max_mem(int64_t(1) << 30);
    auto set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
    for (const auto& rule : rules) {
        std::string pattern = std::holds_alternative<RegularExpression>(rule)
            ? std::get<RegularExpression>(rule).pattern()
            : std::get<QVTURLFilterRegexExpression>(rule).string();
        if (set->Add("(?m)" + pattern, nullptr) < 0)
            std::fprintf(stderr, "re2 refuses %s\n", pattern.c_str());
    }
    if (!set->Compile())
        std::fprintf(stderr, "re2 set does not compile\n");
    return set;
}

const Fixture& fixture(int count)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[count];
    if (slot)
        return *slot;
    slot = std::make_unique<Fixture>();
    for (const RuleSource& source : makeRules(count)) {
        QVTURLFilterRule rule = source.regex
            ? QVTURLFilterRule(*RegularExpression::create(source.text, { .caseInsensitive = true, .anchorsMatchLines = true }, nullptr))
            : QVTURLFilterRule(QVTURLFilterRegexExpression::regexFilterExpressionWithString(source.text, nullptr));
        (source.prohibited ? slot->prohibited : slot->permitted).push_back(std::move(rule));
    }
    slot->urls = makeURLs(count);
    slot->re2Prohibited = makeSet(slot->prohibited);
    slot->re2Permitted = makeSet(slot->permitted);

    QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    filter.setProhibitedList(slot->prohibited);
    filter.setPermittedList(slot->permitted);
    int agree = 0;
    for (const URL& url : slot->urls)
        agree += filter.testURLAllowed(url) == reference::verdict(slot->prohibited, slot->permitted, url);
    std::fprintf(stderr, "%d rules: lorvane and icu_each agree on %d of %zu URLs\n", count, agree, slot->urls.size());
    return *slot;
}

void lorvane_filter(benchmark::State& state, int rules)
{
    const Fixture& f = fixture(rules);
    QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    filter.setProhibitedList(f.prohibited);
    filter.setPermittedList(f.permitted);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.testURLAllowed(f.urls[i]));
        i = (i + 1) % f.urls.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void icu_each(benchmark::State& state, int rules)
{
    const Fixture& f = fixture(rules);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reference::verdict(f.prohibited, f.permitted, f.urls[i]));
        i = (i + 1) % f.urls.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void re2_set(benchmark::State& state, int rules)
{
    const Fixture& f = fixture(rules);
    size_t i = 0;
    for (auto _ : state) {
        const URL& url = f.urls[i];
        URLFilterVerdict verdict = URLFilterVerdict::NoRuleMatched;
        if (f.re2Prohibited->Match(url.absoluteString(), nullptr))
            verdict = URLFilterVerdict::Block;
        else if (url.scheme() == "about" || f.re2Permitted->Match(url.absoluteString(), nullptr))
            verdict = URLFilterVerdict::Allow;
        benchmark::DoNotOptimize(verdict);
        i = (i + 1) % f.urls.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void parse_url(benchmark::State& state)
{
    const std::string text = "https://www.site199.exam3.test/quiz/17?x=1#top";
    for (auto _ : state)
        benchmark::DoNotOptimize(URL::parse(text));
}

}

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("parse_url", parse_url);
    // The three contenders of one rule count side by side.
    for (int rules : { 10, 200, 2000 }) {
        std::string suffix = std::string("/").append(std::to_string(rules));
        benchmark::RegisterBenchmark(("lorvane_filter" + suffix).c_str(), lorvane_filter, rules);
        benchmark::RegisterBenchmark(("icu_each" + suffix).c_str(), icu_each, rules);
        benchmark::RegisterBenchmark(("re2_set" + suffix).c_str(), re2_set, rules);
    }
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int rules : { 10, 200, 2000 }) {
        std::string suffix = std::string("/").append(std::to_string(rules));
        std::string label = "URL filter, " + std::to_string(rules) + " rules";
        reporter.printRatio(label + " vs RE2 set", "lorvane_filter" + suffix, "re2_set" + suffix, "ns/URL");
        reporter.printRatio(label + " vs ICU rule by rule", "lorvane_filter" + suffix, "icu_each" + suffix, "ns/URL");
    }
    benchmark::Shutdown();
    return 0;
}
