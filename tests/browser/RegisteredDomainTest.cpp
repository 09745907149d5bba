#include "browser/KKDomain.h"
#include "browser/PublicSuffixRuleTree.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

constexpr const char* kNone = "<none>";

std::string show(const std::optional<std::string>& domain)
{
    return domain ? *domain : kNone;
}

struct Case {
    const char* host;
    const char* domain;
};

TEST(RegisteredDomainTest, SmallTree)
{
    std::vector<std::string> rejected;
    auto tree = PublicSuffixRuleTree::fromRules({ "test", "co.test", "*.wild.test", "!keep.wild.test" }, &rejected);
    EXPECT_TRUE(rejected.empty());
    EXPECT_EQ(tree.ruleCount(), 4u);
    const Case cases[] = {
        { "A.B.Host.Test", "host.test" },
        { "x.y.co.test", "y.co.test" },
        { "co.test", kNone },
        { "test", kNone },
        { "a.b.wild.test", "a.b.wild.test" },
        { "b.wild.test", kNone },
        { "wild.test", "wild.test" },
        { "a.keep.wild.test", "keep.wild.test" },
        { "keep.wild.test", "keep.wild.test" },
        { ".host.test", kNone },
        { "host.test.", kNone },
        { "a..host.test", kNone },
        { "", kNone },
        // Unlisted top-level domains are public suffixes too.
        { "a.host.unknown", "host.unknown" },
        { "192.168.1.10", kNone },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(show(KKDomain::registeredDomain(c.host, tree)), c.domain);
    }
}

TEST(RegisteredDomainTest, EmptyTreeKeepsTheImplicitRule)
{
    PublicSuffixRuleTree empty;
    EXPECT_EQ(show(KKDomain::registeredDomain("a.host.test", empty)), "host.test");
    EXPECT_EQ(show(KKDomain::registeredDomain("host.test", empty)), "host.test");
    EXPECT_EQ(show(KKDomain::registeredDomain("test", empty)), kNone);
}

TEST(RegisteredDomainTest, BuiltInPublicSuffixList)
{
    EXPECT_GT(KKDomain::etldRuleTree().ruleCount(), 5000u);
    const Case cases[] = {
        { "www.example.co.uk", "example.co.uk" },
        { "A.B.Example.COM", "example.com" },
        { "co.uk", kNone },
        { "uk", kNone },
        { "localhost", kNone },
        // A label under an intermediate node that ends no rule: the shorter rule holds.
        { "a.foo.akershus.no", "akershus.no" },
        { "x.nes.akershus.no", "x.nes.akershus.no" },
        { "a.host.unknown", "host.unknown" },
        // Wildcard and exception rules.
        { "b.ck", kNone },
        { "a.b.ck", "a.b.ck" },
        { "www.ck", "www.ck" },
        { "a.www.ck", "www.ck" },
        { "b.kawasaki.jp", kNone },
        { "a.b.kawasaki.jp", "a.b.kawasaki.jp" },
        { "city.kawasaki.jp", "city.kawasaki.jp" },
        { "x.city.kawasaki.jp", "city.kawasaki.jp" },
        { "a.eu-west-1.compute.amazonaws.com", "a.eu-west-1.compute.amazonaws.com" },
        // The private section is part of the list.
        { "github.io", kNone },
        { "www.user.github.io", "user.github.io" },
        // Non-ASCII letters, in rules and hosts, as A-labels.
        { "example.\xE5\x85\xAC\xE5\x8F\xB8.cn", "example.xn--55qx5d.cn" },
        { "\xE5\x85\xAC\xE5\x8F\xB8.cn", kNone },
        { "www.B\u00FCcher.de", "xn--bcher-kva.de" },
        { "\xE2\x80\x8D.de", kNone },
        // IP addresses have no registered domain.
        { "192.168.1.10", kNone },
        { "10.0.0.1", kNone },
        { "host.0x1f", kNone },
        { "::1", kNone },
        { "fe80::1", kNone },
        { ".example.com", kNone },
        { "example.com.", kNone },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(show(KKDomain::registeredDomain(c.host)), c.domain);
    }
}

TEST(RegisteredDomainTest, OfURL)
{
    EXPECT_EQ(show(KKDomain::registeredDomain(*URL::parse("https://www.example.co.uk:8443/x"))), "example.co.uk");
    EXPECT_EQ(show(KKDomain::registeredDomain(*URL::parse("about:blank"))), kNone);
    EXPECT_EQ(show(KKDomain::registeredDomain(*URL::parse("http://[::1]/"))), kNone);
    EXPECT_EQ(show(KKDomain::registeredDomain(*URL::parse("http://127.0.0.1:8080/"))), kNone);
}

TEST(RegisteredDomainTest, RulesTheTreeCannotHoldAreRejected)
{
    std::vector<std::string> rejected;
    auto tree = PublicSuffixRuleTree::fromRules(
        { "ok.test", "a.*.test", "!*.test", "!test", "a..test", "Upper.test", "bl ank.test", "", "*" }, &rejected);
    EXPECT_EQ(rejected, (std::vector<std::string> { "a.*.test", "!*.test", "!test", "a..test", "Upper.test",
                            "bl ank.test", "" }));
    // "*" is the implicit rule, given explicitly.
    EXPECT_EQ(tree.ruleCount(), 2u);
    EXPECT_EQ(show(KKDomain::registeredDomain("a.b.ok.test", tree)), "b.ok.test");
}

TEST(RegisteredDomainTest, FlattenedTreeRoundTrips)
{
    auto tree = PublicSuffixRuleTree::fromRules({ "test", "co.test", "*.wild.test", "!keep.wild.test" }, nullptr);
    auto copy = PublicSuffixRuleTree::fromNodes(tree.nodes(), tree.labels());
    for (const char* host : { "x.y.co.test", "a.b.wild.test", "a.keep.wild.test", "b.wild.test" }) {
        SCOPED_TRACE(host);
        EXPECT_EQ(KKDomain::registeredDomain(host, copy), KKDomain::registeredDomain(host, tree));
    }
}

}
}
