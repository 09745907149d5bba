#include "settings/NSDataZIPExtension.h"

#include "platform/crypto/Random.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace lorvane {
namespace {

using namespace NSDataZIPExtension;

Data hex(std::string_view text)
{
    Data bytes;
    EXPECT_TRUE(parseHex(text, bytes)) << text;
    return bytes;
}

const std::string kPlist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n<dict>\n\t<key>allowQuit</key>\n\t<true/>\n</dict>\n</plist>\n";

std::vector<std::pair<std::string, Data>> samples()
{
    return {
        { "one byte", Data { 0x42 } },
        { "property list", toData(kPlist) },
        { "random 100 KiB", randomData(100 * 1024) },
        { "1 MiB of zeros", Data(1024 * 1024, 0) },
    };
}

TEST(NSDataZIPExtensionTest, GzipAndZlibRoundTrips)
{
    for (const auto& [name, original] : samples()) {
        SCOPED_TRACE(name);
        auto gzip = gzipDeflate(original);
        ASSERT_TRUE(gzip);
        ASSERT_GE(gzip->size(), 18u);
        EXPECT_EQ((*gzip)[0], 0x1f);
        EXPECT_EQ((*gzip)[1], 0x8b);
        EXPECT_EQ(gzipInflate(*gzip), original);

        auto zlib = zlibDeflate(original);
        ASSERT_TRUE(zlib);
        EXPECT_EQ((*zlib)[0], 0x78);
        EXPECT_EQ(zlibInflate(*zlib), original);
        // gzipInflate detects the zlib header by itself; zlibInflate takes nothing else.
        EXPECT_EQ(gzipInflate(*zlib), original);
        EXPECT_EQ(zlibInflate(*gzip), std::nullopt);
    }
}

TEST(NSDataZIPExtensionTest, RawDeflateIsTheZlibStreamWithoutHeaderAndTrailer)
{
    // Same level, window and strategy: the zlib stream is a 2-byte header, the
    // raw deflate data and a 4-byte Adler-32 checksum.
    for (const auto& [name, original] : samples()) {
        SCOPED_TRACE(name);
        auto raw = rawDeflate(original);
        auto zlib = zlibDeflate(original);
        ASSERT_TRUE(raw && zlib);
        ASSERT_EQ(zlib->size(), raw->size() + 6);
        EXPECT_TRUE(std::equal(raw->begin(), raw->end(), zlib->begin() + 2));
    }
    EXPECT_EQ(rawDeflate({}), Data());
}

TEST(NSDataZIPExtensionTest, EmptyInEmptyOut)
{
    EXPECT_EQ(gzipInflate({}), Data());
    EXPECT_EQ(gzipDeflate({}), Data());
    EXPECT_EQ(zlibInflate({}), Data());
    EXPECT_EQ(zlibDeflate({}), Data());
}

TEST(NSDataZIPExtensionTest, InflateRefusesWhatIsNotACleanStream)
{
    Data gzip = *gzipDeflate(toData(kPlist));
    EXPECT_EQ(gzipInflate(toData(kPlist)), std::nullopt) << "plain XML is not compressed";
    // Every truncation fails, including one that loses only the trailer's last byte.
    for (size_t length = 1; length < gzip.size(); ++length)
        EXPECT_EQ(gzipInflate(std::span(gzip).first(length)), std::nullopt) << "length " << length;
    Data badChecksum = gzip;
    badChecksum[badChecksum.size() - 8] ^= 0x01; // the CRC-32 of the trailer
    EXPECT_EQ(gzipInflate(badChecksum), std::nullopt);
}

TEST(NSDataZIPExtensionTest, InflatedLengthIsCapped)
{
    Data zeros(1024 * 1024, 0);
    Data gzip = *gzipDeflate(zeros);
    EXPECT_EQ(gzipInflate(gzip, zeros.size()), zeros);
    EXPECT_EQ(gzipInflate(gzip, zeros.size() - 1), std::nullopt);
    EXPECT_EQ(zlibInflate(*zlibDeflate(zeros), zeros.size() - 1), std::nullopt);

    // A small file that inflates past the default cap fails instead of filling memory.
    Data bomb = *gzipDeflate(Data(kMaxInflatedLength + 1, 0));
    EXPECT_LT(bomb.size(), 100u * 1024);
    EXPECT_EQ(gzipInflate(bomb), std::nullopt);
}

// Interoperability with the gzip tool, which reads and writes the same layer as other clients.
class GzipToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("lorvane-gzip-" + hexString(randomData(8)));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    static void write(const std::filesystem::path& path, const Data& bytes)
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Data read(const std::filesystem::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return Data(std::istreambuf_iterator<char>(file), {});
    }

    std::filesystem::path folder_;
};

TEST_F(GzipToolTest, ToolReadsOursAndWeReadTheTools)
{
    Data original = toData(kPlist);
    write(folder_ / "ours.gz", *gzipDeflate(original));
    ASSERT_EQ(
        std::system(
            ("/bin/gzip -dc '" + (folder_ / "ours.gz").string() + "' > '" + (folder_ / "ours").string() + "'").c_str()),
        0);
    EXPECT_EQ(read(folder_ / "ours"), original);

    write(folder_ / "theirs", original);
    ASSERT_EQ(std::system(("/bin/gzip -9 '" + (folder_ / "theirs").string() + "'").c_str()), 0);
    EXPECT_EQ(gzipInflate(read(folder_ / "theirs.gz")), original);
}

TEST(NSDataZIPExtensionTest, Crc32)
{
    // The CRC-32 check value of ISO 3309 / ITU-T V.42, and a common text.
    EXPECT_EQ(crc32(toData("123456789")), 0xcbf43926u);
    EXPECT_EQ(crc32(toData("The quick brown fox jumps over the lazy dog")), 0x414fa339u);
    EXPECT_EQ(crc32({}), 0u);
}

TEST(NSDataZIPExtensionTest, Digests)
{
    EXPECT_EQ(md5DigestString({}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5DigestString(toData("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha1DigestString(toData("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(md5Digest(toData("abc")), hex("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(sha1Digest({}), hex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

TEST(NSDataZIPExtensionTest, Base32)
{
    // RFC 4648 section 10, without the padding.
    const std::pair<const char*, const char*> vectors[] = {
        { "", "" },
        { "f", "MY" },
        { "fo", "MZXQ" },
        { "foo", "MZXW6" },
        { "foob", "MZXW6YQ" },
        { "fooba", "MZXW6YTB" },
        { "foobar", "MZXW6YTBOI" },
    };
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(base32String(toData(plain)), encoded);
        EXPECT_EQ(dataWithBase32String(encoded), toData(plain));
        std::string lower = encoded;
        for (char& c : lower)
            c = static_cast<char>(tolower(c));
        EXPECT_EQ(dataWithBase32String(lower), toData(plain));
    }
    Data all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(dataWithBase32String(base32String(all)), all);

    const char* refused[] = {
        "M", // lengths 1, 3 and 6 modulo 8 cannot come from whole bytes
        "MZX", "MZXW6Y", "MZXW6YTBO",
        "MY======", // padding is not accepted
        "MZ", // the unused low bits of the last character are not zero
        "MZXR",
        "M0", // 0, 1, 8 and 9 are not in the alphabet
        "M1", "MZX8", "MZX9", "M Y",
        "M\xc3\x9d", // not ASCII
    };
    for (const char* text : refused)
        EXPECT_EQ(dataWithBase32String(text), std::nullopt) << text;
}

Data sequence(unsigned from, unsigned to)
{
    Data bytes;
    for (unsigned value = from; value <= to; ++value)
        bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

Data concat(std::initializer_list<Data> parts)
{
    Data out;
    for (const Data& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(NSDataZIPExtensionTest, CobsKnownEncodings)
{
    struct Case {
        const char* name;
        Data plain;
        Data encoded;
    } cases[] = {
        { "one zero", { 0x00 }, { 0x01, 0x01 } },
        { "two zeros", { 0x00, 0x00 }, { 0x01, 0x01, 0x01 } },
        { "zero byte zero", { 0x00, 0x11, 0x00 }, { 0x01, 0x02, 0x11, 0x01 } },
        { "zero inside", { 0x11, 0x22, 0x00, 0x33 }, { 0x03, 0x11, 0x22, 0x02, 0x33 } },
        { "no zero", { 0x11, 0x22, 0x33, 0x44 }, { 0x05, 0x11, 0x22, 0x33, 0x44 } },
        { "trailing zeros", { 0x11, 0x00, 0x00, 0x00 }, { 0x02, 0x11, 0x01, 0x01, 0x01 } },
        { "254 non-zero bytes", sequence(0x01, 0xfe), concat({ { 0xff }, sequence(0x01, 0xfe) }) },
        { "zero then 254", sequence(0x00, 0xfe), concat({ { 0x01, 0xff }, sequence(0x01, 0xfe) }) },
        { "255 non-zero bytes", sequence(0x01, 0xff), concat({ { 0xff }, sequence(0x01, 0xfe), { 0x02, 0xff } }) },
        { "254 then zero", concat({ sequence(0x02, 0xff), { 0x00 } }),
            concat({ { 0xff }, sequence(0x02, 0xff), { 0x01, 0x01 } }) },
        { "253, zero, one", concat({ sequence(0x03, 0xff), { 0x00, 0x01 } }),
            concat({ { 0xfe }, sequence(0x03, 0xff), { 0x02, 0x01 } }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexString(encodeCOBS(c.plain)), hexString(c.encoded));
        EXPECT_EQ(decodeCOBS(c.encoded), c.plain);
    }
    EXPECT_EQ(encodeCOBS({}), Data());
    EXPECT_EQ(decodeCOBS({}), Data());
}

TEST(NSDataZIPExtensionTest, CobsRoundTripsAroundGroupBoundaries)
{
    for (size_t length : { 1, 253, 254, 255, 256, 508, 509, 510, 1000 }) {
        for (int zeros : { 0, 1, 2 }) {
            SCOPED_TRACE("length " + std::to_string(length) + ", zeros " + std::to_string(zeros));
            Data plain = randomData(length);
            for (uint8_t& byte : plain)
                byte = byte ? byte : 1;
            if (zeros >= 1)
                plain[length / 2] = 0;
            if (zeros >= 2)
                plain.back() = 0;
            Data encoded = encodeCOBS(plain);
            EXPECT_EQ(std::count(encoded.begin(), encoded.end(), 0), 0);
            EXPECT_LE(encoded.size(), length + length / 254 + 1);
            EXPECT_EQ(decodeCOBS(encoded), plain);
        }
    }
}

TEST(NSDataZIPExtensionTest, CobsRefusesMalformedInput)
{
    const std::pair<const char*, Data> malformed[] = {
        { "zero code byte", { 0x00 } },
        { "zero after a group", { 0x02, 0x11, 0x00 } },
        { "zero inside a group", { 0x03, 0x11, 0x00 } },
        { "group runs past the end", { 0x05, 0x11, 0x22 } },
        { "full group runs past the end", concat({ { 0xff }, sequence(0x01, 0xfd) }) },
        { "second group runs past the end", { 0x02, 0x11, 0x03, 0x22 } },
    };
    for (const auto& [name, bytes] : malformed)
        EXPECT_EQ(decodeCOBS(bytes), std::nullopt) << name;
}

TEST(NSDataZIPExtensionTest, RangeOfNullTerminatedBytes)
{
    Data bytes = { 'a', 'b', 0, 'c', 'd', 0, 'e' };
    struct Case {
        uint64_t start;
        ByteRange expected;
    } cases[] = {
        { 0, { 0, 2 } },
        { 1, { 1, 1 } },
        { 2, { 2, 0 } },
        { 3, { 3, 2 } },
        { 6, { kNotFound, 0 } }, // no zero byte after "e"
        { 7, { kNotFound, 0 } }, // at the end
        { 1000, { kNotFound, 0 } },
    };
    for (const Case& c : cases) {
        ByteRange range = rangeOfNullTerminatedBytesFrom(bytes, c.start);
        EXPECT_EQ(range, c.expected) << "from " << c.start << ": {" << range.location << ", " << range.length << "}";
    }
    EXPECT_EQ(kNotFound, 9223372036854775807u);
    EXPECT_EQ(rangeOfNullTerminatedBytesFrom({}, 0), (ByteRange { kNotFound, 0 }));
}

}
}
