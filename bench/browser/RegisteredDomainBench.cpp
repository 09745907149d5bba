// Registered-domain lookups per second: KKDomain::registeredDomain on the
// compiled-in rule tree beside libpsl's psl_registrable_domain on the same
// public-suffix list, over hosts made from every rule of the list (below it,
// at it, under wildcards and exceptions) plus IP addresses and unlisted
// top-level domains. Prints how many answers differ before timing, and the
// ratio of the two at the end.

#include "browser/KKDomain.h"
#include "platform/core/URL.h"

#include "RecordingReporter.h"

#include <benchmark/benchmark.h>
#include <libpsl.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace lorvane;

namespace {

const char* kListPath = "/usr/share/publicsuffix/public_suffix_list.dat";

std::vector<std::string> makeHosts()
{
    std::vector<std::string> hosts = { "192.168.1.10", "10.0.0.1", "a.host.unknown", "localhost", "www.example.com" };
    std::ifstream in(kListPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string rule;
        if (!(words >> rule) || rule.starts_with("//"))
            continue;
        if (rule.starts_with('!'))
            rule.erase(0, 1);
        if (rule.starts_with("*."))
            rule.replace(0, 1, "wild");
        auto ascii = URL::asciiHostName(rule);
        if (!ascii)
            continue;
        hosts.push_back(*ascii);
        hosts.push_back("example." + *ascii);
        hosts.push_back("www.foo." + *ascii);
    }
    return hosts;
}

const psl_ctx_t* pslContext()
{
    // The system's list (the one the rule tree is generated from), else libpsl's built-in one.
    static const psl_ctx_t* const context = psl_latest(nullptr);
    return context;
}

const std::vector<std::string>& hosts()
{
    static const std::vector<std::string> all = [] {
        auto made = makeHosts();
        const psl_ctx_t* psl = pslContext();
        size_t differ = 0;
        for (const std::string& host : made) {
            auto ours = KKDomain::registeredDomain(host);
            const char* theirs = psl_registrable_domain(psl, host.c_str());
            if (ours.value_or("") != (theirs ? theirs : "")) {
                if (differ < 10)
                    std::fprintf(stderr, "differs: %s lorvane=%s libpsl=%s\n", host.c_str(),
                        ours.value_or("(none)").c_str(), theirs ? theirs : "(none)");
                ++differ;
            }
        }
        std::fprintf(stderr, "%zu hosts, %zu answers differ from libpsl\n", made.size(), differ);
        return made;
    }();
    return all;
}

void lorvane_lookup(benchmark::State& state)
{
    const auto& all = hosts();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KKDomain::registeredDomain(all[i]));
        i = (i + 1) % all.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void libpsl_lookup(benchmark::State& state)
{
    const auto& all = hosts();
    const psl_ctx_t* psl = pslContext();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psl_registrable_domain(psl, all[i].c_str()));
        i = (i + 1) % all.size();
    }
    state.SetItemsProcessed(state.iterations());
}

}

BENCHMARK(lorvane_lookup);
BENCHMARK(libpsl_lookup);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("registered domain lookup vs libpsl", "lorvane_lookup", "libpsl_lookup", "ns");
    benchmark::Shutdown();
    return 0;
}
