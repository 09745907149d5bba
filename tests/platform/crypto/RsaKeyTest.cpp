#include "platform/crypto/CertificateStatus.h"
#include "platform/crypto/PrivateKey.h"
#include "platform/crypto/PublicKey.h"
#include "platform/crypto/Random.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing_support::OpensslPeer;

class RsaKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer_.makeSelfSigned("identity", "/CN=Settings Identity")) << peer_.lastFailure();
        ASSERT_TRUE(peer_.run("pkcs8 -topk8 -nocrypt -in identity.key -outform der -out identity.p8"));
        Error error;
        certificate_ = X509Certificate::parse(peer_.read("identity.der"), &error);
        ASSERT_TRUE(certificate_) << error.summary();
        publicKey_ = PublicKey::fromCertificate(*certificate_, &error);
        ASSERT_TRUE(publicKey_) << error.summary();
        privateKey_ = PrivateKey::fromPkcs8(peer_.read("identity.p8"), &error);
        ASSERT_TRUE(privateKey_) << error.summary();
    }

    OpensslPeer peer_;
    std::shared_ptr<const X509Certificate> certificate_;
    std::unique_ptr<PublicKey> publicKey_;
    std::unique_ptr<PrivateKey> privateKey_;
};

TEST_F(RsaKeyTest, KeysKnowTheirBlockLengthAndPublicKeyHash)
{
    EXPECT_TRUE(publicKey_->isRsa());
    EXPECT_TRUE(privateKey_->isRsa());
    EXPECT_EQ(publicKey_->blockLength(), 256u);
    EXPECT_EQ(privateKey_->blockLength(), 256u);
    EXPECT_EQ(publicKey_->publicKeyHash(), certificate_->publicKeyHash());
    EXPECT_EQ(privateKey_->publicKeyHash(), certificate_->publicKeyHash());
    EXPECT_EQ(privateKey_->subjectPublicKey(), certificate_->subjectPublicKey());
    // The PKCS#8 form survives a round trip.
    SecureData pkcs8 = privateKey_->pkcs8();
    EXPECT_EQ(Data(pkcs8.begin(), pkcs8.end()), peer_.read("identity.p8"));
}

TEST_F(RsaKeyTest, OurBlocksDecryptWithOpensslBlockByBlock)
{
    // 245 bytes fill one 2048-bit block under PKCS#1 v1.5 padding.
    for (size_t length : { size_t { 0 }, size_t { 1 }, size_t { 245 }, size_t { 246 }, size_t { 1000 } }) {
        SCOPED_TRACE(length);
        const Data plaintext = randomData(length);
        Error error;
        auto ciphertext = publicKey_->encrypt(plaintext, &error);
        ASSERT_TRUE(ciphertext) << error.summary();
        const size_t blocks = length == 0 ? 1 : (length + 244) / 245;
        ASSERT_EQ(ciphertext->size(), blocks * 256);
        Data decrypted;
        for (size_t i = 0; i < blocks; ++i) {
            peer_.write("block",
                Data(ciphertext->begin() + static_cast<std::ptrdiff_t>(i * 256),
                    ciphertext->begin() + static_cast<std::ptrdiff_t>((i + 1) * 256)));
            ASSERT_TRUE(peer_.run("pkeyutl -decrypt -inkey identity.key -pkeyopt rsa_padding_mode:pkcs1 -in block "
                                  "-out plain"))
                << peer_.lastFailure();
            Data part = peer_.read("plain");
            decrypted.insert(decrypted.end(), part.begin(), part.end());
        }
        EXPECT_EQ(decrypted, plaintext);
    }
}

TEST_F(RsaKeyTest, OpensslBlocksDecryptWithOurKey)
{
    for (size_t length : { size_t { 1 }, size_t { 245 }, size_t { 700 } }) {
        SCOPED_TRACE(length);
        const Data plaintext = randomData(length);
        Data ciphertext;
        for (size_t offset = 0; offset < length; offset += 245) {
            size_t end = std::min(length, offset + 245);
            peer_.write("chunk",
                Data(plaintext.begin() + static_cast<std::ptrdiff_t>(offset),
                    plaintext.begin() + static_cast<std::ptrdiff_t>(end)));
            ASSERT_TRUE(peer_.run("pkeyutl -encrypt -certin -inkey identity.pem -pkeyopt rsa_padding_mode:pkcs1 "
                                  "-in chunk -out block"))
                << peer_.lastFailure();
            Data block = peer_.read("block");
            ciphertext.insert(ciphertext.end(), block.begin(), block.end());
        }
        Error error;
        auto decrypted = privateKey_->decrypt(ciphertext, &error);
        ASSERT_TRUE(decrypted) << error.summary();
        EXPECT_EQ(Data(decrypted->begin(), decrypted->end()), plaintext);
    }
}

TEST_F(RsaKeyTest, CiphertextThatIsNotThisKeysFails)
{
    ASSERT_TRUE(peer_.makeSelfSigned("other", "/CN=Other")) << peer_.lastFailure();
    Error error;
    auto other = X509Certificate::parse(peer_.read("other.der"), &error);
    ASSERT_TRUE(other);
    auto otherKey = PublicKey::fromCertificate(*other, &error);
    ASSERT_TRUE(otherKey);
    auto foreign = otherKey->encrypt(toData("settings"), &error);
    ASSERT_TRUE(foreign);
    auto own = publicKey_->encrypt(randomData(600), &error);
    ASSERT_TRUE(own);
    Data altered = *own;
    altered[300] ^= 0x01; // inside the second block

    struct Case {
        const char* name;
        Data ciphertext;
        CertificateStatus status;
    } cases[] = {
        { "empty", {}, CertificateStatus::LengthError },
        { "one byte short", Data(own->begin(), own->end() - 1), CertificateStatus::LengthError },
        { "a byte too many",
            [&] {
                Data more = *own;
                more.push_back(0);
                return more;
            }(),
            CertificateStatus::LengthError },
        { "another key's block", *foreign, CertificateStatus::OperationFailed },
        { "an altered block", altered, CertificateStatus::OperationFailed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(privateKey_->decrypt(c.ciphertext, &error));
        EXPECT_EQ(error.domain, kCertificateErrorDomain);
        EXPECT_EQ(error.code, static_cast<int64_t>(c.status)) << error.summary();
    }
}

TEST_F(RsaKeyTest, KeysThatAreNotRsaAreRefused)
{
    ASSERT_TRUE(peer_.makeSelfSigned("ec", "/CN=Elliptic", {}, "ec -pkeyopt ec_paramgen_curve:prime256v1"))
        << peer_.lastFailure();
    ASSERT_TRUE(peer_.run("pkcs8 -topk8 -nocrypt -in ec.key -outform der -out ec.p8"));
    Error error;
    auto certificate = X509Certificate::parse(peer_.read("ec.der"), &error);
    ASSERT_TRUE(certificate);
    auto publicKey = PublicKey::fromCertificate(*certificate, &error);
    ASSERT_TRUE(publicKey);
    EXPECT_FALSE(publicKey->isRsa());
    EXPECT_FALSE(publicKey->encrypt(toData("x"), &error));
    EXPECT_EQ(error.code, static_cast<int64_t>(CertificateStatus::UnsupportedKey));

    auto privateKey = PrivateKey::fromPkcs8(peer_.read("ec.p8"), &error);
    ASSERT_TRUE(privateKey) << error.summary();
    EXPECT_EQ(privateKey->publicKeyHash(), certificate->publicKeyHash());
    EXPECT_FALSE(privateKey->decrypt(Data(64, 1), &error));
    EXPECT_EQ(error.code, static_cast<int64_t>(CertificateStatus::UnsupportedKey));
}

TEST_F(RsaKeyTest, OnlyWholePkcs8KeysAreRead)
{
    const Data pkcs8 = peer_.read("identity.p8");
    Data trailing = pkcs8;
    trailing.push_back(0);
    struct Case {
        const char* name;
        Data bytes;
    } cases[] = {
        { "empty", {} },
        { "truncated", Data(pkcs8.begin(), pkcs8.end() - 10) },
        { "a trailing byte", trailing },
        { "PEM text", peer_.read("identity.key") },
        { "a certificate", peer_.read("identity.der") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(PrivateKey::fromPkcs8(c.bytes, &error));
        EXPECT_EQ(error.code, static_cast<int64_t>(CertificateStatus::DecodeError)) << error.summary();
    }
}

}
}
