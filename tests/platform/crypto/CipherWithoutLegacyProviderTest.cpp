// Runs in a process of its own: the legacy provider is looked for once per
// process, here in a folder that does not exist.

#include "platform/crypto/Cipher.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace lorvane {
namespace {

TEST(CipherWithoutLegacyProviderTest, DesReportsThatItIsUnavailable)
{
    ASSERT_EQ(setenv("OPENSSL_MODULES", "/nonexistent/lorvane-test", 1), 0);
    Error error;
    auto des = Cipher::create(CipherAlgorithm::DesCbc, CipherPadding::None, CipherOperation::Decrypt, Data(8, 1),
        Data(8, 0), &error);
    EXPECT_FALSE(des);
    EXPECT_EQ(error.domain, kCipherErrorDomain);
    EXPECT_EQ(error.code, static_cast<int64_t>(CipherStatus::Unimplemented));
    EXPECT_NE(error.localizedDescription.find("legacy provider"), std::string::npos) << error.summary();

    // AES comes from the default provider and is unaffected.
    EXPECT_TRUE(Cipher::create(CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Encrypt, Data(32, 1),
        Data(16, 0), nullptr));
}

}
}
