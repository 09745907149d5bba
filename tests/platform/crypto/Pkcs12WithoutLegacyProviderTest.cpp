// Runs in a process of its own: the legacy provider is looked for once per
// process, here in a folder that does not exist.

#include "platform/crypto/CertificateStatus.h"
#include "platform/crypto/Pkcs12.h"
#include "support/OpensslPeer.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing_support::kIdentityPassphraseUtf8;
using testing_support::OpensslPeer;

TEST(Pkcs12WithoutLegacyProviderTest, OnlyFilesThatNeedRc2FailAndSayWhy)
{
    // The peer needs the provider for the classic file.
    ASSERT_EQ(::unsetenv("OPENSSL_MODULES"), 0);
    OpensslPeer peer;
    ASSERT_TRUE(peer.makeSelfSigned("identity", "/CN=Identity")) << peer.lastFailure();
    ASSERT_TRUE(peer.exportPkcs12("identity", "-legacy -certpbe PBE-SHA1-RC2-40 -keypbe PBE-SHA1-3DES -macalg sha1"))
        << peer.lastFailure();
    const Data classic = peer.read("identity.p12");
    ASSERT_TRUE(peer.exportPkcs12("identity", "")) << peer.lastFailure();
    const Data modern = peer.read("identity.p12");

    ASSERT_EQ(::setenv("OPENSSL_MODULES", "/nonexistent/lorvane-test", 1), 0);
    Error error;
    EXPECT_FALSE(pkcs12::parse(classic, kIdentityPassphraseUtf8, &error));
    EXPECT_EQ(error.code, static_cast<int64_t>(CertificateStatus::Unimplemented)) << error.summary();
    EXPECT_NE(error.localizedDescription.find("legacy provider"), std::string::npos) << error.summary();

    auto contents = pkcs12::parse(modern, kIdentityPassphraseUtf8, &error);
    ASSERT_TRUE(contents) << error.summary();
    // Writing needs nothing of the legacy provider either.
    EXPECT_TRUE(pkcs12::create(*contents->certificate, *contents->privateKey, kIdentityPassphraseUtf8, "", &error))
        << error.summary();
}

}
}
