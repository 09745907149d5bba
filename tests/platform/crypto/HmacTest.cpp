#include "platform/crypto/Hmac.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

Data repeated(uint8_t byte, size_t count)
{
    return Data(count, byte);
}

Data counting(uint8_t from, uint8_t to)
{
    Data bytes;
    for (unsigned value = from; value <= to; ++value)
        bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

struct Case {
    const char* name;
    DigestAlgorithm algorithm;
    Data key;
    Data message;
    const char* expected; // a prefix of the MAC where the RFC truncates it
};

const char kLargeKeyMessage[] = "Test Using Larger Than Block-Size Key - Hash Key First";

// HMAC-SHA-256: RFC 4231 section 4 (test cases 1 to 7). HMAC-SHA-1: RFC 2202 section 3.
const Case kCases[] = {
    { "rfc4231 1", DigestAlgorithm::SHA256, repeated(0x0b, 20), toData("Hi There"),
        "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
    { "rfc4231 2", DigestAlgorithm::SHA256, toData("Jefe"), toData("what do ya want for nothing?"),
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
    { "rfc4231 3", DigestAlgorithm::SHA256, repeated(0xaa, 20), repeated(0xdd, 50),
        "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
    { "rfc4231 4", DigestAlgorithm::SHA256, counting(0x01, 0x19), repeated(0xcd, 50),
        "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
    { "rfc4231 5", DigestAlgorithm::SHA256, repeated(0x0c, 20), toData("Test With Truncation"),
        "a3b6167473100ee06e0c796c2955552b" },
    { "rfc4231 6", DigestAlgorithm::SHA256, repeated(0xaa, 131), toData(kLargeKeyMessage),
        "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
    { "rfc4231 7", DigestAlgorithm::SHA256, repeated(0xaa, 131),
        toData("This is a test using a larger than block-size key and a larger than block-size data. "
               "The key needs to be hashed before being used by the HMAC algorithm."),
        "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" },
    { "rfc2202 1", DigestAlgorithm::SHA1, repeated(0x0b, 20), toData("Hi There"),
        "b617318655057264e28bc0b6fb378c8ef146be00" },
    { "rfc2202 2", DigestAlgorithm::SHA1, toData("Jefe"), toData("what do ya want for nothing?"),
        "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
    { "rfc2202 3", DigestAlgorithm::SHA1, repeated(0xaa, 20), repeated(0xdd, 50),
        "125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
    { "rfc2202 4", DigestAlgorithm::SHA1, counting(0x01, 0x19), repeated(0xcd, 50),
        "4c9007f4026250c6bc8414f9bf50c86c2d7235da" },
    { "rfc2202 5", DigestAlgorithm::SHA1, repeated(0x0c, 20), toData("Test With Truncation"),
        "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04" },
    { "rfc2202 6", DigestAlgorithm::SHA1, repeated(0xaa, 80), toData(kLargeKeyMessage),
        "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
    { "rfc2202 7", DigestAlgorithm::SHA1, repeated(0xaa, 80),
        toData("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
        "e8e99d0f45237d786d6bbaa7965c7808bbff1a91" },
};

TEST(HmacTest, PublishedVectorsOneShotAndIncremental)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Data mac = Hmac::compute(c.algorithm, c.key, c.message);
        ASSERT_EQ(mac.size(), digestLength(c.algorithm));
        EXPECT_EQ(hexString(mac).substr(0, strlen(c.expected)), c.expected);

        // The same MAC whatever the pieces the message arrives in.
        for (size_t piece : { size_t { 1 }, size_t { 7 }, size_t { 64 } }) {
            Hmac incremental(c.algorithm, c.key);
            for (size_t offset = 0; offset < c.message.size(); offset += piece)
                incremental.update(std::span(c.message).subspan(offset, std::min(piece, c.message.size() - offset)));
            EXPECT_EQ(incremental.finish(), mac) << "pieces of " << piece;
        }
    }
}

// A copy of a keyed context carries the key and what was added so far, and
// goes on independently of the original.
TEST(HmacTest, CopiesGoOnIndependently)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Hmac keyed(c.algorithm, c.key);
        Hmac first(keyed);
        first.update(c.message);
        Hmac second(keyed);
        second.update(c.message);
        Data mac = Hmac::compute(c.algorithm, c.key, c.message);
        EXPECT_EQ(first.finish(), mac);
        EXPECT_EQ(second.finish(), mac);

        // A copy made part-way finishes the same message; the original is unaffected by it.
        Hmac partial(c.algorithm, c.key);
        size_t half = c.message.size() / 2;
        partial.update(std::span(c.message).first(half));
        Hmac rest(partial);
        rest.update(std::span(c.message).subspan(half));
        EXPECT_EQ(rest.finish(), mac);
        EXPECT_EQ(partial.finish(), Hmac::compute(c.algorithm, c.key, std::span(c.message).first(half)));
    }
}

// A restarted context forgets what was added, finished or not, and keeps its key.
TEST(HmacTest, RestartStartsANewMacUnderTheSameKey)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Data mac = Hmac::compute(c.algorithm, c.key, c.message);
        Hmac hmac(c.algorithm, c.key);
        hmac.update(toData("something else first"));
        (void)hmac.finish();
        hmac.restart();
        hmac.update(c.message);
        EXPECT_EQ(hmac.finish(), mac);

        hmac.restart();
        hmac.update(toData("left unfinished"));
        hmac.restart();
        hmac.update(c.message);
        Data into(mac.size());
        hmac.finish(into);
        EXPECT_EQ(into, mac);
    }
}

TEST(HmacTest, EmptyKeyAndMessage)
{
    // Computed with Python's hmac module: hmac.new(b"", b"", "sha256").
    EXPECT_EQ(hexString(Hmac::compute(DigestAlgorithm::SHA256, {}, {})),
        "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}
}
