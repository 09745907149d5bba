#include "platform/net/HttpTransfer.h"

#include "platform/net/TcpListener.h"
#include "support/HttpTestServer.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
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

}
}
