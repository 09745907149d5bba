#include "logging/QVTZipArchiver.h"

#include "ConsoleCapture.h"
#include "logging/core/DDLog.h"
#include "platform/crypto/Random.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "settings/NSDataZIPExtension.h"
#include "support/Subprocess.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace lorvane {
namespace {

using testing::runSubprocess;
using testing::TemporaryFolder;

const std::string kPassword = "log pass wörd";

std::span<const uint8_t> bytesOf(const std::string& text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Data logText(size_t length)
{
    std::string text;
    for (int i = 0; text.size() < length; ++i)
        text += "2025/01/02 05:04:05:678  Request " + std::to_string(i) + " handled for candidate-0042\n";
    text.resize(length);
    return toData(text);
}

uint16_t u16(const Data& data, size_t at)
{
    return static_cast<uint16_t>(data.at(at) | data.at(at + 1) << 8);
}

uint32_t u32(const Data& data, size_t at)
{
    return u16(data, at) | static_cast<uint32_t>(u16(data, at + 2)) << 16;
}

// The entries of the test archive: deflatable text, incompressible bytes
// (stored), an empty file, and a name beyond ASCII.
std::vector<QVTZipEntry> sampleEntries()
{
    return {
        { "org.tarnwick.Lorvane 2025-01-02 03-04-05.log", logText(200 * 1024) },
        { "random.bin", randomData(5000) },
        { "empty.log", {} },
        { "Prüfung – 試験.log", toData("Umlaute: äöü\n") },
    };
}

struct ModeCase {
    const char* name;
    QVTZipEncryption encryption;
};
constexpr ModeCase kModes[] = {
    { "none", QVTZipEncryption::None },
    { "zipcrypto", QVTZipEncryption::ZipCrypto },
    { "aes256", QVTZipEncryption::AES256 },
};

class QVTZipArchiverTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Warnings are logged asynchronously; they reach the console before the capture ends.
        DDLog::flushLog();
        QVTZipArchiver::setMaximumSizeOrOffsetForTesting(0);
    }

    // Writes the archive and returns its path.
    std::string save(const Data& archive, const std::string& name = "test.zip")
    {
        std::string path = folder_.path(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
        return path;
    }

    // Checks that every entry was extracted into `into` with its bytes.
    void expectExtracted(const std::string& into, const std::vector<QVTZipEntry>& entries)
    {
        for (const auto& entry : entries) {
            SCOPED_TRACE(entry.name);
            EXPECT_EQ(toData(TemporaryFolder::read(into + "/" + entry.name)), entry.contents);
        }
    }

    testing::ConsoleCapture console_;
    TemporaryFolder folder_ { "zip-writer" };
};

TEST_F(QVTZipArchiverTest, MapsTheSettingsValue)
{
    struct Case {
        std::optional<std::string> value;
        QVTZipEncryption expected;
    } kCases[] = {
        { std::nullopt, QVTZipEncryption::AES256 },
        { "", QVTZipEncryption::AES256 },
        { "  \n", QVTZipEncryption::AES256 },
        { "aes256", QVTZipEncryption::AES256 },
        { " AES256\t", QVTZipEncryption::AES256 },
        { "ZipCrypto", QVTZipEncryption::ZipCrypto },
        { "none", QVTZipEncryption::None },
        { "NONE\n", QVTZipEncryption::None },
        { "aes128", QVTZipEncryption::AES256 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value.value_or("(absent)"));
        EXPECT_EQ(QVTZipArchiver::encryptionForSettingsValue(c.value), c.expected);
    }
    DDLog::flushLog();
    EXPECT_EQ(console_.count("Unknown logZipEncryption 'aes128' - using aes256"), 1u);
}

TEST_F(QVTZipArchiverTest, UnzipAndPythonReadPlainArchives)
{
    auto entries = sampleEntries();
    auto archive = QVTZipArchiver::zipDataWithEntries(entries, QVTZipEncryption::None, {});
    ASSERT_TRUE(archive);
    std::string path = save(*archive);

    auto tested = runSubprocess({ "unzip", "-t", path });
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    auto python = runSubprocess({ "/usr/bin/python3", "-m", "zipfile", "-t", path });
    EXPECT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output.find("Traceback"), std::string::npos) << python.output;

    auto unzipped = runSubprocess({ "unzip", "-q", path, "-d", folder_.path("unzip") });
    ASSERT_EQ(unzipped.exitCode, 0) << unzipped.output;
    expectExtracted(folder_.path("unzip"), entries);
    // Python decodes the name as UTF-8 only when the flag says so.
    auto extracted = runSubprocess({ "/usr/bin/python3", "-m", "zipfile", "-e", path, folder_.path("python") });
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
    expectExtracted(folder_.path("python"), entries);
}

TEST_F(QVTZipArchiverTest, UnzipReadsTraditionallyEncryptedArchives)
{
    auto entries = sampleEntries();
    auto archive = QVTZipArchiver::zipDataWithEntries(entries, QVTZipEncryption::ZipCrypto, bytesOf(kPassword));
    ASSERT_TRUE(archive);
    std::string path = save(*archive);

    auto tested = runSubprocess({ "unzip", "-t", "-P", kPassword, path });
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    auto wrong = runSubprocess({ "unzip", "-t", "-P", "wrong", path });
    EXPECT_NE(wrong.exitCode, 0) << wrong.output;
    auto unzipped = runSubprocess({ "unzip", "-q", "-P", kPassword, path, "-d", folder_.path("unzip") });
    ASSERT_EQ(unzipped.exitCode, 0) << unzipped.output;
    expectExtracted(folder_.path("unzip"), entries);
}

TEST_F(QVTZipArchiverTest, SevenZipAndBsdtarReadAesArchives)
{
    auto entries = sampleEntries();
    auto archive = QVTZipArchiver::zipDataWithEntries(entries, QVTZipEncryption::AES256, bytesOf(kPassword));
    ASSERT_TRUE(archive);
    std::string path = save(*archive);

    auto tested = runSubprocess({ "7z", "t", "-p" + kPassword, path });
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    auto listed = runSubprocess({ "7z", "l", "-slt", "-p" + kPassword, path });
    EXPECT_NE(listed.output.find("Method = AES-256 Deflate"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Method = AES-256 Store"), std::string::npos) << listed.output;
    auto wrong = runSubprocess({ "7z", "t", "-pwrong", path });
    EXPECT_NE(wrong.exitCode, 0) << wrong.output;

    auto sevenZip = runSubprocess({ "7z", "x", "-p" + kPassword, "-o" + folder_.path("7z"), path });
    ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.output;
    expectExtracted(folder_.path("7z"), entries);

    ASSERT_EQ(::mkdir(folder_.path("bsdtar").c_str(), 0700), 0);
    auto bsdtar = runSubprocess({ "bsdtar", "-x", "--passphrase", kPassword, "-f", path, "-C", folder_.path("bsdtar") });
    ASSERT_EQ(bsdtar.exitCode, 0) << bsdtar.output;
    expectExtracted(folder_.path("bsdtar"), entries);
}

// The fields of each entry, read back from the archive's own bytes.
TEST_F(QVTZipArchiverTest, HeaderFieldsFollowTheFormat)
{
    ScopedVirtualRuntime runtime(Date { 1735787046.0 }); // 2025-01-02 03:04:06 UTC; the test runs with TZ=UTC
    std::vector<QVTZipEntry> entries = { { "text.log", logText(10000) }, { "random.bin", randomData(100) } };
    for (const auto& mode : kModes) {
        SCOPED_TRACE(mode.name);
        auto archive = QVTZipArchiver::zipDataWithEntries(entries, mode.encryption, bytesOf(kPassword));
        ASSERT_TRUE(archive);
        const Data& zip = *archive;
        bool aes = mode.encryption == QVTZipEncryption::AES256;
        bool encrypted = mode.encryption != QVTZipEncryption::None;
        size_t overhead = aes ? 28 : mode.encryption == QVTZipEncryption::ZipCrypto ? 12 : 0;

        size_t at = 0;
        std::vector<size_t> localOffsets;
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(entries[i].name);
            localOffsets.push_back(at);
            uint32_t crc = NSDataZIPExtension::crc32(entries[i].contents);
            bool deflated = i == 0; // random bytes do not shrink
            uint16_t actualMethod = deflated ? 8 : 0;
            auto deflatedLength = NSDataZIPExtension::rawDeflate(entries[i].contents)->size();
            size_t dataLength = deflated ? deflatedLength : entries[i].contents.size();
            ASSERT_EQ(u32(zip, at), 0x04034b50u);
            EXPECT_EQ(u16(zip, at + 4), aes ? 51 : 20);
            EXPECT_EQ(u16(zip, at + 6), encrypted ? 1 : 0);
            EXPECT_EQ(u16(zip, at + 8), aes ? 99 : actualMethod);
            EXPECT_EQ(u16(zip, at + 10), 3 * 2048 + 4 * 32 + 3);
            EXPECT_EQ(u16(zip, at + 12), 45 * 512 + 1 * 32 + 2);
            EXPECT_EQ(u32(zip, at + 14), aes ? 0 : crc);
            EXPECT_EQ(u32(zip, at + 18), dataLength + overhead);
            EXPECT_EQ(u32(zip, at + 22), entries[i].contents.size());
            size_t nameLength = u16(zip, at + 26);
            size_t extraLength = u16(zip, at + 28);
            EXPECT_EQ(nameLength, entries[i].name.size());
            EXPECT_EQ(extraLength, aes ? 11u : 0u);
            if (aes) {
                Data extra(zip.begin() + static_cast<long>(at + 30 + nameLength),
                    zip.begin() + static_cast<long>(at + 30 + nameLength + 11));
                EXPECT_EQ(extra, (Data { 0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, static_cast<uint8_t>(actualMethod), 0 }));
            }
            at += 30 + nameLength + extraLength + u32(zip, at + 18);
        }
        // Central directory: the same fields, the local header offsets, then the end record.
        size_t directoryStart = at;
        for (size_t i = 0; i < entries.size(); ++i) {
            ASSERT_EQ(u32(zip, at), 0x02014b50u);
            EXPECT_EQ(u16(zip, at + 4), 0x031e);
            EXPECT_EQ(0, std::memcmp(&zip[at + 6], &zip[localOffsets[i] + 4], 26)) << "fields as in the local header";
            EXPECT_EQ(u32(zip, at + 38), 0x81a40000u);
            EXPECT_EQ(u32(zip, at + 42), localOffsets[i]);
            at += 46 + u16(zip, at + 28) + u16(zip, at + 30);
        }
        ASSERT_EQ(u32(zip, at), 0x06054b50u);
        EXPECT_EQ(u16(zip, at + 8), 2);
        EXPECT_EQ(u16(zip, at + 10), 2);
        EXPECT_EQ(u32(zip, at + 12), at - directoryStart);
        EXPECT_EQ(u32(zip, at + 16), directoryStart);
        EXPECT_EQ(at + 22, zip.size());
        EXPECT_EQ(QVTZipArchiver::entryCountInZipData(zip), 2);
    }
}

TEST_F(QVTZipArchiverTest, OnlyNamesBeyondAsciiCarryTheUtf8Flag)
{
    for (const auto& mode : kModes) {
        SCOPED_TRACE(mode.name);
        for (const char* name : { "plain.log", "Prüfung.log" }) {
            auto archive = QVTZipArchiver::zipDataWithEntryNamed(name, toData("x"), mode.encryption, bytesOf(kPassword));
            ASSERT_TRUE(archive);
            bool nonAscii = std::string_view(name) != "plain.log";
            EXPECT_EQ((u16(*archive, 6) & 0x0800) != 0, nonAscii) << name;
        }
    }
}

// The traditional encryption header decrypts to 11 bytes and the CRC's high
// byte: the check that tools make before extracting.
TEST_F(QVTZipArchiverTest, TraditionalEncryptionHeaderEndsWithTheCrcHighByte)
{
    Data contents = toData("hello, world\n");
    uint32_t crc = NSDataZIPExtension::crc32(contents);
    Data encrypted = QVTZipCryptoEncrypt(contents, bytesOf(kPassword), crc);
    ASSERT_EQ(encrypted.size(), contents.size() + 12);

    // An independent decryption, written from the published description.
    auto crcByte = [](uint32_t c, uint8_t b) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
        return c;
    };
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    auto update = [&](uint8_t b) {
        k0 = crcByte(k0, b);
        k1 = (k1 + (k0 & 0xff)) * 134775813 + 1;
        k2 = crcByte(k2, static_cast<uint8_t>(k1 >> 24));
    };
    for (char c : kPassword)
        update(static_cast<uint8_t>(c));
    Data plain;
    for (uint8_t byte : encrypted) {
        uint32_t t = (k2 | 2) & 0xffff;
        auto p = static_cast<uint8_t>(byte ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8));
        update(p);
        plain.push_back(p);
    }
    EXPECT_EQ(plain[11], crc >> 24);
    EXPECT_EQ(Data(plain.begin() + 12, plain.end()), contents);
}

TEST_F(QVTZipArchiverTest, RefusesWhatItCannotWrite)
{
    std::vector<QVTZipEntry> nameless = { { "", toData("x") } };
    EXPECT_FALSE(QVTZipArchiver::zipDataWithEntries({}, QVTZipEncryption::None, {}));
    EXPECT_FALSE(QVTZipArchiver::zipDataWithEntries(nameless, QVTZipEncryption::None, {}));
    EXPECT_FALSE(QVTZipArchiver::zipDataWithEntryNamed("", toData("x"), QVTZipEncryption::None, {}));
    for (auto encryption : { QVTZipEncryption::AES256, QVTZipEncryption::ZipCrypto })
        EXPECT_FALSE(QVTZipArchiver::zipDataWithEntryNamed("a", toData("x"), encryption, {}));

    // Nameless entries and names that are not UTF-8 are skipped; the rest is written.
    std::vector<QVTZipEntry> mixed = { { "", toData("x") }, { "bad\xff", toData("y") }, { "good", toData("z") } };
    auto archive = QVTZipArchiver::zipDataWithEntries(mixed, QVTZipEncryption::None, {});
    ASSERT_TRUE(archive);
    EXPECT_EQ(QVTZipArchiver::entryCountInZipData(*archive), 1);
    DDLog::flushLog();
    EXPECT_EQ(console_.count("Skipping an archive entry with no name or no contents"), 2u);
    EXPECT_EQ(console_.count("Refusing to build an encrypted zip without a password"), 2u);
}

// Fields that would overflow are refused, never cut (a cut field makes a
// corrupt archive that still looks finished).
TEST_F(QVTZipArchiverTest, RefusesArchivesBeyondTheFormatsLimits)
{
    QVTZipArchiver::setMaximumSizeOrOffsetForTesting(1000);
    struct Case {
        const char* name;
        std::vector<QVTZipEntry> entries;
        QVTZipEncryption encryption;
        bool fits;
    } kCases[] = {
        { "within the limits", { { "a", randomData(900) } }, QVTZipEncryption::AES256, true },
        { "AES payload past the limit", { { "a", randomData(1000 - 27) } }, QVTZipEncryption::AES256, false },
        { "contents past the limit", { { "a", Data(1001, 0) } }, QVTZipEncryption::None, false },
        { "directory offset past the limit", { { "a", randomData(980) } }, QVTZipEncryption::None, false },
        { "local header offset past the limit", { { "a", randomData(990) }, { "b", toData("x") } },
            QVTZipEncryption::None, false },
        { "name past 65535 bytes", { { std::string(65536, 'n'), toData("x") } }, QVTZipEncryption::None, false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QVTZipArchiver::zipDataWithEntries(c.entries, c.encryption, bytesOf(kPassword)).has_value(), c.fits);
    }
    EXPECT_EQ(console_.count("Refusing to build a zip archive beyond the format's limits: "), 5u);
}

TEST_F(QVTZipArchiverTest, HoldsAtMost65535Entries)
{
    std::vector<QVTZipEntry> entries;
    for (size_t i = 0; i < 65535; ++i)
        entries.push_back({ std::to_string(i), {} });
    auto full = QVTZipArchiver::zipDataWithEntries(entries, QVTZipEncryption::None, {});
    ASSERT_TRUE(full);
    EXPECT_EQ(QVTZipArchiver::entryCountInZipData(*full), 65535);
    auto tested = runSubprocess({ "unzip", "-tq", save(*full) });
    EXPECT_EQ(tested.exitCode, 0) << tested.output.substr(0, 2000);

    entries.push_back({ "one more", {} });
    EXPECT_FALSE(QVTZipArchiver::zipDataWithEntries(entries, QVTZipEncryption::None, {}));
}

TEST_F(QVTZipArchiverTest, CountsEntriesFromTheEndRecord)
{
    auto archive = QVTZipArchiver::zipDataWithEntries(sampleEntries(), QVTZipEncryption::None, {});
    ASSERT_TRUE(archive);
    EXPECT_EQ(QVTZipArchiver::entryCountInZipData(*archive), 4);

    // An archive with a comment: the record is found further back.
    Data commented = *archive;
    commented[commented.size() - 2] = 5;
    for (char c : std::string("hello"))
        commented.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(QVTZipArchiver::entryCountInZipData(commented), 4);

    EXPECT_EQ(QVTZipArchiver::entryCountInZipData(Data(21, 0)), -1);
    EXPECT_EQ(QVTZipArchiver::entryCountInZipData(toData("no end record in these bytes at all")), -1);
    // The record beyond the last 65557 bytes is not searched for.
    Data far = *archive;
    far.insert(far.end(), 65557 - 21, 0);
    EXPECT_EQ(QVTZipArchiver::entryCountInZipData(far), -1);
}

}
}
