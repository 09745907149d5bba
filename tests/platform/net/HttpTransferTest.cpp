#include "platform/net/HttpTransfer.h"

#include "platform/net/TcpListener.h"
#include "support/HttpTestServer.h"
#include "support/OpensslPeer.h"
#include "support/TemporaryFolder.h"
#include "platform/core/Files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing_support::OpensslPeer;

std::string textOf(const Data& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Data dataOf(const std::string& text)
{
    return Data(text.begin(), text.end());
}

// Runs the request and waits for its completion (at most a minute).
HttpResponse perform(HttpRequest request)
{
    auto promise = std::make_shared<std::promise<HttpResponse>>();
    auto future = promise->get_future();
    HttpTransfer::start(std::move(request), [promise](const HttpResponse& response) { promise->set_value(response); });
    if (future.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        return {};
    }
    return future.get();
}

// The close-on-exec flags of this process's TCP sockets connected to `port`
// on 127.0.0.1 (from /proc/net/tcp: inodes by remote port, then the
// descriptors that name those inodes).
std::vector<bool> closeOnExecOfConnectionsTo(int port)
{
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) == port)
            inodes.insert("socket:[" + inode + "]");
    }
    std::vector<bool> flags;
    DIR* folder = ::opendir("/proc/self/fd");
    while (struct dirent* entry = folder ? ::readdir(folder) : nullptr) {
        char target[256];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && inodes.count(std::string(target, static_cast<size_t>(length))))
            flags.push_back((::fcntl(std::atoi(entry->d_name), F_GETFD) & FD_CLOEXEC) != 0);
    }
    if (folder)
        ::closedir(folder);
    return flags;
}

int64_t errorCode(const HttpResponse& response)
{
    return response.error ? response.error->code : 0;
}

TEST(HttpTransferTest, PutSendsTheBodyWithOneContentLengthAndNoExpect)
{
    HttpTestServer server;
    std::string body = "--boundary\r\nbinary \0\xff\r\n";
    body += std::string(3 * 1024 * 1024, 'z'); // large enough for curl to ask for "100 Continue" by itself
    HttpRequest request;
    request.method = HttpMethod::Put;
    // Dot segments go out as written.
    request.url = server.url("/Uploaded/../x/./QvtClient_1.zip");
    request.headers = { { "Content-Type", "multipart/form-data; boundary=b" }, { "X-Second", "2" } };
    request.body = dataOf(body);
    request.timeout = 30s;

    HttpResponse response = perform(request);
    ASSERT_FALSE(response.error) << response.error->summary();
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(textOf(response.body), "OK");

    auto record = server.request(1);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["method"], "PUT");
    EXPECT_EQ((*record)["path"], "/Uploaded/../x/./QvtClient_1.zip");
    EXPECT_EQ(server.body(1), body);
    EXPECT_EQ(HttpTestServer::headerCount(*record, "Content-Length"), 1);
    EXPECT_EQ(HttpTestServer::header(*record, "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(HttpTestServer::headerCount(*record, "Expect"), 0);
    EXPECT_EQ(HttpTestServer::header(*record, "Content-Type"), "multipart/form-data; boundary=b");
    EXPECT_EQ(HttpTestServer::header(*record, "X-Second"), "2");
}

TEST(HttpTransferTest, RepliesOfAnyStatusAreRepliesNotErrors)
{
    struct Case {
        const char* name;
        HttpMethod method;
        int status;
        std::string body;
    } cases[] = {
        { "GET 200", HttpMethod::Get, 200, "fine" },
        { "PUT 201", HttpMethod::Put, 201, "" },
        { "PUT 404", HttpMethod::Put, 404, "no such bucket" },
        { "PUT 500", HttpMethod::Put, 500, "internal error ä" },
        { "GET 302 is not followed", HttpMethod::Get, 302, "moved" },
    };
    HttpTestServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setAnswer({ { "status", c.status }, { "body", c.body } });
        HttpRequest request;
        request.method = c.method;
        request.url = server.url("/status");
        request.body = dataOf("payload");
        HttpResponse response = perform(request);
        EXPECT_FALSE(response.error);
        EXPECT_EQ(response.statusCode, c.status);
        EXPECT_EQ(textOf(response.body), c.body);
        EXPECT_FALSE(response.bodyTruncated);
    }
    EXPECT_EQ(server.requestCount(), 5);
}

TEST(HttpTransferTest, AHugeReplyIsCutAtTheLimitAndStillCounts)
{
    HttpTestServer server;
    server.setAnswer({ { "status", 500 }, { "bodyBytes", 32 * 1024 * 1024 } });
    HttpRequest request;
    request.method = HttpMethod::Put;
    request.url = server.url("/huge");
    request.maximumResponseBodyLength = 4096;
    HttpResponse response = perform(request);
    EXPECT_FALSE(response.error);
    EXPECT_EQ(response.statusCode, 500);
    EXPECT_EQ(response.body.size(), 4096u);
    EXPECT_TRUE(response.bodyTruncated);
}

TEST(HttpTransferTest, AStalledServerEndsInTimedOutAndCancelEndsAtOnce)
{
    HttpTestServer server;
    server.setAnswer({ { "stallSeconds", 60 } });
    HttpRequest request;
    request.method = HttpMethod::Put;
    request.url = server.url("/stall");
    request.body = dataOf("body");
    request.timeout = 500ms;
    HttpResponse timedOut = perform(request);
    EXPECT_EQ(errorCode(timedOut), static_cast<int64_t>(HttpErrorCode::TimedOut));
    EXPECT_EQ(timedOut.statusCode, 0);

    request.timeout = 60s;
    auto promise = std::make_shared<std::promise<HttpResponse>>();
    auto future = promise->get_future();
    HttpTransfer transfer = HttpTransfer::start(request, [promise](const HttpResponse& r) { promise->set_value(r); });
    ASSERT_TRUE(server.request(2)); // the server holds the request now
    EXPECT_EQ(closeOnExecOfConnectionsTo(server.port()), std::vector<bool> { true })
        << "a program started now would inherit the connection";
    transfer.cancel();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(errorCode(future.get()), static_cast<int64_t>(HttpErrorCode::Cancelled));
    transfer.cancel(); // after the end: nothing happens
}

TEST(HttpTransferTest, RequestsThatCannotGoOutFailWithTheirReason)
{
    // A port nobody listens on: take one from the system and close it again.
    int closedPort = 0;
    {
        Error error;
        auto listener = TcpListener::listenOnLoopback(0, 1, &error);
        ASSERT_TRUE(listener);
        closedPort = listener->port();
    }
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        HttpErrorCode code;
    } cases[] = {
        { "nobody listens", "http://127.0.0.1:" + std::to_string(closedPort) + "/x", {}, HttpErrorCode::CouldNotConnect },
        { "a file URL", "file:///etc/passwd", {}, HttpErrorCode::InvalidRequest },
        { "no URL", "not a url", {}, HttpErrorCode::InvalidRequest },
        { "a header with a line break", "http://127.0.0.1:1/", { { "X-A", "a\r\nX-Injected: 1" } },
            HttpErrorCode::InvalidRequest },
        { "a header name with a blank", "http://127.0.0.1:1/", { { "X A", "a" } }, HttpErrorCode::InvalidRequest },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = c.url;
        request.headers = c.headers;
        request.timeout = 10s;
        HttpResponse response = perform(request);
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->domain, kHttpErrorDomain);
        EXPECT_EQ(response.error->code, static_cast<int64_t>(c.code)) << response.error->summary();
    }
}

// An HTTPS server with a certificate made by openssl for 127.0.0.1: trusted
// through the CA file that holds it, refused through another CA file and
// through the system's anchors.
TEST(HttpTransferTest, HttpsTrustsExactlyTheGivenCaFile)
{
    OpensslPeer openssl;
    ASSERT_TRUE(openssl.makeSelfSigned("server", "/CN=127.0.0.1", { "subjectAltName=IP:127.0.0.1" }))
        << openssl.lastFailure();
    ASSERT_TRUE(openssl.makeSelfSigned("other", "/CN=127.0.0.1", { "subjectAltName=IP:127.0.0.1" }))
        << openssl.lastFailure();
    HttpTestServer server(openssl.path("server.pem").string(), openssl.path("server.key").string());

    struct Case {
        const char* name;
        std::optional<std::string> caFile;
        bool trusted;
    } cases[] = {
        { "its own certificate as CA file", openssl.path("server.pem").string(), true },
        { "another CA file", openssl.path("other.pem").string(), false },
        { "the system's anchors", std::nullopt, false },
        { "a CA file that does not exist", openssl.path("missing.pem").string(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.method = HttpMethod::Put;
        request.url = server.url("/secure", "https");
        request.body = dataOf("secret log");
        request.caFile = c.caFile;
        request.timeout = 20s;
        HttpResponse response = perform(request);
        if (c.trusted) {
            ASSERT_FALSE(response.error) << response.error->summary();
            EXPECT_EQ(response.statusCode, 200);
        } else {
            EXPECT_EQ(errorCode(response), static_cast<int64_t>(HttpErrorCode::TlsFailure))
                << (response.error ? response.error->summary() : "no error");
        }
    }
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.body(1), "secret log");
}

// A server-trust evaluator decides in place of every anchor and of the host
// check: it sees the server's host, port and presented chain, and its answer
// alone lets the request out.
TEST(HttpTransferTest, AServerTrustEvaluatorDecidesTheHandshake)
{
    OpensslPeer openssl;
    ASSERT_TRUE(openssl.makeSelfSigned("server", "/CN=elsewhere.test", {})) << openssl.lastFailure();
    HttpTestServer server(openssl.path("server.pem").string(), openssl.path("server.key").string());
    for (bool answer : { true, false }) {
        SCOPED_TRACE(answer ? "trusted" : "refused");
        std::mutex lock;
        std::vector<ServerTrust> asked;
        HttpRequest request;
        request.url = server.url("/secure", "https");
        // Ignored while an evaluator decides.
        request.caFile = openssl.path("missing.pem").string();
        request.serverTrust = [&](const ServerTrust& trust) {
            std::lock_guard guard(lock);
            asked.push_back(trust);
            return answer;
        };
        request.timeout = 20s;
        HttpResponse response = perform(request);
        if (answer) {
            ASSERT_FALSE(response.error) << response.error->summary();
            EXPECT_EQ(response.statusCode, 200);
        } else {
            EXPECT_EQ(errorCode(response), static_cast<int64_t>(HttpErrorCode::TlsFailure));
        }
        std::lock_guard guard(lock);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].host, "127.0.0.1");
        EXPECT_EQ(asked[0].port, server.port());
        ASSERT_EQ(asked[0].certificateChain.size(), 1u);
        EXPECT_EQ(asked[0].certificateChain[0], openssl.read("server.der"));
    }
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(HttpTransferTest, GetGivesTheReplysHeaderFields)
{
    HttpTestServer server;
    server.setAnswer({ { "body", "{\"version\":\"2.0\"}" }, { "headers", { { "X-Release", " stable " }, { "ETag", "\"abc\"" } } } });
    HttpRequest request;
    request.url = server.url("/manifest.json?v=1");
    HttpResponse response = perform(request);
    ASSERT_FALSE(response.error) << response.error->summary();
    EXPECT_EQ(textOf(response.body), "{\"version\":\"2.0\"}");
    EXPECT_EQ(response.headerValue("x-release"), "stable");
    EXPECT_EQ(response.headerValue("ETAG"), "\"abc\"");
    EXPECT_EQ(response.headerValue("Content-Length"), "17");
    EXPECT_EQ(response.headerValue("X-Missing"), std::nullopt);
    EXPECT_EQ(response.url, server.url("/manifest.json?v=1"));
    EXPECT_EQ(server.request(1).value()["method"], "GET");
}

TEST(HttpTransferTest, RedirectsAreFollowedWithinTheLimitAndEachTargetIsAsked)
{
    HttpTestServer server;
    server.setAnswer({ { "routes",
        {
            { "/a", { { "status", 302 }, { "headers", { { "Location", "/b" } } } } },
            { "/b", { { "status", 301 }, { "headers", { { "Location", server.url("/c") } } } } },
            { "/c", { { "status", 307 }, { "headers", { { "Location", "d?x=1" } } } } },
            { "/d", { { "body", "arrived" }, { "headers", { { "X-Final", "yes" } } } } },
            { "/loop", { { "status", 302 }, { "headers", { { "Location", "/loop" } } } } },
            { "/off", { { "status", 302 }, { "headers", { { "Location", "https://elsewhere.invalid/x" } } } } },
        } } });
    struct Case {
        const char* name;
        std::string path;
        int maximumRedirects;
        int64_t status;
        int64_t error;
        int redirectCount;
        std::optional<std::string> refused;
    } const kCases[] = {
        { "three hops within the limit", "/a", 3, 200, 0, 3, std::nullopt },
        { "no redirects allowed: the redirect is the reply", "/a", 0, 302, 0, 0, std::nullopt },
        { "one hop too many", "/a", 2, 307, static_cast<int64_t>(HttpErrorCode::TooManyRedirects), 2, std::nullopt },
        { "a loop ends at the limit", "/loop", 5, 302, static_cast<int64_t>(HttpErrorCode::TooManyRedirects), 5,
            std::nullopt },
        { "a refused target is the reply", "/off", 5, 302, 0, 0, "https://elsewhere.invalid/x" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        HttpRequest request;
        request.url = server.url(c.path);
        request.maximumRedirects = c.maximumRedirects;
        auto askedMutex = std::make_shared<std::mutex>();
        request.urlPolicy = [&asked, askedMutex](const HttpURL& url) {
            std::lock_guard lock(*askedMutex);
            asked.push_back(url.url);
            return url.host == "127.0.0.1";
        };
        HttpResponse response = perform(request);
        EXPECT_EQ(response.statusCode, c.status);
        EXPECT_EQ(errorCode(response), c.error);
        EXPECT_EQ(response.redirectCount, c.redirectCount);
        EXPECT_EQ(response.refusedRedirect, c.refused);
        if (c.status == 200) {
            EXPECT_EQ(textOf(response.body), "arrived");
            EXPECT_EQ(response.headerValue("X-Final"), "yes");
            EXPECT_EQ(response.url, server.url("/d?x=1"));
            EXPECT_EQ(asked, (std::vector<std::string> { server.url("/a"), server.url("/b"), server.url("/c"),
                                 server.url("/d?x=1") }));
        }
    }
}

TEST(HttpTransferTest, HttpsOnlyRefusesPlainUrlsAndRedirectsToThem)
{
    OpensslPeer openssl;
    ASSERT_TRUE(openssl.makeSelfSigned("server", "/CN=127.0.0.1", { "subjectAltName=IP:127.0.0.1" }))
        << openssl.lastFailure();
    HttpTestServer tls(openssl.path("server.pem").string(), openssl.path("server.key").string());
    HttpTestServer plain;
    tls.setAnswer({ { "status", 302 }, { "headers", { { "Location", plain.url("/x") } } } });

    HttpRequest request;
    request.httpsOnly = true;
    request.maximumRedirects = 3;
    request.caFile = openssl.path("server.pem").string();
    request.url = plain.url("/x");
    EXPECT_EQ(errorCode(perform(request)), static_cast<int64_t>(HttpErrorCode::InvalidRequest));
    EXPECT_EQ(plain.requestCount(), 0);

    request.url = tls.url("/start", "https");
    HttpResponse response = perform(request);
    EXPECT_FALSE(response.error);
    EXPECT_EQ(response.statusCode, 302);
    EXPECT_EQ(response.refusedRedirect, plain.url("/x"));
    EXPECT_EQ(plain.requestCount(), 0);
}

TEST(HttpTransferTest, URLsAreReadAsLibcurlReadsThem)
{
    struct Case {
        const char* text;
        std::optional<std::string> host; // nullopt: refused
        std::optional<std::string> user;
    } const kCases[] = {
        { "https://example.org/a", "example.org", std::nullopt },
        { "HTTPS://Example.ORG:8443/a", "Example.ORG", std::nullopt },
        { "https://example.org@evil.test/", "evil.test", "example.org" },
        { "https://evil.test\\@example.org/", "example.org", "evil.test\\" },
        { "https://example.org./", "example.org.", std::nullopt },
        { "https://ex%61mple.org/", "example.org", std::nullopt },
        { "https://ex%2Fmple.org/", std::nullopt, std::nullopt },
        { "https://[::1]/", "[::1]", std::nullopt },
        { "ftp://example.org/", std::nullopt, std::nullopt },
        { "https:///nohost", "nohost", std::nullopt },
        { "https://", std::nullopt, std::nullopt },
        { "not a url", std::nullopt, std::nullopt },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        auto url = HttpTransfer::parseURL(c.text);
        ASSERT_EQ(url.has_value(), c.host.has_value()) << (url ? url->host : "");
        if (!url)
            continue;
        EXPECT_EQ(url->host, *c.host);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->scheme, std::string(c.text).rfind("HTTPS", 0) == 0 || std::string(c.text).rfind("https", 0) == 0 ? "https" : "http");
    }
    EXPECT_EQ(HttpTransfer::parseURL("https://example.org/")->port, 443);
    EXPECT_EQ(HttpTransfer::parseURL("http://example.org:81/")->port, 81);
}

TEST(HttpTransferTest, DownloadsGoToAFileOfTheirOwnWithProgress)
{
    testing::TemporaryFolder folder;
    HttpTestServer server;
    server.setAnswer({ { "bodyBytes", 300000 } });
    std::ofstream(folder.path("update.deb")) << "someone else's";

    auto calls = std::make_shared<std::vector<std::pair<uint64_t, std::optional<uint64_t>>>>();
    HttpRequest request;
    request.url = server.url("/update.deb");
    request.maximumResponseBodyLength = 1 << 20;
    request.download = HttpDownload { folder.path(), "update.deb" };
    request.progress = [calls](uint64_t received, std::optional<uint64_t> expected) {
        calls->emplace_back(received, expected);
    };
    HttpResponse first = perform(request);
    ASSERT_FALSE(first.error) << first.error->summary();
    EXPECT_EQ(first.downloadedFile, folder.path("update-2.deb"));
    EXPECT_TRUE(first.body.empty());
    EXPECT_EQ(testing::TemporaryFolder::read(folder.path("update-2.deb")), std::string(300000, 'x'));
    EXPECT_EQ(testing::TemporaryFolder::read(folder.path("update.deb")), "someone else's");
    EXPECT_EQ(files::fileStatus(folder.path("update-2.deb"), nullptr)->permissions, 0600u);
    ASSERT_FALSE(calls->empty());
    EXPECT_EQ(calls->back(), std::make_pair(uint64_t { 300000 }, std::optional<uint64_t> { 300000 }));
    for (size_t i = 1; i < calls->size(); ++i)
        EXPECT_GT((*calls)[i].first, (*calls)[i - 1].first);

    EXPECT_EQ(perform(request).downloadedFile, folder.path("update-3.deb"));

    // Another status: the body stays in memory and no file is made.
    server.setAnswer({ { "status", 404 }, { "body", "missing" } });
    HttpResponse missing = perform(request);
    EXPECT_FALSE(missing.error);
    EXPECT_EQ(missing.statusCode, 404);
    EXPECT_EQ(textOf(missing.body), "missing");
    EXPECT_EQ(missing.downloadedFile, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder.path("update-4.deb")));
}

TEST(HttpTransferTest, ADownloadOverTheCapFailsAndLeavesNoFile)
{
    testing::TemporaryFolder folder;
    HttpTestServer server;
    struct Case {
        const char* name;
        nlohmann::json answer;
    } const kCases[] = {
        { "announced as 10 GB", { { "bodyBytes", 200000 }, { "announcedLength", 10737418240LL } } },
        { "longer than announced", { { "bodyBytes", 200000 }, { "announcedLength", 1000 } } },
        { "no length announced", { { "bodyBytes", 200000 }, { "noLength", true } } },
        { "announced and sent", { { "bodyBytes", 200000 } } },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        server.setAnswer(c.answer);
        HttpRequest request;
        request.url = server.url("/big");
        request.maximumResponseBodyLength = 100000;
        request.download = HttpDownload { folder.path(), "big.bin" };
        HttpResponse response = perform(request);
        if (std::string(c.name) == "longer than announced") {
            // curl reads only what was announced: a short, complete reply.
            EXPECT_FALSE(response.error);
            EXPECT_EQ(std::filesystem::file_size(*response.downloadedFile), 1000u);
            std::filesystem::remove(*response.downloadedFile);
            continue;
        }
        EXPECT_EQ(errorCode(response), static_cast<int64_t>(HttpErrorCode::TooLarge))
            << (response.error ? response.error->summary() : "no error");
        EXPECT_EQ(response.downloadedFile, std::nullopt);
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
    // In memory too, when asked to fail.
    server.setAnswer({ { "bodyBytes", 200000 }, { "noLength", true } });
    HttpRequest request;
    request.url = server.url("/big");
    request.maximumResponseBodyLength = 100000;
    request.failWhenTooLarge = true;
    EXPECT_EQ(errorCode(perform(request)), static_cast<int64_t>(HttpErrorCode::TooLarge));
}

TEST(HttpTransferTest, ACancelledDownloadLeavesNoFile)
{
    testing::TemporaryFolder folder;
    HttpTestServer server;
    server.setAnswer({ { "bodyBytes", 50 << 20 } });
    auto promise = std::make_shared<std::promise<HttpResponse>>();
    auto started = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    HttpRequest request;
    request.url = server.url("/slow");
    request.maximumResponseBodyLength = 100 << 20;
    request.download = HttpDownload { folder.path(), "slow.bin" };
    request.progress = [started, once](uint64_t, std::optional<uint64_t>) {
        std::call_once(*once, [&] { started->set_value(); });
    };
    HttpTransfer transfer
        = HttpTransfer::start(request, [promise](const HttpResponse& response) { promise->set_value(response); });
    ASSERT_EQ(started->get_future().wait_for(30s), std::future_status::ready);
    transfer.cancel();
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    HttpResponse response = future.get();
    EXPECT_EQ(errorCode(response), static_cast<int64_t>(HttpErrorCode::Cancelled));
    EXPECT_EQ(response.downloadedFile, std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(HttpTransferTest, ARefusedURLSendsNothing)
{
    HttpTestServer server;
    HttpRequest request;
    request.url = server.url("/x");
    request.urlPolicy = [](const HttpURL&) { return false; };
    EXPECT_EQ(errorCode(perform(request)), static_cast<int64_t>(HttpErrorCode::RefusedURL));
    EXPECT_EQ(server.requestCount(), 0);
}

}
}
