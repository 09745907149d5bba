#include "platform/crypto/InterceptionAuthority.h"

#include "platform/core/Base64.h"
#include "platform/crypto/CertificateTrust.h"
#include "platform/crypto/X509Certificate.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lorvane {
namespace {

using testing_support::OpensslPeer;

class InterceptionAuthorityTest : public testing::Test {
protected:
    void SetUp() override
    {
        Error error;
        authority_ = InterceptionAuthority::create(&error);
        ASSERT_TRUE(authority_) << error.summary();
        peer_.write("ca.der", authority_->caCertificate());
        ASSERT_TRUE(peer_.run("x509 -inform der -in ca.der -out ca.pem")) << peer_.lastFailure();
    }

    std::unique_ptr<InterceptionAuthority> authority_;
    OpensslPeer peer_;
};

TEST_F(InterceptionAuthorityTest, LeavesOfEveryHostVerifyWithOpensslAgainstTheRunsCAOnly)
{
    struct Case {
        const char* host;
        const char* check;
    } cases[] = {
        { "exam.test", "-verify_hostname exam.test" },
        { "127.0.0.1", "-verify_ip 127.0.0.1" },
        { "::1", "-verify_ip ::1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Error error;
        std::optional<Data> leaf = authority_->leafCertificateForHost(c.host, &error);
        ASSERT_TRUE(leaf) << error.summary();
        peer_.write("leaf.der", *leaf);
        ASSERT_TRUE(peer_.run("x509 -inform der -in leaf.der -out leaf.pem"));
        std::string output;
        EXPECT_TRUE(peer_.run(std::string("verify -purpose sslserver ") + c.check + " -CAfile ca.pem leaf.pem", &output))
            << output << peer_.lastFailure();
        // Another host's name does not pass.
        EXPECT_FALSE(peer_.run("verify -verify_hostname other.test -CAfile ca.pem leaf.pem"));
        // The same leaf comes back for the host.
        EXPECT_EQ(authority_->leafCertificateForHost(c.host, nullptr), leaf);
    }
    // Another run's authority does not vouch for this run's leaves.
    Error error;
    std::unique_ptr<InterceptionAuthority> other = InterceptionAuthority::create(&error);
    ASSERT_TRUE(other);
    peer_.write("other.der", other->caCertificate());
    ASSERT_TRUE(peer_.run("x509 -inform der -in other.der -out other.pem"));
    EXPECT_FALSE(peer_.run("verify -CAfile other.pem leaf.pem"));
}

TEST_F(InterceptionAuthorityTest, EveryLeafCarriesTheOneKeyWhoseHashTheEngineIsGiven)
{
    std::string output;
    for (const char* host : { "a.test", "b.test" }) {
        SCOPED_TRACE(host);
        peer_.write("leaf.der", *authority_->leafCertificateForHost(host, nullptr));
        ASSERT_TRUE(peer_.run("x509 -inform der -in leaf.der -pubkey -noout -out key.pem"));
        ASSERT_TRUE(peer_.run("pkey -pubin -in key.pem -outform der -out key.der"));
        ASSERT_TRUE(peer_.run("dgst -sha256 -binary -out key.sha256 key.der"));
        EXPECT_EQ(base64::encode(peer_.read("key.sha256")), authority_->leafKeySpkiSha256Base64());
    }
    EXPECT_NE(authority_->leafKeySpkiSha256Base64(), InterceptionAuthority::create(nullptr)->leafKeySpkiSha256Base64());
}

TEST_F(InterceptionAuthorityTest, HostsNoCertificateCanNameAreRefused)
{
    for (const std::string& host : { std::string(), std::string(254, 'a'), std::string("a b"), std::string("a,DNS:b") }) {
        SCOPED_TRACE(host);
        Error error;
        EXPECT_FALSE(authority_->leafCertificateForHost(host, &error));
        EXPECT_FALSE(error.domain.empty());
    }
}

}
}
