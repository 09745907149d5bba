// Opening a password-protected settings file ("pswd") beside the floor set by
// its key derivation: the reader's whole chain from the file's bytes to the
// settings dictionary (outer gzip, prefix, envelope with its two PBKDF2-SHA1
// derivations of 10,000 rounds, AES-256-CBC and HMAC-SHA256, inner gzip,
// property-list parse) against the two derivations alone, done directly with
// OpenSSL. The dialogs and the settings store are left out: they do not
// depend on the file.

#include "RecordingReporter.h"
#include "platform/core/PropertyList.h"
#include "settings/NSDataZIPExtension.h"
#include "settings/QVTConfigFileManager.h"
#include "settings/RNDecryptor.h"
#include "settings/RNEncryptor.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>

using namespace lorvane;

namespace {

const std::string kPassword = "exam password 2026";
constexpr const char* kPrefix = "pswd";
constexpr size_t kPrefixLength = 4;

// Exam settings of a typical size: a start URL, a few dozen options and a
// list of filter rules.
Value::Dictionary examSettings()
{
    Value::Dictionary settings {
        { "qvtConfigPurpose", Value(0) },
        { "startURL", Value("https://exam.example.org/course/42/quiz") },
        { "allowQuit", Value(false) },
    };
    for (int i = 0; i < 40; ++i)
        settings["option" + std::to_string(i)] = Value(i % 3 == 0);
    Value::Array rules;
    for (int i = 0; i < 30; ++i) {
        rules.push_back(Value(Value::Dictionary {
            { "action", Value(1) },
            { "active", Value(true) },
            { "expression", Value("site" + std::to_string(i) + ".example.org/*") },
            { "regex", Value(false) },
        }));
    }
    settings["URLFilterRules"] = Value(std::move(rules));
    return settings;
}

const Data& settingsFile()
{
    static const Data file = [] {
        auto xml = plist::writeXml(Value(examSettings()));
        auto envelope = RNEncryptor::encryptData(*NSDataZIPExtension::gzipDeflate(*xml), kRNCryptorAES256Settings,
            kPassword, nullptr);
        Data layer(kPrefix, kPrefix + kPrefixLength);
        layer.insert(layer.end(), envelope->begin(), envelope->end());
        return *NSDataZIPExtension::gzipDeflate(layer);
    }();
    return file;
}

void open_pswd(benchmark::State& state)
{
    const Data& file = settingsFile();
    for (auto _ : state) {
        auto layer = NSDataZIPExtension::gzipInflate(file);
        if (!layer || layer->size() < kPrefixLength || std::string(layer->begin(), layer->begin() + kPrefixLength) != kPrefix)
            std::abort();
        auto plaintext = RNDecryptor::decryptData(std::span(*layer).subspan(kPrefixLength), kPassword, nullptr);
        auto xml = plaintext ? NSDataZIPExtension::gzipInflate(*plaintext) : std::nullopt;
        auto settings = xml ? QVTConfigFileManager::getPreferencesDictionaryFromConfigData(*xml, nullptr) : std::nullopt;
        if (!settings)
            state.SkipWithError("the settings did not open");
        benchmark::DoNotOptimize(settings);
    }
}

// The envelope's two key derivations: PBKDF2-HMAC-SHA1, 10,000 rounds, an
// 8-byte salt each, 32-byte keys.
void two_derivations(benchmark::State& state)
{
    const unsigned char salts[2][8] = { { 1, 2, 3, 4, 5, 6, 7, 8 }, { 8, 7, 6, 5, 4, 3, 2, 1 } };
    unsigned char keys[2][32];
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            if (PKCS5_PBKDF2_HMAC_SHA1(kPassword.data(), static_cast<int>(kPassword.size()), salts[i], sizeof salts[i],
                    10000, sizeof keys[i], keys[i])
                != 1)
                std::abort();
        }
        benchmark::DoNotOptimize(keys);
    }
}

}

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("settings/open_pswd", open_pswd)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("settings/two_derivations", two_derivations)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("settings file open (pswd) vs its two PBKDF2 derivations", "settings/open_pswd",
        "settings/two_derivations", "ms");
    benchmark::Shutdown();
    return 0;
}
