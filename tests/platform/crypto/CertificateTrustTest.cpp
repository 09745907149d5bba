#include "platform/crypto/CertificateTrust.h"

#include "platform/crypto/CertificateStatus.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace lorvane {
namespace {

using testing_support::OpensslPeer;
using Chain = std::vector<std::shared_ptr<const X509Certificate>>;

constexpr const char* kServerExtensions = "basicConstraints=CA:FALSE\n"
                                          "keyUsage=digitalSignature,keyEncipherment\n"
                                          "extendedKeyUsage=serverAuth\n"
                                          "subjectAltName=DNS:exam.example.org,DNS:*.cdn.example.org,IP:127.0.0.1\n";

class CertificateTrustTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer_.makeSelfSigned("root", "/CN=Exam Root")) << peer_.lastFailure();
        ASSERT_TRUE(peer_.makeSelfSigned("other-root", "/CN=Other Root")) << peer_.lastFailure();
        ASSERT_TRUE(peer_.makeSigned("server", "/CN=exam.example.org", "root", kServerExtensions))
            << peer_.lastFailure();
        ASSERT_TRUE(peer_.makeSigned("client", "/CN=exam.example.org", "root",
            "extendedKeyUsage=clientAuth\nsubjectAltName=DNS:exam.example.org\n"))
            << peer_.lastFailure();
        ASSERT_TRUE(peer_.makeSigned("issuing", "/CN=Exam Issuing CA", "root",
            "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n"))
            << peer_.lastFailure();
        ASSERT_TRUE(peer_.makeSigned("leaf", "/CN=exam.example.org", "issuing", kServerExtensions))
            << peer_.lastFailure();
        for (const char* name : { "root", "other-root", "server", "client", "issuing", "leaf" }) {
            Error error;
            certificates_[name] = X509Certificate::parse(peer_.read(std::string(name) + ".der"), &error);
            ASSERT_TRUE(certificates_[name]) << error.summary();
        }
    }

    Chain chain(std::initializer_list<const char*> names)
    {
        Chain out;
        for (const char* name : names)
            out.push_back(certificates_.at(name));
        return out;
    }

    OpensslPeer peer_;
    std::map<std::string, std::shared_ptr<const X509Certificate>> certificates_;
};

TEST_F(CertificateTrustTest, ChainsAreTrustedOnlyThroughAnAnchorForTheHostAtTheTime)
{
    const Date now = Date { certificates_.at("server")->notBefore().secondsSince1970 + 3600 };
    const Date afterExpiry = Date { certificates_.at("server")->notAfter().secondsSince1970 + 86400 };
    const Date beforeIssue = Date { certificates_.at("server")->notBefore().secondsSince1970 - 86400 };
    struct Case {
        const char* name;
        Chain chain;
        Chain anchors;
        std::optional<std::string_view> host;
        Date at;
        bool trusted;
    } cases[] = {
        { "anchored at its root", chain({ "server" }), chain({ "root" }), "exam.example.org", now, true },
        { "no anchors", chain({ "server" }), {}, "exam.example.org", now, false },
        { "another root", chain({ "server" }), chain({ "other-root" }), "exam.example.org", now, false },
        { "the leaf itself as the only anchor", chain({ "server" }), chain({ "server" }), "exam.example.org", now,
            true },
        { "another host", chain({ "server" }), chain({ "root" }), "evil.example.org", now, false },
        { "a wildcard name", chain({ "server" }), chain({ "root" }), "a.cdn.example.org", now, true },
        { "a wildcard covers one label only", chain({ "server" }), chain({ "root" }), "a.b.cdn.example.org", now,
            false },
        { "an IP address", chain({ "server" }), chain({ "root" }), "127.0.0.1", now, true },
        { "another IP address", chain({ "server" }), chain({ "root" }), "127.0.0.2", now, false },
        { "no host check", chain({ "server" }), chain({ "root" }), std::nullopt, now, true },
        { "expired", chain({ "server" }), chain({ "root" }), "exam.example.org", afterExpiry, false },
        { "not yet valid", chain({ "server" }), chain({ "root" }), "exam.example.org", beforeIssue, false },
        { "a client certificate", chain({ "client" }), chain({ "root" }), "exam.example.org", now, false },
        { "through an intermediate", chain({ "leaf", "issuing" }), chain({ "root" }), "exam.example.org", now, true },
        { "without the intermediate", chain({ "leaf" }), chain({ "root" }), "exam.example.org", now, false },
        { "anchored at the intermediate", chain({ "leaf" }), chain({ "issuing" }), "exam.example.org", now, true },
        { "empty chain", {}, chain({ "root" }), "exam.example.org", now, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        bool trusted
            = CertificateTrust::evaluate(c.chain, c.anchors, CertificateTrust::Anchors::Given, c.host, c.at, &error);
        EXPECT_EQ(trusted, c.trusted) << error.summary();
        if (!trusted) {
            EXPECT_EQ(error.domain, kCertificateErrorDomain);
            EXPECT_EQ(error.code, static_cast<int64_t>(CertificateStatus::Untrusted));
            EXPECT_FALSE(error.failureReason.empty());
        }
    }
}

TEST_F(CertificateTrustTest, TheSystemAnchorsCountOnlyWhenAskedFor)
{
    // The library reads the system's anchors from SSL_CERT_FILE and SSL_CERT_DIR.
    std::filesystem::create_directories(peer_.path("no-anchors"));
    ASSERT_EQ(::setenv("SSL_CERT_FILE", peer_.path("root.pem").c_str(), 1), 0);
    ASSERT_EQ(::setenv("SSL_CERT_DIR", peer_.path("no-anchors").c_str(), 1), 0);
    const Date now = Date { certificates_.at("server")->notBefore().secondsSince1970 + 3600 };
    Error error;
    EXPECT_TRUE(CertificateTrust::evaluate(
        chain({ "server" }), {}, CertificateTrust::Anchors::GivenAndSystem, "exam.example.org", now, &error))
        << error.summary();
    EXPECT_TRUE(CertificateTrust::evaluate(chain({ "server" }), chain({ "other-root" }),
        CertificateTrust::Anchors::GivenAndSystem, "exam.example.org", now, &error))
        << error.summary();
    EXPECT_FALSE(CertificateTrust::evaluate(chain({ "server" }), chain({ "other-root" }),
        CertificateTrust::Anchors::Given, "exam.example.org", now, &error));
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
}

}
}
