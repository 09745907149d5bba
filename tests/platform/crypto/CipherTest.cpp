#include "platform/crypto/Cipher.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

Data hex(std::string_view text)
{
    Data bytes;
    EXPECT_TRUE(parseHex(text, bytes)) << text;
    return bytes;
}

struct Case {
    const char* name;
    CipherAlgorithm algorithm;
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* ciphertext;
};

constexpr const char* kSp80038aPlaintext = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                           "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
constexpr const char* kSp80038aKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr const char* kSp80038aKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
constexpr const char* kSp80038aIv = "000102030405060708090a0b0c0d0e0f";

// Unpadded known answers. AES: FIPS-197 appendix C (single blocks) and
// NIST SP 800-38A appendix F (ECB F.1.1/F.1.5, CBC F.2.1/F.2.5).
// DES: FIPS 81 appendix (CBC of "Now is the time for all ") and the
// textbook single block (CBC with a zero IV is ECB for one block).
const Case kCases[] = {
    { "fips197 aes128", CipherAlgorithm::AesEcb, "000102030405060708090a0b0c0d0e0f", "",
        "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a" },
    { "fips197 aes192", CipherAlgorithm::AesEcb, "000102030405060708090a0b0c0d0e0f1011121314151617", "",
        "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191" },
    { "fips197 aes256", CipherAlgorithm::AesEcb, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
        "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089" },
    { "sp800-38a ecb aes128", CipherAlgorithm::AesEcb, kSp80038aKey128, "", kSp80038aPlaintext,
        "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
        "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4" },
    { "sp800-38a ecb aes256", CipherAlgorithm::AesEcb, kSp80038aKey256, "", kSp80038aPlaintext,
        "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
        "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7" },
    { "sp800-38a cbc aes128", CipherAlgorithm::AesCbc, kSp80038aKey128, kSp80038aIv, kSp80038aPlaintext,
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7" },
    { "sp800-38a cbc aes256", CipherAlgorithm::AesCbc, kSp80038aKey256, kSp80038aIv, kSp80038aPlaintext,
        "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
        "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b" },
    { "fips81 des cbc", CipherAlgorithm::DesCbc, "0123456789abcdef", "1234567890abcdef",
        "4e6f77206973207468652074696d6520666f7220616c6c20", "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6" },
    { "des single block", CipherAlgorithm::DesCbc, "133457799bbcdff1", "0000000000000000", "0123456789abcdef",
        "85e813540f0ab405" },
};

// Runs the whole operation through one context fed in pieces of `piece` bytes.
template <typename Bytes>
std::optional<Bytes> cryptInPieces(CipherAlgorithm algorithm, CipherPadding padding, CipherOperation operation,
    const Data& key, const Data& iv, const Data& input, size_t piece)
{
    Error error;
    auto cipher = Cipher::create(algorithm, padding, operation, key, iv, &error);
    if (!cipher) {
        ADD_FAILURE() << error.summary();
        return std::nullopt;
    }
    Bytes output;
    for (size_t offset = 0; offset < input.size(); offset += piece)
        cipher->update(std::span(input).subspan(offset, std::min(piece, input.size() - offset)), output);
    if (!cipher->finish(output, &error))
        return std::nullopt;
    return output;
}

TEST(CipherTest, KnownAnswersThroughEveryEntryPoint)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Data key = hex(c.key), iv = hex(c.iv), plaintext = hex(c.plaintext), ciphertext = hex(c.ciphertext);
        Error error;
        auto encrypted
            = Cipher::crypt(c.algorithm, CipherPadding::None, CipherOperation::Encrypt, key, iv, plaintext, &error);
        ASSERT_TRUE(encrypted) << error.summary();
        EXPECT_EQ(hexString(*encrypted), c.ciphertext);
        auto decrypted = Cipher::crypt<SecureData>(
            c.algorithm, CipherPadding::None, CipherOperation::Decrypt, key, iv, ciphertext, &error);
        ASSERT_TRUE(decrypted) << error.summary();
        EXPECT_EQ(hexString(*decrypted), c.plaintext);

        for (size_t piece : { size_t { 1 }, size_t { 5 }, size_t { 17 } }) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            EXPECT_EQ(cryptInPieces<Data>(
                          c.algorithm, CipherPadding::None, CipherOperation::Encrypt, key, iv, plaintext, piece),
                ciphertext);
            EXPECT_EQ(cryptInPieces<Data>(
                          c.algorithm, CipherPadding::None, CipherOperation::Decrypt, key, iv, ciphertext, piece),
                plaintext);
        }
    }
}

TEST(CipherTest, Pkcs7PaddingAddsUpToOneBlockAndComesOff)
{
    Data key = hex(kSp80038aKey256), iv = hex(kSp80038aIv), whole = hex(kSp80038aPlaintext);
    for (size_t length : { 0, 1, 15, 16, 17, 63, 64 }) {
        SCOPED_TRACE("length " + std::to_string(length));
        Data plaintext(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
        Error error;
        auto encrypted = Cipher::crypt(
            CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Encrypt, key, iv, plaintext, &error);
        ASSERT_TRUE(encrypted) << error.summary();
        EXPECT_EQ(encrypted->size(), (length / 16 + 1) * 16);
        // CBC: the blocks before the padding match the unpadded known answer.
        Data unpaddedAnswer = hex(kCases[6].ciphertext);
        size_t whole16 = length / 16 * 16;
        EXPECT_TRUE(std::equal(
            encrypted->begin(), encrypted->begin() + static_cast<ptrdiff_t>(whole16), unpaddedAnswer.begin()));
        auto decrypted = cryptInPieces<Data>(
            CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Decrypt, key, iv, *encrypted, 3);
        EXPECT_EQ(decrypted, plaintext);
    }
}

// A restarted context works as a new one with the same key and the new IV,
// padding and direction included, also after an operation that failed.
TEST(CipherTest, RestartKeepsTheKeyAndTakesTheNewIv)
{
    Data key = hex(kSp80038aKey256), whole = hex(kSp80038aPlaintext);
    Data ivs[] = { hex(kSp80038aIv), Data(16, 0x5a), Data(16, 0x00) };
    auto encryptor = Cipher::create(CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Encrypt, key,
        ivs[0], nullptr);
    auto decryptor = Cipher::create(CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Decrypt, key,
        ivs[0], nullptr);
    ASSERT_TRUE(encryptor && decryptor);
    for (size_t round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Data& iv = ivs[round % 3];
        Data plaintext(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(round * 7));
        if (round > 0) {
            encryptor->restart(iv);
            decryptor->restart(iv);
        }
        Data encrypted;
        encryptor->update(plaintext, encrypted);
        ASSERT_TRUE(encryptor->finish(encrypted, nullptr));
        EXPECT_EQ(encrypted,
            Cipher::crypt(CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Encrypt, key, iv, plaintext, nullptr));
        Data decrypted;
        decryptor->update(encrypted, decrypted);
        ASSERT_TRUE(decryptor->finish(decrypted, nullptr));
        EXPECT_EQ(decrypted, plaintext);
    }
    // Bad padding fails the operation; the restarted context decrypts again.
    Data garbage(16, 0x77);
    decryptor->restart(ivs[1]);
    Data ignored;
    decryptor->update(garbage, ignored);
    Error error;
    EXPECT_FALSE(decryptor->finish(ignored, &error));
    Data encrypted = *Cipher::crypt(CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Encrypt, key,
        ivs[2], whole, nullptr);
    decryptor->restart(ivs[2]);
    Data decrypted;
    decryptor->update(encrypted, decrypted);
    ASSERT_TRUE(decryptor->finish(decrypted, nullptr));
    EXPECT_EQ(decrypted, whole);
}

TEST(CipherTest, Failures)
{
    Data key256 = hex(kSp80038aKey256), iv = hex(kSp80038aIv), blocks = hex(kSp80038aPlaintext);
    struct Failure {
        const char* name;
        CipherAlgorithm algorithm;
        CipherPadding padding;
        CipherOperation operation;
        Data key;
        Data iv;
        Data input;
        CipherStatus status;
    } failures[] = {
        { "aes key of 31 bytes", CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Encrypt, Data(31, 1),
            iv, blocks, CipherStatus::KeySizeError },
        { "des key of 16 bytes", CipherAlgorithm::DesCbc, CipherPadding::None, CipherOperation::Encrypt, Data(16, 1),
            Data(8, 0), Data(8, 0), CipherStatus::KeySizeError },
        { "cbc without iv", CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Encrypt, key256, {}, blocks,
            CipherStatus::ParamError },
        { "ecb with iv", CipherAlgorithm::AesEcb, CipherPadding::None, CipherOperation::Encrypt, key256, iv, blocks,
            CipherStatus::ParamError },
        { "unpadded partial block", CipherAlgorithm::AesCbc, CipherPadding::None, CipherOperation::Encrypt, key256, iv,
            Data(20, 7), CipherStatus::AlignmentError },
        { "padded ciphertext of partial block", CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Decrypt,
            key256, iv, Data(20, 7), CipherStatus::AlignmentError },
        // The last known-answer block decrypts to ...3710: not valid padding.
        { "bad padding", CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Decrypt, key256, iv,
            hex(kCases[6].ciphertext), CipherStatus::DecodeError },
        { "padded empty ciphertext", CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Decrypt, key256,
            iv, {}, CipherStatus::DecodeError },
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        Error error;
        auto output = Cipher::crypt(f.algorithm, f.padding, f.operation, f.key, f.iv, f.input, &error);
        EXPECT_FALSE(output);
        EXPECT_EQ(error.domain, kCipherErrorDomain);
        EXPECT_EQ(error.code, static_cast<int64_t>(f.status));
        EXPECT_FALSE(error.localizedDescription.empty());
    }
}

TEST(CipherTest, FailedFinishLeavesUpdateOutput)
{
    Data key = hex(kSp80038aKey256), iv = hex(kSp80038aIv);
    auto cipher
        = Cipher::create(CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Decrypt, key, iv, nullptr);
    ASSERT_TRUE(cipher);
    Data output;
    cipher->update(hex(kCases[6].ciphertext), output);
    EXPECT_EQ(output.size(), 48u); // the last block waits for unpadding
    EXPECT_FALSE(cipher->finish(output, nullptr));
    EXPECT_EQ(hexString(output), std::string(kSp80038aPlaintext).substr(0, 96));
}

}
}
