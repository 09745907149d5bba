#include "platform/core/URL.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

constexpr const char* kAbsent = "<absent>";

std::string show(const std::optional<std::string>& part)
{
    return part ? *part : kAbsent;
}

struct ParseCase {
    const char* name;
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    int64_t port; // -1: absent
    const char* path;
    const char* query;
    const char* fragment;
};

const ParseCase kParseCases[] = {
    { "full", "https://u:p@Host.Test:8443/a/b%20c/?x=1&y#frag", "https", "u", "p", "Host.Test", 8443, "/a/b c/", "x=1&y",
        "frag" },
    { "no path", "http://host.test", "http", kAbsent, kAbsent, "host.test", -1, "", kAbsent, kAbsent },
    { "empty query and fragment", "http://host.test/?#", "http", kAbsent, kAbsent, "host.test", -1, "/", "", "" },
    { "user without password", "ftp://me@host.test/", "ftp", "me", kAbsent, "host.test", -1, "/", kAbsent, kAbsent },
    { "empty password", "ftp://me:@host.test/", "ftp", "me", "", "host.test", -1, "/", kAbsent, kAbsent },
    { "empty port", "http://host.test:/x", "http", kAbsent, kAbsent, "host.test", -1, "/x", kAbsent, kAbsent },
    { "port zero", "http://host.test:0/", "http", kAbsent, kAbsent, "host.test", 0, "/", kAbsent, kAbsent },
    { "about", "about:blank", "about", kAbsent, kAbsent, kAbsent, -1, "blank", kAbsent, kAbsent },
    { "scheme before a port-like text", "host.test:8443/quiz", "host.test", kAbsent, kAbsent, kAbsent, -1, "8443/quiz",
        kAbsent, kAbsent },
    { "opaque with at sign", "u:p@h.test:8443/x/#f", "u", kAbsent, kAbsent, kAbsent, -1, "p@h.test:8443/x/", kAbsent,
        "f" },
    { "file with empty host", "file:///etc/x", "file", kAbsent, kAbsent, kAbsent, -1, "/etc/x", kAbsent, kAbsent },
    { "wildcard host", "http://*.host.test/a", "http", kAbsent, kAbsent, "*.host.test", -1, "/a", kAbsent, kAbsent },
    { "leading dot host", "http://.host.test/", "http", kAbsent, kAbsent, ".host.test", -1, "/", kAbsent, kAbsent },
    { "IPv6 literal", "http://[::1]:8080/", "http", kAbsent, kAbsent, "::1", 8080, "/", kAbsent, kAbsent },
    { "IDNA host", "https://B\u00FCcher.Test/", "https", kAbsent, kAbsent, "xn--bcher-kva.Test", -1, "/", kAbsent,
        kAbsent },
    { "percent-encoded host", "http://ho%73t.test/", "http", kAbsent, kAbsent, "host.test", -1, "/", kAbsent, kAbsent },
    { "line break decoded in path", "http://h.test/a%0Ab", "http", kAbsent, kAbsent, "h.test", -1, "/a\nb", kAbsent,
        kAbsent },
    { "undecodable escape kept", "http://h.test/100%zz%", "http", kAbsent, kAbsent, "h.test", -1, "/100%zz%", kAbsent,
        kAbsent },
    { "decoded non-UTF-8 repaired", "http://h.test/%FFa", "http", kAbsent, kAbsent, "h.test", -1, "/\xEF\xBF\xBD" "a",
        kAbsent, kAbsent },
    { "engine leaves these raw", "http://h.test/a|b^c{d}?q=[x]`", "http", kAbsent, kAbsent, "h.test", -1, "/a|b^c{d}",
        "q=[x]`", kAbsent },
    { "blanks after the authority", "http://h.test/a b?c d#e f", "http", kAbsent, kAbsent, "h.test", -1, "/a b", "c d",
        "e f" },
    { "fragment keeps later marks", "http://h.test/#a?b#c", "http", kAbsent, kAbsent, "h.test", -1, "/", kAbsent,
        "a?b#c" },
};

TEST(URLTest, ParsesParts)
{
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.name);
        auto url = URL::parse(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(show(url->user()), c.user);
        EXPECT_EQ(show(url->password()), c.password);
        EXPECT_EQ(show(url->host()), c.host);
        EXPECT_EQ(url->port().value_or(-1), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(show(url->query()), c.query);
        EXPECT_EQ(show(url->fragment()), c.fragment);
    }
}

TEST(URLTest, RejectsTextsThatAreNoURL)
{
    const char* kTexts[] = {
        "",
        "host.test/a",              // no scheme
        "*.host.test/a",            // "*" cannot start a scheme
        "1http://host.test/",       // nor a digit
        "exam test.com",            // no scheme
        " http://host.test/",       // blank before the scheme
        "http://exam test.com/",    // blank in the host
        "http://u ser@host.test/",  // blank in the user information
        "http://host.test/\ta",     // control character
        "http://host.test/\x7f",    // DEL
        "http://a@b@host.test/",    // two "@"
        "http://host.test:99999/",  // port out of range
        "http://host.test:80a/",    // port not decimal
        "http://ho%2Fst.test/",     // "/" decoded into the host
        "http://host\\quiz/",       // backslash in the host
        "http://[::1/",             // unclosed IPv6 literal
        "http://[]/",               // empty IPv6 literal
        "http://[::1]x/",           // garbage after the literal
        "http://h\xC3.test/",       // broken UTF-8
        "http://\xE2\x80\x8D.test/" // a joiner that IDNA refuses
    };
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URL::parse(text).has_value());
    }
}

TEST(URLTest, AsciiHostNameConvertsOnlyNonASCIILabels)
{
    EXPECT_EQ(URL::asciiHostName("*.Pr\u00FCfung.Test").value_or(""), "*.xn--prfung-4ya.Test");
    EXPECT_EQ(URL::asciiHostName(".B\u00FCcher.test").value_or(""), ".xn--bcher-kva.test");
    EXPECT_EQ(URL::asciiHostName("Plain.Test").value_or(""), "Plain.Test");
    EXPECT_EQ(URL::asciiHostName("fa\xC3\x9F.de").value_or(""), "xn--fa-hia.de");
    EXPECT_FALSE(URL::asciiHostName("a\xFF.test").has_value());
}

TEST(URLTest, LongTextsParse)
{
    std::string text = "data:image/png;base64," + std::string(3 * 1024 * 1024, 'A');
    auto url = URL::parse(text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "data");
    EXPECT_EQ(url->path().size(), text.size() - 5);
}

}
}
