#include "browser/CanonicalRequest.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

TEST(CanonicalRequestTest, TheURLGetsItsSeparatorLowerCaseSchemeAndHostAndAPath)
{
    struct Case {
        const char* url;
        const char* canonical;
    } cases[] = {
        { "HTTPS://EXAM.Test", "https://exam.test/" },
        { "https://Exam.TEST/Path/A?Query=B#Frag", "https://exam.test/Path/A?Query=B#Frag" },
        { "https:exam.test/a", "https://exam.test/a" },
        { "https:/exam.test/a", "https://exam.test/a" },
        { "https:///quiz", "https://localhost/quiz" },
        { "https://", "https://localhost/" },
        { "https://User:PW@Exam.Test:8443", "https://User:PW@exam.test:8443/" },
        { "https://Exam.Test?x=Y", "https://exam.test/?x=Y" },
        { "https://[::1]:8443#top", "https://[::1]:8443/#top" },
        { "https://exam.test/a b", "https://exam.test/a%20b" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CanonicalRequestForRequest({ .url = c.url }).url, c.canonical);
    }
}

TEST(CanonicalRequestTest, DefaultHeadersAreAddedOnlyWhenAbsent)
{
    URLRequest request { .url = "https://exam.test/", .headers = { { "accept", "text/html" } } };
    const URLRequest canonical = CanonicalRequestForRequest(request);
    EXPECT_EQ(canonical.headers, HeaderFields({ { "accept", "text/html" }, { "Accept-Encoding", "gzip, deflate" },
                                     { "Accept-Language", "en-us" } }));
}

TEST(CanonicalRequestTest, OnlyAPostWithABodyGetsTheFormContentType)
{
    struct Case {
        const char* method;
        bool body;
        bool contentType;
    } cases[] = {
        { "POST", true, true },
        { "post", true, true },
        { "POST", false, false },
        { "PUT", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        URLRequest request { .url = "https://exam.test/", .method = c.method };
        if (c.body)
            request.body = Data { 'a' };
        const URLRequest canonical = CanonicalRequestForRequest(request);
        EXPECT_EQ(canonical.headerValue("Content-Type").has_value(), c.contentType);
        if (c.contentType)
            EXPECT_EQ(*canonical.headerValue("Content-Type"), "application/x-www-form-urlencoded");
    }
    URLRequest typed { .url = "https://exam.test/", .method = "POST", .headers = { { "Content-Type", "text/plain" } },
        .body = Data { 'a' } };
    EXPECT_EQ(*CanonicalRequestForRequest(typed).headerValue("content-type"), "text/plain");
}

TEST(CanonicalRequestTest, CacheStoragePolicyFollowsStatusCacheControlAndScheme)
{
    struct Case {
        const char* name;
        const char* url;
        int status;
        const char* responseControl;
        const char* requestControl;
        URLCacheStoragePolicy policy;
    } cases[] = {
        { "https 200", "https://exam.test/", 200, nullptr, nullptr, URLCacheStoragePolicy::AllowedInMemoryOnly },
        { "HTTPS 404", "HTTPS://exam.test/", 404, nullptr, nullptr, URLCacheStoragePolicy::AllowedInMemoryOnly },
        { "http 410", "http://exam.test/", 410, nullptr, nullptr, URLCacheStoragePolicy::Allowed },
        { "201", "https://exam.test/", 201, nullptr, nullptr, URLCacheStoragePolicy::NotAllowed },
        { "302", "https://exam.test/", 302, nullptr, nullptr, URLCacheStoragePolicy::NotAllowed },
        { "500", "https://exam.test/", 500, nullptr, nullptr, URLCacheStoragePolicy::NotAllowed },
        { "response no-store", "https://exam.test/", 200, "private, No-Store", nullptr, URLCacheStoragePolicy::NotAllowed },
        { "request no-cache alone", "https://exam.test/", 200, nullptr, "no-cache", URLCacheStoragePolicy::AllowedInMemoryOnly },
        { "request no-store alone", "https://exam.test/", 200, nullptr, "no-store", URLCacheStoragePolicy::AllowedInMemoryOnly },
        { "request both", "https://exam.test/", 200, nullptr, "NO-CACHE, no-store", URLCacheStoragePolicy::NotAllowed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        URLRequest request { .url = c.url };
        if (c.requestControl)
            request.headers.emplace_back("Cache-Control", c.requestControl);
        HTTPURLResponse response { .url = c.url, .statusCode = c.status };
        if (c.responseControl)
            response.headers.emplace_back("cache-control", c.responseControl);
        EXPECT_EQ(CacheStoragePolicyForRequestAndResponse(request, response), c.policy);
    }
}

}
}
