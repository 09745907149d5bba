#include "platform/crypto/Pbkdf2.h"

#include "support/VectorFile.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

struct Case {
    const char* name;
    DigestAlgorithm prf;
    std::string password;
    std::string salt;
    uint32_t rounds;
    const char* expected;
};

// Bytes 0, 1, ... 255, 0, 1, ... of the given length.
std::string countingBytes(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// HMAC-SHA1: RFC 6070 section 2 (the 16777216-round case is left out: it
// takes seconds and exercises nothing the 4096-round cases do not).
// HMAC-SHA256: RFC 7914 section 11. The others were computed by Python's
// hashlib.pbkdf2_hmac: keys longer than the hash's block, empty inputs, MD5.
const Case kCases[] = {
    { "rfc6070 1 round", DigestAlgorithm::SHA1, "password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6" },
    { "rfc6070 2 rounds", DigestAlgorithm::SHA1, "password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957" },
    { "rfc6070 4096 rounds", DigestAlgorithm::SHA1, "password", "salt", 4096,
        "4b007901b765489abead49d926f721d065a429c1" },
    { "rfc6070 long", DigestAlgorithm::SHA1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
        "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038" },
    { "rfc6070 nul bytes", DigestAlgorithm::SHA1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
        "56fa6aa75548099dcc37d7f03425e0c3" },
    { "rfc7914 1 round", DigestAlgorithm::SHA256, "passwd", "salt", 1,
        "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
        "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783" },
    { "rfc7914 80000 rounds", DigestAlgorithm::SHA256, "Password", "NaCl", 80000,
        "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
        "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d" },
    { "sha1 password longer than a block", DigestAlgorithm::SHA1, countingBytes(512), "salt", 5,
        "b28e27261c199dfd76f71a3cdc4ba942afcc7df38afc2dba2b19b9a1e0ce0bf16d483f74e7cddd04ac9d4d6f01bdf39ae4d1" },
    { "sha1 empty password and salt", DigestAlgorithm::SHA1, "", "", 3, "96f442c6542b98b29405f5b5d230e3539e1b9dfd" },
    { "md5", DigestAlgorithm::MD5, "password", "salt", 1000,
        "8d189946a32d883622a16ae18af0632f5791d5e7b1abb0ab1757d28ce34056140335105994495f91" },
    { "md5 password longer than a block", DigestAlgorithm::MD5, countingBytes(100), "NaCl", 2,
        "a27066ef2f9585607ed879806373397e" },
};

TEST(Pbkdf2Test, PublishedVectors)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        size_t length = strlen(c.expected) / 2;
        SecureData key = pbkdf2(c.prf, toData(c.password), toData(c.salt), c.rounds, length);
        EXPECT_EQ(hexString(key), c.expected);
    }
}

TEST(Pbkdf2Test, Sha2VectorFile)
{
    auto vectors = testing::readVectorFile(LORVANE_FIXTURES_DIR "/crypto/pbkdf2-sha2.txt");
    ASSERT_EQ(vectors.size(), 36u);
    const std::map<std::string, DigestAlgorithm> prfs {
        { "SHA224", DigestAlgorithm::SHA224 },
        { "SHA256", DigestAlgorithm::SHA256 },
        { "SHA384", DigestAlgorithm::SHA384 },
        { "SHA512", DigestAlgorithm::SHA512 },
    };
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.section + " line " + std::to_string(vector.line));
        Data expected = vector.bytes("Key");
        SecureData key = pbkdf2(prfs.at(vector.section), vector.bytes("Password"), vector.bytes("Salt"),
            static_cast<uint32_t>(std::stoul(vector.text("Rounds"))), expected.size());
        EXPECT_EQ(hexString(key), hexString(expected));
    }
}

}
}
