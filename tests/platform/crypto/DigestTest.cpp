#include "platform/crypto/Digest.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

struct Case {
    const char* name;
    DigestAlgorithm algorithm;
    const char* message;
    size_t repeat; // the message is repeated this many times
    const char* expected;
};

// MD5: RFC 1321 appendix A.5. SHA: FIPS 180-2 appendices and the NIST
// examples ("abc", the two-block messages, one million times "a").
const Case kCases[] = {
    { "md5 empty", DigestAlgorithm::MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e" },
    { "md5 a", DigestAlgorithm::MD5, "a", 1, "0cc175b9c0f1b6a831c399e269772661" },
    { "md5 abc", DigestAlgorithm::MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72" },
    { "md5 message digest", DigestAlgorithm::MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0" },
    { "md5 alphabet", DigestAlgorithm::MD5, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b" },
    { "md5 digits", DigestAlgorithm::MD5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a" },
    { "sha1 empty", DigestAlgorithm::SHA1, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
    { "sha1 abc", DigestAlgorithm::SHA1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d" },
    { "sha1 two blocks", DigestAlgorithm::SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
        "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
    { "sha1 million a", DigestAlgorithm::SHA1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
    { "sha224 abc", DigestAlgorithm::SHA224, "abc", 1, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7" },
    { "sha256 empty", DigestAlgorithm::SHA256, "", 1,
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
    { "sha256 abc", DigestAlgorithm::SHA256, "abc", 1,
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    { "sha256 two blocks", DigestAlgorithm::SHA256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    { "sha256 million a", DigestAlgorithm::SHA256, "a", 1000000,
        "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    { "sha384 abc", DigestAlgorithm::SHA384, "abc", 1,
        "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7" },
    { "sha512 empty", DigestAlgorithm::SHA512, "", 1,
        "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
        "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e" },
    { "sha512 abc", DigestAlgorithm::SHA512, "abc", 1,
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
        "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
    { "sha512 two blocks", DigestAlgorithm::SHA512,
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
        "nopqrstu",
        1,
        "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
        "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909" },
};

TEST(DigestTest, PublishedVectors)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string message;
        for (size_t i = 0; i < c.repeat; ++i)
            message += c.message;
        Data digested = digest(c.algorithm, toData(message));
        EXPECT_EQ(hexString(digested), c.expected);
        EXPECT_EQ(digested.size(), digestLength(c.algorithm));
    }
}

TEST(DigestTest, ShorthandsMatchTheGeneralFunction)
{
    Data message = toData("abc");
    EXPECT_EQ(md5(message), digest(DigestAlgorithm::MD5, message));
    EXPECT_EQ(sha1(message), digest(DigestAlgorithm::SHA1, message));
    EXPECT_EQ(sha256(message), digest(DigestAlgorithm::SHA256, message));
    EXPECT_EQ(sha512(message), digest(DigestAlgorithm::SHA512, message));
}

}
}
