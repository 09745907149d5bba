#include "browser/ServerResolvedURL.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

TEST(ServerResolvedURLTest, RemovesDotSegments)
{
    struct Case {
        const char* path;
        const char* resolved;
    };
    // The examples of RFC 3986, sections 5.2.4 and 5.4, and the edges of the loop.
    const Case kCases[] = {
        { "/a/b/c/./../../g", "/a/g" },
        { "mid/content=5/../6", "mid/6" },
        { "/a/b/../c/./d", "/a/c/d" },
        { "/a/..", "/" },
        { "/a/.", "/a/" },
        { "/..", "/" },
        { "/../..", "/" },
        { "/../a", "/a" },
        { "/a//../b", "/a/b" },
        { "/a/...", "/a/..." },
        { "/a/..b/.c", "/a/..b/.c" },
        { "..", "" },
        { "../a", "a" },
        { "./a", "a" },
        { "", "" },
        { "/", "/" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ServerResolvedURL::removeDotSegments(c.path), c.resolved);
    }
}

TEST(ServerResolvedURLTest, ResolvesHostAndPathAsAServerWould)
{
    struct Case {
        const char* url;
        const char* resolved; // nullptr: the host is not valid
    };
    const Case kCases[] = {
        { "http://evil.test./", "http://evil.test/" },
        { "http://evil.test%2e../x", "http://evil.test/x" },
        { "https://exam.test/quiz/%2e%2e%2fadmin", "https://exam.test/admin" },
        { "https://exam.test/quiz/..%5cadmin", "https://exam.test/admin" },
        { "https://u:p@exam.test.:8443/a/./b/..?q=/../#f/..", "https://u:p@exam.test:8443/a/?q=/../#f/.." },
        { "https://exam.test/a/%2e%2e/b%20c%25d%3F%23%0A", "https://exam.test/b%20c%25d%3F%23%0A" },
        { "https://exam.test/x/../%C3%BC", "https://exam.test/%C3%BC" },
        { "http://[::1]/a/../b", "http://[::1]/b" },
        { "file:///a/../b", "file:///b" },
        { "http://./", nullptr },
        { "http://..../", nullptr },
        { "http://.evil.test/", nullptr },
        { "http://a..b/", nullptr },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        auto url = URL::parse(c.url);
        ASSERT_TRUE(url.has_value());
        ServerResolvedURL resolved(*url);
        if (!c.resolved) {
            EXPECT_FALSE(resolved.hasValidHost());
            continue;
        }
        ASSERT_TRUE(resolved.hasValidHost());
        auto expected = URL::parse(c.resolved);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(resolved.url().host(), expected->host());
        EXPECT_EQ(resolved.url().path(), expected->path());
        EXPECT_EQ(resolved.url().absoluteString(), c.resolved);
    }
}

TEST(ServerResolvedURLTest, KeepsTheURLItselfWhenAServerServesItAsItIs)
{
    for (const char* text : { "https://exam.test/a%2Fb/c%20d?x=..#..", "about:blank", "mailto:a@b.test",
             "data:text/plain,../..", "https://exam.test/.well-known/x", "https://exam.test/..a/b.." }) {
        SCOPED_TRACE(text);
        auto url = URL::parse(text);
        ASSERT_TRUE(url.has_value());
        ServerResolvedURL resolved(*url);
        EXPECT_TRUE(resolved.hasValidHost());
        EXPECT_EQ(&resolved.url(), &*url);
    }
}

}
}
