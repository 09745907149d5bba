#include "logging/QVTLogProtector.h"

#include "platform/core/Base64.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorvane {
namespace {

using testing::TemporaryFolder;

std::span<const uint8_t> bytesOf(std::string_view text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

const std::string kPassword = "session password";

std::string fixture(const std::string& name)
{
    return TemporaryFolder::read(std::string(LORVANE_FIXTURES_DIR) + "/logging/" + name);
}

// A protected file of one segment: the header, then one record per text.
struct ProtectedFile {
    std::string header;
    std::vector<std::string> records;

    std::string contents() const
    {
        std::string text = header + "\n";
        for (const auto& record : records)
            text += record + "\n";
        return text;
    }
};

ProtectedFile protectedFile(const std::vector<std::string>& texts, std::string_view password = kPassword)
{
    Data salt = QVTLogProtector::newSalt();
    auto key = QVTLogProtector::keyMaterialForPasswordBytes(bytesOf(password), salt);
    ProtectedFile file { *QVTLogProtector::headerLineForSalt(salt), {} };
    for (const auto& text : texts)
        file.records.push_back(*QVTLogProtector::protectRecord(text, *key));
    return file;
}

std::string marker(size_t line)
{
    return "[UNREADABLE RECORD at line " + std::to_string(line) + " - wrong password, corrupted or tampered]\n";
}

std::optional<std::string> decrypt(std::string_view contents, std::string* report, std::string_view password = kPassword)
{
    return QVTLogProtector::decryptedTextForLogContents(contents, bytesOf(password), report);
}

TEST(QVTLogProtectorTest, HeaderLine)
{
    Data salt(16);
    for (size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<uint8_t>(i);
    auto header = QVTLogProtector::headerLineForSalt(salt);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, "#QVTLOG1 AAECAwQFBgcICQoLDA0ODw==");
    EXPECT_EQ(header->size(), 33u);
    EXPECT_EQ(QVTLogProtector::saltFromHeaderLine(*header), salt);
    EXPECT_FALSE(QVTLogProtector::headerLineForSalt(Data(15)));
    EXPECT_NE(QVTLogProtector::newSalt(), QVTLogProtector::newSalt());

    struct Case {
        const char* line;
        bool isHeader;
    } kCases[] = {
        { "#QVTLOG1 AAECAwQFBgcICQoLDA0ODw==", true },
        { "#QVTLOG1 AAECAwQFBgcICQoLDA0ODw== ", true },
        { "#QVTLOG1 AAECAwQFBgcICQoLDA0ODw==\r", true },
        { "#QVTLOG1  AAECAwQFBgcICQoLDA0ODw==", true },
        { "#QVTLOG1 AAECAwQFBgcICQoLDA0O", false }, // 15 bytes
        { "#QVTLOG1 AAECAwQFBgcICQoLDA0ODxA=", false }, // 17 bytes
        { "#QVTLOG1 AAECAwQFBgcICQoLDA0ODw", false }, // no padding
        { "#QVTLOG1 AAECAwQFBgcI CQoLDA0ODw==", false },
        { "#QVTLOG2 AAECAwQFBgcICQoLDA0ODw==", false },
        { " #QVTLOG1 AAECAwQFBgcICQoLDA0ODw==", false },
        { "", false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(QVTLogProtector::saltFromHeaderLine(c.line).has_value(), c.isHeader);
    }
}

TEST(QVTLogProtectorTest, KeyMaterialNeedsAPasswordAndA16ByteSalt)
{
    Data salt = QVTLogProtector::newSalt();
    auto key = QVTLogProtector::keyMaterialForPasswordBytes(bytesOf("pw"), salt);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(*key, *QVTLogProtector::keyMaterialForPasswordBytes(bytesOf("pw"), salt));
    EXPECT_NE(*key, *QVTLogProtector::keyMaterialForPasswordBytes(bytesOf("pw"), QVTLogProtector::newSalt()));
    EXPECT_FALSE(QVTLogProtector::keyMaterialForPasswordBytes({}, salt));
    EXPECT_FALSE(QVTLogProtector::keyMaterialForPasswordBytes(bytesOf("pw"), Data(17)));
}

TEST(QVTLogProtectorTest, RecordsRoundTrip)
{
    auto key = *QVTLogProtector::keyMaterialForPasswordBytes(bytesOf(kPassword), QVTLogProtector::newSalt());
    for (std::string text : { std::string(), std::string("one line\n"), std::string("Umlaute äöü €\n"), std::string(100000, 'x') }) {
        SCOPED_TRACE(text.size());
        auto record = QVTLogProtector::protectRecord(text, key);
        ASSERT_TRUE(record);
        size_t bytes = 16 + (text.size() / 16 + 1) * 16 + 32;
        EXPECT_EQ(record->size(), (bytes + 2) / 3 * 4);
        EXPECT_EQ(QVTLogProtector::unprotectRecord(*record, key), text);
        EXPECT_NE(*record, *QVTLogProtector::protectRecord(text, key)) << "every record has its own IV";
    }
    // The empty text: 16 IV, 16 padding, 32 tag bytes; 88 Base64 characters.
    EXPECT_EQ(QVTLogProtector::protectRecord("", key)->size(), 88u);
    EXPECT_FALSE(QVTLogProtector::protectRecord("x", std::span(key).first(63)));
    EXPECT_FALSE(QVTLogProtector::unprotectRecord("", key));
}

TEST(QVTLogProtectorTest, EveryChangedBitMakesARecordUnreadable)
{
    auto key = *QVTLogProtector::keyMaterialForPasswordBytes(bytesOf(kPassword), QVTLogProtector::newSalt());
    std::string record = *QVTLogProtector::protectRecord("2025/01/02 05:04:05:678  Exam started\n", key);
    Data bytes = *base64::decodeStrict(record);
    for (size_t i = 0; i < bytes.size(); ++i) {
        Data changed = bytes;
        changed[i] ^= 0x01;
        EXPECT_FALSE(QVTLogProtector::unprotectRecord(base64::encode(changed), key)) << "byte " << i;
    }
    // A record that is authentic but does not decrypt to UTF-8 text is refused too.
    auto other = *QVTLogProtector::keyMaterialForPasswordBytes(bytesOf("other"), QVTLogProtector::newSalt());
    EXPECT_FALSE(QVTLogProtector::unprotectRecord(record, other));
}

TEST(QVTLogProtectorTest, ReadsTheIndependentlyMadeFixture)
{
    std::string path = std::string(LORVANE_FIXTURES_DIR) + "/logging/protected-log.log";
    std::string report;
    auto text = QVTLogProtector::decryptedTextForLogFileAtPath(path, bytesOf("fixture password"), &report);
    ASSERT_TRUE(text) << report;
    EXPECT_EQ(*text, fixture("protected-log.expected.txt"));
    EXPECT_EQ(report, "decrypted 5 record(s), 1 unreadable");
    EXPECT_FALSE(QVTLogProtector::isProtectedLogFileAtPath(path)) << "plain lines come first";
}

// Damage of every kind is read around: the damaged line becomes a marker with
// its line number, and everything else is still read.
TEST(QVTLogProtectorTest, ReadsDamagedFilesAsFarAsItCan)
{
    ProtectedFile file = protectedFile({ "first\n", "second\n", "third\n" });
    const std::string header = file.header;
    const auto& r = file.records;
    ProtectedFile other = protectedFile({ "other segment\n" });
    ProtectedFile foreign = protectedFile({ "foreign\n" }, "another password");

    auto flipped = [](std::string line, size_t at) {
        line[at] = line[at] == 'A' ? 'B' : 'A';
        return line;
    };
    struct Case {
        const char* name;
        std::string contents;
        std::string expected;
        const char* report;
    } kCases[] = {
        { "intact", file.contents(), "first\nsecond\nthird\n", "decrypted 3 record(s), 0 unreadable" },
        { "changed character", header + "\n" + r[0] + "\n" + flipped(r[1], 30) + "\n" + r[2] + "\n",
            "first\n" + marker(3) + "third\n", "decrypted 2 record(s), 1 unreadable" },
        { "not Base64", header + "\n" + r[0] + "\n" + "@@@" + r[1] + "\n" + r[2] + "\n",
            "first\n" + marker(3) + "third\n", "decrypted 2 record(s), 1 unreadable" },
        { "truncated last record", header + "\n" + r[0] + "\n" + r[1].substr(0, 50),
            "first\n" + marker(3), "decrypted 1 record(s), 1 unreadable" },
        { "truncated at a group of four", header + "\n" + r[0] + "\n" + r[1].substr(0, 44) + "\n",
            "first\n" + marker(3), "decrypted 1 record(s), 1 unreadable" },
        { "two records run together", header + "\n" + r[0] + r[1] + "\n" + r[2] + "\n",
            marker(2) + "third\n", "decrypted 1 record(s), 1 unreadable" },
        { "bytes that are not UTF-8", header + "\n" + r[0] + "\n\xff\xfe\n" + r[2] + "\n",
            "first\n" + marker(3) + "third\n", "decrypted 2 record(s), 1 unreadable" },
        { "record under another password", header + "\n" + r[0] + "\n" + foreign.records[0] + "\n",
            "first\n" + marker(3), "decrypted 1 record(s), 1 unreadable" },
        { "a header in the middle", header + "\n" + r[0] + "\n" + other.header + "\n" + other.records[0] + "\n" + r[1] + "\n",
            "first\nother segment\n" + marker(5), "decrypted 2 record(s), 1 unreadable" },
        { "the same header again", header + "\n" + r[0] + "\n" + header + "\n" + r[1] + "\n",
            "first\nsecond\n", "decrypted 2 record(s), 0 unreadable" },
        { "header with a changed salt", flipped(header, 12) + "\n" + r[0] + "\n" + header + "\n" + r[1] + "\n",
            marker(2) + "second\n", "decrypted 1 record(s), 1 unreadable" },
        { "cut first header", header.substr(0, 30) + "\n" + r[0] + "\n" + header + "\n" + r[1] + "\n",
            header.substr(0, 30) + "\n" + r[0] + "\nsecond\n", "decrypted 1 record(s), 0 unreadable" },
        { "blank and carriage-return lines", header + "\n\n  \n" + r[0] + "\r\n\r\n" + r[1] + "\n",
            "first\nsecond\n", "decrypted 2 record(s), 0 unreadable" },
        { "plain text first", "plain one\n\nplain \xc3\n" + file.contents(),
            "plain one\nplain \xef\xbf\xbd\nfirst\nsecond\nthird\n", "decrypted 3 record(s), 0 unreadable" },
        { "only a header", header + "\n", "", "decrypted 0 record(s), 0 unreadable" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string report;
        auto text = decrypt(c.contents, &report);
        ASSERT_TRUE(text) << report;
        EXPECT_EQ(*text, c.expected);
        EXPECT_EQ(report, c.report);
    }
}

TEST(QVTLogProtectorTest, AWrongPasswordMarksEveryRecord)
{
    ProtectedFile file = protectedFile({ "first\n", "second\n" });
    std::string report;
    EXPECT_EQ(decrypt(file.contents(), &report, "wrong"), marker(2) + marker(3));
    EXPECT_EQ(report, "decrypted 0 record(s), 2 unreadable");
    EXPECT_EQ(decrypt(file.contents(), &report, ""), marker(2) + marker(3));
}

TEST(QVTLogProtectorTest, FilesWithoutAHeaderAreNotProtected)
{
    for (std::string contents : { std::string(), std::string("plain\ntext\n"),
             std::string("#QVTLOG1 AAECAwQFBgcICQoLDA0O\nrecord\n") }) {
        std::string report;
        EXPECT_FALSE(decrypt(contents, &report));
        EXPECT_EQ(report, "no #QVTLOG1 header - the file is not protected");
    }
    std::string report;
    EXPECT_FALSE(QVTLogProtector::decryptedTextForLogFileAtPath("/nonexistent/file.log", bytesOf("pw"), &report));
    EXPECT_EQ(report.rfind("could not read the file: ", 0), 0u) << report;
}

// A planted file of many different headers cannot hold the reader for long:
// salts beyond the cap get no key, and their records read as unreadable.
TEST(QVTLogProtectorTest, KeysAreDerivedForAtMost64SaltsPerFile)
{
    QVTLogProtector::setKeyDerivationRoundsForTesting(1);
    std::string contents;
    std::string expected;
    for (size_t i = 0; i < QVTLogProtector::kMaximumKeySegmentSalts + 1; ++i) {
        ProtectedFile segment = protectedFile({ "segment " + std::to_string(i) + "\n" });
        contents += segment.contents();
        expected += i < QVTLogProtector::kMaximumKeySegmentSalts ? "segment " + std::to_string(i) + "\n" : marker(2 * i + 2);
    }
    std::string report;
    auto text = decrypt(contents, &report);
    QVTLogProtector::setKeyDerivationRoundsForTesting(0);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, expected);
    EXPECT_EQ(report, "decrypted 64 record(s), 1 unreadable");
}

TEST(QVTLogProtectorTest, RecognisesProtectedFiles)
{
    TemporaryFolder folder;
    ProtectedFile file = protectedFile({ "x\n" });
    struct Case {
        const char* name;
        std::string contents;
        bool isProtected;
    } kCases[] = {
        { "protected", file.contents(), true },
        { "header only, no line feed", file.header, true },
        { "plain", "plain text\n", false },
        { "empty", "", false },
        { "header second", "\n" + file.contents(), false },
        // The first 41 bytes end inside a two-byte character.
        { "cut character", file.header + "\n" + std::string(6, 'x') + "\xc3\xa4", false },
        { "character after 41 bytes", file.header + "\n" + std::string(7, 'x') + "\xc3\xa4", true },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = folder.path("a.log");
        TemporaryFolder::write(path, c.contents);
        EXPECT_EQ(QVTLogProtector::isProtectedLogFileAtPath(path), c.isProtected);
    }
    EXPECT_FALSE(QVTLogProtector::isProtectedLogFileAtPath(folder.path("none.log")));
}

}
}
