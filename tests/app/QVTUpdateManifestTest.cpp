#include "app/QVTUpdateManifest.h"

#include "platform/runtime/ScopedVirtualRuntime.h"
#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lorvane {
namespace {

using Outcome = QVTUpdateManifestVerdict::Outcome;

TEST(QVTUpdateManifestTest, VersionComponents)
{
    constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* version;
        std::vector<int64_t> components;
    } const kCases[] = {
        { "3.2.1", { 3, 2, 1 } },
        { "v10-beta2", { 10, 2 } },
        { "beta", {} },
        { "", {} },
        { "007.0", { 7, 0 } },
        // Remote text: digits beyond 64 bits saturate instead of overflowing.
        { "99999999999999999999999999.1", { kLargest, 1 } },
        { "9223372036854775807", { kLargest } },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(QVTVersionComponents(c.version), c.components);
    }
}

TEST(QVTUpdateManifestTest, NewerComparesNumberByNumberWithMissingNumbersAsZero)
{
    struct Case {
        const char* installed;
        const char* available;
        bool newer;
    } const kCases[] = {
        { "3.2.0", "3.2", false },
        { "3.2", "3.2.0", false },
        { "3.9", "3.10", true },
        { "3.10", "3.9", false },
        { "3.2", "3.2.1", true },
        { "4", "3.99.99", false },
        { "1.0.0", "99999999999999999999999", true },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.installed) + " vs " + c.available);
        EXPECT_EQ(QVTVersionIsNewer(QVTVersionComponents(c.installed), QVTVersionComponents(c.available)), c.newer);
    }
}

TEST(QVTUpdateManifestTest, VerdictOnTheManifest)
{
    struct Case {
        const char* name;
        std::optional<std::string> manifest;
        Outcome outcome;
        std::string downloadURL;
    } const kCases[] = {
        { "nothing came back", std::nullopt, Outcome::NoManifest, "" },
        { "not JSON", "<html>Service unavailable</html>", Outcome::NotAnObject, "" },
        { "a JSON array", R"(["1.2"])", Outcome::NotAnObject, "" },
        { "no version", R"({"LorvaneDownloadPath": "https://example.org/x.deb"})", Outcome::NoUsableVersion, "" },
        { "version is a number", R"({"Version": 3})", Outcome::NoUsableVersion, "" },
        { "version without digits", R"({"Version": "latest"})", Outcome::NoUsableVersion, "" },
        { "older", R"({"Version": "0.9", "LorvaneDownloadPath": "https://example.org/x.deb"})", Outcome::NotNewer, "" },
        { "same", R"({"Version": "1.0", "LorvaneDownloadPath": "https://example.org/x.deb"})", Outcome::NotNewer, "" },
        { "newer over plain http", R"({"Version": "1.1", "LorvaneDownloadPath": "http://example.org/x.deb"})",
            Outcome::InstallerNotHttps, "" },
        { "newer without installer", R"({"Version": "1.1"})", Outcome::InstallerNotHttps, "" },
        { "newer, installer no URL", R"({"Version": "1.1", "LorvaneDownloadPath": "x.deb"})",
            Outcome::InstallerNotHttps, "" },
        { "newer", R"({"Version": "1.1", "LorvaneDownloadPath": "https://example.org/lorvane 1.1.deb"})",
            Outcome::Newer, "https://example.org/lorvane 1.1.deb" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QVTUpdateManifestVerdict verdict = evaluateUpdateManifest(c.manifest, "1.0.0");
        EXPECT_EQ(verdict.outcome, c.outcome);
        EXPECT_EQ(verdict.downloadURL, c.downloadURL);
    }
}

// The fetch against a real server on loopback: the completion arrives on
// the main queue, which the test turns until it did (or a real-time bound).
class UpdateManifestFetchTest : public ::testing::Test {
protected:
    std::optional<std::optional<std::string>> fetch(Duration timeout)
    {
        std::optional<std::optional<std::string>> result;
        auto fetch = QVTUpdateManifestFetch::start(*runtime_, server_.url("/manifest.json"), timeout,
            [&result](std::optional<std::string> text) { result = std::move(text); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!result && std::chrono::steady_clock::now() < deadline) {
            runtime_->runUntilIdle();
            if (!result)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return result;
    }

    ScopedVirtualRuntime runtime_;
    testing::HttpTestServer server_;
};

TEST_F(UpdateManifestFetchTest, NewerOlderAndMalformedManifests)
{
    struct Case {
        const char* name;
        std::string body;
        Outcome outcome;
    } const kCases[] = {
        { "newer", R"({"Version": "1.2.0", "LorvaneDownloadPath": "https://downloads.example.org/lorvane.deb"})",
            Outcome::Newer },
        { "older", R"({"Version": "0.9.7", "LorvaneDownloadPath": "https://downloads.example.org/lorvane.deb"})",
            Outcome::NotNewer },
        { "malformed", R"({"Version": "1.2.0", )", Outcome::NotAnObject },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        server_.setAnswer({ { "status", 200 }, { "body", c.body } });
        auto text = fetch(QVTUpdateManifestFetch::kTimeout);
        ASSERT_TRUE(text) << "no completion";
        ASSERT_TRUE(*text);
        EXPECT_EQ(**text, c.body);
        EXPECT_EQ(evaluateUpdateManifest(*text, "1.0.0").outcome, c.outcome);
    }
}

TEST_F(UpdateManifestFetchTest, SlowServiceEndsAtTheTimeOutWithoutManifest)
{
    server_.setAnswer({ { "status", 200 }, { "body", R"({"Version": "9"})" }, { "stallSeconds", 30 } });
    auto started = std::chrono::steady_clock::now();
    auto text = fetch(std::chrono::milliseconds(500));
    ASSERT_TRUE(text) << "no completion";
    EXPECT_FALSE(*text);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(evaluateUpdateManifest(*text, "1.0.0").outcome, Outcome::NoManifest);
}

TEST_F(UpdateManifestFetchTest, DestroyedFetchNeverCompletes)
{
    server_.setAnswer({ { "status", 200 }, { "body", "{}" }, { "stallSeconds", 30 } });
    bool completed = false;
    {
        auto fetch = QVTUpdateManifestFetch::start(*runtime_, server_.url("/manifest.json"),
            QVTUpdateManifestFetch::kTimeout, [&completed](std::optional<std::string>) { completed = true; });
        ASSERT_TRUE(server_.request(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    runtime_->runUntilIdle();
    EXPECT_FALSE(completed);
}

}
}
