// The loopback proxy's reading of HTTP/1.1 messages: where a redirect leads,
// how a body is framed, and bodies relayed exactly, however their bytes
// arrive.

#include "platform/net/ProxyHttp.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace lorvane::proxy_http {
namespace {

TEST(ProxyHttpTest, ARedirectLeadsWhereTheEngineWouldGo)
{
    const std::string base = "http://a.test/x/y?q";
    struct Case {
        const char* location;
        std::optional<std::string> target;
    } const kCases[] = {
        { "http://b.test/z", "http://b.test/z" },
        { "//b.test/z", "http://b.test/z" },
        { "///b.test/z", "http://b.test/z" },
        { "/\\b.test/z", "http://b.test/z" },
        { "\\\\b.test", "http://b.test/" },
        { "https:b.test/z", "https://b.test/z" },
        { "HTTPS://b.test:8443", "https://b.test:8443/" },
        { "ws://c.test:81/s", "ws://c.test:81/s" },
        { "http:z", "http://a.test/x/z" },
        { "http:/z", "http://a.test/z" },
        { " \t/z\n ", "http://a.test/z" },
        { "/a\tb", "http://a.test/ab" },
        { "../z?r", "http://a.test/z?r" },
        { "./", "http://a.test/x/" },
        { "/a/%2e%2E/b", "http://a.test/b" },
        { "/a/b/..", "http://a.test/a/" },
        { "?r", "http://a.test/x/y?r" },
        { "", "http://a.test/x/y?q" },
        { "#f", "http://a.test/x/y?q" },
        { "/z?a\\b", "http://a.test/z?a\\b" },
        { "data:text/plain,x", "data:text/plain,x" },
        { "http://", std::nullopt },
        { "https:", std::nullopt },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(redirectTarget(base, c.location), c.target);
    }
    EXPECT_EQ(redirectTarget("https://a.test:8443", "b"), "https://a.test:8443/b");
}

TEST(ProxyHttpTest, BodiesAreFramedAsTheFieldsSayOrRefused)
{
    using Kind = BodyFraming::Kind;
    struct Case {
        const char* name;
        HeaderFields headers;
        std::optional<Kind> request;
        std::optional<Kind> response;
    } const kCases[] = {
        { "nothing", {}, Kind::None, Kind::UntilClose },
        { "a length", { { "Content-Length", "5" } }, Kind::Length, Kind::Length },
        { "a length of 0", { { "content-length", "0" } }, Kind::None, Kind::None },
        { "chunked wins over a length", { { "Content-Length", "5" }, { "Transfer-Encoding", "gzip, Chunked" } },
            Kind::Chunked, Kind::Chunked },
        { "two lengths that agree", { { "Content-Length", "5" }, { "Content-Length", "5" } }, Kind::Length, Kind::Length },
        { "two lengths that differ", { { "Content-Length", "5" }, { "Content-Length", "6" } }, std::nullopt, std::nullopt },
        { "a length that is no number", { { "Content-Length", "5x" } }, std::nullopt, std::nullopt },
        { "a negative length", { { "Content-Length", "-1" } }, std::nullopt, std::nullopt },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::optional<BodyFraming> request = requestBodyFraming(c.headers);
        EXPECT_EQ(request ? std::optional<Kind>(request->kind) : std::nullopt, c.request);
        ResponseHead head { "HTTP/1.1 200 OK", 200, c.headers };
        const std::optional<BodyFraming> response = responseBodyFraming(head, false);
        EXPECT_EQ(response ? std::optional<Kind>(response->kind) : std::nullopt, c.response);
        // Whatever the fields say, these answers have no body.
        for (int status : { 101, 204, 304 }) {
            head.statusCode = status;
            EXPECT_EQ(responseBodyFraming(head, false)->kind, Kind::None) << status;
        }
        head.statusCode = 200;
        EXPECT_EQ(responseBodyFraming(head, true)->kind, Kind::None);
    }
}

// A relay that waits for bytes that never come fails instead of hanging.
const PlainStream::Waits kWaits { std::chrono::seconds(5) };

// A connected pair of non-blocking sockets: what is sent to the first end is
// read from the second.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0); }
    ~SocketPair()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    std::string readAll() const
    {
        std::string text;
        char buffer[4096];
        ssize_t received;
        while ((received = ::recv(ends[1], buffer, sizeof(buffer), 0)) > 0)
            text.append(buffer, static_cast<size_t>(received));
        return text;
    }
    int ends[2] = { -1, -1 };
};

TEST(ProxyHttpTest, ABodyIsRelayedExactlyWhereverItsBytesAreSplit)
{
    using Kind = BodyFraming::Kind;
    struct Case {
        const char* name;
        BodyFraming framing;
        std::string body;
    } const kCases[] = {
        { "a length", { Kind::Length, 11 }, "hello world" },
        { "chunked with extensions and a trailer", { Kind::Chunked, 0 },
            "5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Checked: yes\r\n\r\n" },
        { "chunked, hexadecimal sizes", { Kind::Chunked, 0 }, "A\r\n0123456789\r\n0\r\n\r\n" },
        { "none", { Kind::None, 0 }, "" },
    };
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    for (const Case& c : kCases) {
        const std::string input = c.body + next;
        for (size_t split = 0; split <= input.size(); ++split) {
            SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
            SocketPair source;
            SocketPair destination;
            PlainStream stream(source.ends[1]);
            stream.buffered().assign(input.begin(), input.begin() + static_cast<long>(split));
            const std::string rest = input.substr(split);
            ASSERT_EQ(::send(source.ends[0], rest.data(), rest.size(), 0), static_cast<ssize_t>(rest.size()));
            EXPECT_TRUE(stream.relayBody(c.framing, destination.ends[0], kWaits));
            EXPECT_EQ(destination.readAll(), c.body);
            // The bytes after the body wait for the next request, in order.
            std::string left(stream.buffered().begin(), stream.buffered().end());
            char buffer[256];
            ssize_t received;
            while ((received = ::recv(source.ends[1], buffer, sizeof(buffer), 0)) > 0)
                left.append(buffer, static_cast<size_t>(received));
            EXPECT_EQ(left, next);
        }
    }
}

TEST(ProxyHttpTest, ABodyCutShortOrMisframedFailsTheRelay)
{
    using Kind = BodyFraming::Kind;
    struct Case {
        const char* name;
        BodyFraming framing;
        std::string input;
    } const kCases[] = {
        { "fewer bytes than the length", { Kind::Length, 20 }, "hello" },
        { "a chunk size that is no number", { Kind::Chunked, 0 }, "zz\r\nhello\r\n0\r\n\r\n" },
        { "a chunk without its line end", { Kind::Chunked, 0 }, "5\r\nhelloX\r\n0\r\n\r\n" },
        { "no last chunk", { Kind::Chunked, 0 }, "5\r\nhello\r\n" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SocketPair source;
        PlainStream stream(source.ends[1]);
        ASSERT_EQ(::send(source.ends[0], c.input.data(), c.input.size(), 0), static_cast<ssize_t>(c.input.size()));
        ::shutdown(source.ends[0], SHUT_WR);
        EXPECT_FALSE(stream.relayBody(c.framing, -1, kWaits));
    }
    // A body that ends with the connection ends well there.
    SocketPair source;
    PlainStream stream(source.ends[1]);
    ASSERT_EQ(::send(source.ends[0], "all of it", 9, 0), 9);
    ::shutdown(source.ends[0], SHUT_WR);
    EXPECT_TRUE(stream.relayBody({ Kind::UntilClose, 0 }, -1, kWaits));
}

}
}
