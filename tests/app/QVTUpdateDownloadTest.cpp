#include "app/QVTUpdateDownload.h"

#include "platform/runtime/ScopedVirtualRuntime.h"
#include "support/HttpTestServer.h"
#include "support/OpensslPeer.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lorvane {
namespace {

using testing::HttpTestServer;
using testing_support::OpensslPeer;

TEST(QVTUpdateDownloadTest, SuggestedFileName)
{
    struct Case {
        const char* url;
        const char* name;
    } const kCases[] = {
        { "https://downloads.example.org/lorvane/Lorvane-1.2.deb", "Lorvane-1.2.deb" },
        { "https://downloads.example.org/Lorvane%201.2.deb?channel=x", "Lorvane 1.2.deb" },
        { "https://downloads.example.org/", "Lorvane update" },
        { "https://downloads.example.org/a/..", "Lorvane update" },
        { "no url", "Lorvane update" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(QVTUpdateDownload::suggestedFileName(c.url), c.name);
    }
}

// Downloads from an https server on loopback into a folder that already
// holds a file of the suggested name.
class UpdateDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(openssl_.makeSelfSigned("server", "/CN=127.0.0.1", { "subjectAltName=IP:127.0.0.1" }))
            << openssl_.lastFailure();
        server_.emplace(openssl_.path("server.pem").string(), openssl_.path("server.key").string());
    }

    // Runs the main queue until the download finished or failed.
    void run(const std::string& url)
    {
        QVTUpdateDownload::Callbacks callbacks;
        callbacks.progress = [this](uint64_t received, std::optional<int64_t> percentage) {
            progress_.push_back({ received, percentage });
        };
        callbacks.finished = [this](const std::string& path) { finished_ = path; };
        callbacks.failed = [this](const Error& error) { failed_ = error; };
        auto download = QVTUpdateDownload::start(
            *runtime_, url, folder_.path("Downloads"), openssl_.path("server.pem").string(), std::move(callbacks));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!finished_ && !failed_ && std::chrono::steady_clock::now() < deadline) {
            runtime_->runUntilIdle();
            if (!finished_ && !failed_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    ScopedVirtualRuntime runtime_;
    OpensslPeer openssl_;
    std::optional<HttpTestServer> server_;
    testing::TemporaryFolder folder_ { "update-download" };
    std::vector<std::pair<uint64_t, std::optional<int64_t>>> progress_;
    std::optional<std::string> finished_;
    std::optional<Error> failed_;
};

TEST_F(UpdateDownloadTest, KeepsTheUsersFileOfTheSameNameAndReportsProgress)
{
    std::filesystem::create_directories(folder_.path("Downloads"));
    testing::TemporaryFolder::write(folder_.path("Downloads/lorvane.deb"), "the user's own file");
    server_->setAnswer({ { "status", 200 }, { "bodyBytes", 100000 } });
    run(server_->url("/releases/lorvane.deb", "https"));
    ASSERT_TRUE(finished_) << (failed_ ? failed_->summary() : "no outcome");
    EXPECT_EQ(*finished_, folder_.path("Downloads/lorvane-2.deb"));
    EXPECT_EQ(std::filesystem::file_size(*finished_), 100000u);
    EXPECT_EQ(testing::TemporaryFolder::read(folder_.path("Downloads/lorvane.deb")), "the user's own file");
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back(), (std::pair<uint64_t, std::optional<int64_t>> { 100000, 100 }));
}

TEST_F(UpdateDownloadTest, FailsWithoutFileOnAnErrorStatusAndRefusesPlainHttp)
{
    server_->setAnswer({ { "status", 404 }, { "body", "missing" } });
    run(server_->url("/releases/lorvane.deb", "https"));
    ASSERT_TRUE(failed_);
    EXPECT_FALSE(finished_);
    EXPECT_FALSE(std::filesystem::exists(folder_.path("Downloads/lorvane.deb")));

    failed_.reset();
    HttpTestServer plain;
    run(plain.url("/releases/lorvane.deb"));
    ASSERT_TRUE(failed_);
    EXPECT_FALSE(finished_);
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path("Downloads")));
}

}
}
