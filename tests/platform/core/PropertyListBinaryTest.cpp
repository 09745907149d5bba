// The binary property-list reader: files written by Debian's plistlib read to
// the values its XML of the same values reads to, forms plistlib never writes
// spelled out, and hostile object tables refused without a crash.
#include "platform/core/PropertyList.h"

#include "platform/core/Unicode.h"
#include "support/Plistlib.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace lorvane {
namespace {

using Dict = Value::Dictionary;
using Array = Value::Array;

Data bytesOf(size_t count)
{
    Data bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

void appendBigEndian(Data& out, uint64_t value, size_t width)
{
    for (size_t i = width; i-- > 0;)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A binary property list of `objects` (each its marker and body, in table
// order), offsets and references `width` bytes wide, object `top` at the root.
Data binaryPlist(const std::vector<Data>& objects, uint64_t top = 0, uint8_t width = 1)
{
    Data out = toData("bplist00");
    std::vector<uint64_t> offsets;
    for (const Data& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    const uint64_t tableOffset = out.size();
    for (uint64_t offset : offsets)
        appendBigEndian(out, offset, width);
    out.insert(out.end(), 6, 0);
    out.push_back(width);
    out.push_back(width);
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

Data object(std::initializer_list<uint8_t> bytes) { return Data(bytes); }

Data ascii(std::string_view text)
{
    Data out { static_cast<uint8_t>(0x50 | text.size()) };
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Data utf16(std::initializer_list<uint16_t> units)
{
    Data out { static_cast<uint8_t>(0x60 | units.size()) };
    for (uint16_t unit : units)
        appendBigEndian(out, unit, 2);
    return out;
}

Data real64(double value, uint8_t marker = 0x23)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Data out { marker };
    appendBigEndian(out, bits, 8);
    return out;
}

// An array (0xA) or dictionary (0xD) marker with one-byte references.
Data container(uint8_t kind, std::initializer_list<uint8_t> references, size_t count)
{
    Data out { static_cast<uint8_t>(kind << 4 | count) };
    out.insert(out.end(), references.begin(), references.end());
    return out;
}

Data withTrailerByte(Data plist, size_t fromEnd, uint8_t value)
{
    plist[plist.size() - fromEnd] = value;
    return plist;
}

Data withTrailerNumber(Data plist, size_t fromEnd, uint64_t value)
{
    for (size_t i = 0; i < 8; ++i)
        plist[plist.size() - fromEnd + i] = static_cast<uint8_t>(value >> (8 * (7 - i)));
    return plist;
}

// `depth` arrays, each holding the next, around an empty array (two-byte
// offsets and references).
Data nestedArrays(size_t depth)
{
    std::vector<Data> objects;
    for (size_t i = 0; i < depth; ++i) {
        Data array { 0xA1 };
        appendBigEndian(array, i + 1, 2);
        objects.push_back(array);
    }
    objects.push_back(container(0xA, {}, 0));
    return binaryPlist(objects, 0, 2);
}

// ---------------------------------------------------------------------------
// Files of a real peer.

struct PeerCase {
    const char* name;
    Value value;
};

std::vector<PeerCase> peerCases()
{
    Array twenty;
    Dict twentyKeys;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back(Value(i * 1000));
        twentyKeys.emplace("key" + std::to_string(i), Value(i % 2 == 0));
    }
    const Value shared("the same text");
    return {
        { "string root", Value("hello") },
        { "empty string", Value("") },
        { "markup and quotes", Value("a & b < c > d \"e\" 'f'") },
        { "non-ASCII", Value("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9d\x84\x9e") },
        { "long ASCII", Value(std::string(300, 'x')) },
        { "long non-ASCII", Value(std::string(100, 'x') + "\xc3\xa9") },
        { "integers of every width",
            Value(Array { Value(0), Value(255), Value(256), Value(65535), Value(65536), Value(4294967295LL),
                Value(4294967296LL), Value(-1), Value(std::numeric_limits<int64_t>::max()),
                Value(std::numeric_limits<int64_t>::min()) }) },
        { "reals",
            Value(Array { Value(0.0), Value(-2.5), Value(0.1), Value(1e300), Value(-HUGE_VAL), Value(HUGE_VAL),
                Value(4.9406564584124654e-324) }) },
        { "integer beside real beside Boolean", Value(Array { Value(1), Value(1.0), Value(true), Value(false) }) },
        { "empty data", Value(Data {}) },
        { "long data", Value(bytesOf(500)) },
        { "dates", Value(Array { Value(Date { 0 }), Value(Date { 1709214307 }), Value(Date { -2147483648.0 }),
                       Value(Date { -62135596800.0 }), Value(Date { 253402300799.0 }) }) },
        { "empty containers", Value(Array { Value(Array {}), Value(Dict {}) }) },
        { "twenty elements", Value(twenty) },
        { "twenty keys", Value(twentyKeys) },
        { "non-ASCII keys", Value(Dict { { "\xc3\xa9t\xc3\xa9", Value(1) }, { "\xf0\x9f\x98\x80", Value(2) } }) },
        { "shared values", Value(Dict { { "a", shared }, { "b", shared }, { "c", Value(Array { shared, shared }) } }) },
        { "settings",
            Value(Dict {
                { "allowQuit", Value(true) },
                { "examKeySalt", Value(bytesOf(32)) },
                { "startURL", Value("https://exam.example.org/start?a=1&b=<2>") },
                { "examPageServicePort", Value(8706) },
                { "URLFilterRules",
                    Value(Array { Value(Dict { { "action", Value(1) }, { "active", Value(true) },
                        { "expression", Value("a") }, { "regex", Value(false) } }) }) },
                { "proxies", Value(Dict {}) },
            }) },
    };
}

class PropertyListBinaryPeerTest : public ::testing::Test {
protected:
    // Has Debian's plistlib write every case as <i>.xml and <i>.bin.
    void writeWithPlistlib(const std::vector<PeerCase>& cases)
    {
        std::vector<Value> values;
        for (const auto& c : cases)
            values.push_back(c.value);
        ASSERT_TRUE(testing::writeWithPlistlib(values, folder_.path()));
    }

    Data written(size_t index, const char* suffix) const
    {
        return toData(testing::TemporaryFolder::read(folder_.path(std::to_string(index) + "." + suffix)));
    }

    testing::TemporaryFolder folder_ { "plist-binary-peer" };
};

// Every kind reads as the XML reader reads it: the browser exam key hashes
// the settings' XML form, so a binary file must give the very same values.
TEST_F(PropertyListBinaryPeerTest, PlistlibsBinaryFilesReadToTheValuesOfTheirXml)
{
    const std::vector<PeerCase> cases = peerCases();
    ASSERT_NO_FATAL_FAILURE(writeWithPlistlib(cases));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Data binary = written(i, "bin");
        ASSERT_TRUE(binary.size() > 8 && std::memcmp(binary.data(), "bplist00", 8) == 0);
        Error error;
        std::optional<Value> fromBinary = plist::readBinary(binary, &error);
        ASSERT_TRUE(fromBinary.has_value()) << error.summary();
        std::optional<Value> fromXml = plist::readXml(written(i, "xml"), &error);
        ASSERT_TRUE(fromXml.has_value()) << error.summary();
        EXPECT_EQ(*fromBinary, cases[i].value);
        EXPECT_EQ(*fromBinary, *fromXml);
        // read() tells the formats apart by their first bytes.
        EXPECT_EQ(plist::read(binary), fromBinary);
        EXPECT_EQ(plist::writeXml(*fromBinary), plist::writeXml(*fromXml));
    }
}

// A real file cut short or with any byte changed reads to a value or fails
// with an error of the reader's own; nothing reads outside the data (the
// sanitizers watch).
TEST_F(PropertyListBinaryPeerTest, PlistlibsFilesCutOrChangedFailCleanly)
{
    const std::vector<PeerCase> cases = peerCases();
    ASSERT_NO_FATAL_FAILURE(writeWithPlistlib(cases));
    const Data file = written(cases.size() - 1, "bin");
    ASSERT_TRUE(plist::readBinary(file).has_value());
    auto expectCleanOutcome = [](const Data& bytes) {
        Error error;
        if (!plist::readBinary(bytes, &error)) {
            EXPECT_EQ(error.domain, plist::kErrorDomain);
            EXPECT_FALSE(error.failureReason.empty());
        }
    };
    for (size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE("cut to " + std::to_string(length));
        Error error;
        EXPECT_FALSE(plist::readBinary(Data(file.begin(), file.begin() + static_cast<ptrdiff_t>(length)), &error));
        EXPECT_EQ(error.domain, plist::kErrorDomain);
    }
    for (size_t at = 8; at < file.size(); ++at) {
        for (uint8_t change : { uint8_t(0x00), uint8_t(0xff), uint8_t(file[at] ^ 0x80), uint8_t(file[at] + 1) }) {
            SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(change));
            Data changed = file;
            changed[at] = change;
            expectCleanOutcome(changed);
        }
    }
}

// ---------------------------------------------------------------------------
// Forms plistlib does not write, spelled out.

TEST(PropertyListBinaryTest, ReadsEveryFormOfTheFormat)
{
    const Data halfSecondDate = real64(0.5, 0x33);
    struct Case {
        const char* name;
        Data plist;
        Value expected;
    } const kCases[] = {
        { "true", binaryPlist({ object({ 0x09 }) }), Value(true) },
        { "false", binaryPlist({ object({ 0x08 }) }), Value(false) },
        { "4-byte real", binaryPlist({ object({ 0x22, 0x3f, 0xc0, 0x00, 0x00 }) }), Value(1.5) },
        { "16-byte integer in range",
            binaryPlist({ object({ 0x14, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                0xff, 0xff, 0xfe }) }),
            Value(-2) },
        { "8-byte negative integer", binaryPlist({ object({ 0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x9c }) }),
            Value(-100) },
        { "date with a fraction of a second", binaryPlist({ halfSecondDate }), Value(Date { 978307200.5 }) },
        { "first date of year 0000", binaryPlist({ real64(-62167219200.0 - 978307200.0, 0x33) }),
            Value(Date { -62167219200.0 }) },
        { "surrogate pair", binaryPlist({ utf16({ 0xd834, 0xdd1e }) }), Value("\xf0\x9d\x84\x9e") },
        { "tab, line feed and carriage return kept", binaryPlist({ ascii("a\t\n\r") }), Value("a\t\n\r") },
        { "count in a following integer",
            binaryPlist({ object({ 0x4f, 0x10, 0x03, 'a', 'b', 'c' }) }), Value(toData("abc")) },
        { "two-byte offsets and references",
            binaryPlist({ object({ 0xa2, 0x00, 0x01, 0x00, 0x01 }), object({ 0x10, 0x07 }) }, 0, 2),
            Value(Array { Value(7), Value(7) }) },
        { "one key object for two dictionaries",
            binaryPlist({ container(0xA, { 1, 2 }, 2), container(0xD, { 3, 4 }, 1), container(0xD, { 3, 5 }, 1),
                ascii("k"), object({ 0x09 }), object({ 0x08 }) }),
            Value(Array { Value(Dict { { "k", Value(true) } }), Value(Dict { { "k", Value(false) } }) }) },
        { "top object not first", binaryPlist({ object({ 0x08 }), ascii("top") }, 1), Value("top") },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Error error;
        std::optional<Value> value = plist::readBinary(c.plist, &error);
        ASSERT_TRUE(value.has_value()) << error.summary();
        EXPECT_EQ(*value, c.expected);
        EXPECT_EQ(value->kind(), c.expected.kind());
    }
    // 128 nested containers are allowed, as in XML.
    EXPECT_TRUE(plist::readBinary(nestedArrays(127)).has_value());
}

// Both forms hold the same text: a character the XML reader refuses (a file
// that then cannot be opened once saved again) fails in the binary form too,
// as a string and as a dictionary key.
TEST(PropertyListBinaryTest, HoldsTheTextTheXmlFormHolds)
{
    struct Case {
        const char* name;
        char16_t character;
        bool held;
    } const kCases[] = {
        { "U+0000", 0x0000, false },
        { "U+0001", 0x0001, false },
        { "U+0008", 0x0008, false },
        { "tab", 0x0009, true },
        { "line feed", 0x000A, true },
        { "U+000B", 0x000B, false },
        { "U+000C", 0x000C, false },
        { "carriage return", 0x000D, true },
        { "U+001F", 0x001F, false },
        { "blank", 0x0020, true },
        { "U+0085", 0x0085, true },
        { "U+D7FF", 0xD7FF, true },
        { "U+E000", 0xE000, true },
        { "U+FFFD", 0xFFFD, true },
        { "U+FFFE", 0xFFFE, false },
        { "U+FFFF", 0xFFFF, false },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string text = "a";
        unicode::appendUtf8(text, c.character);
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<string>" + text
            + "</string>\n</plist>\n";
        Error xmlError;
        const std::optional<Value> fromXml = plist::readXml(toData(xml), &xmlError);
        EXPECT_EQ(fromXml.has_value(), c.held) << xmlError.summary();
        Error binaryError;
        const std::optional<Value> fromBinary
            = plist::readBinary(binaryPlist({ utf16({ u'a', static_cast<uint16_t>(c.character) }) }), &binaryError);
        EXPECT_EQ(fromBinary.has_value(), c.held) << binaryError.summary();
        if (fromBinary)
            EXPECT_EQ(*fromBinary, Value(text));
        else
            EXPECT_EQ(binaryError.code, static_cast<int64_t>(plist::ErrorCode::Malformed));
        const std::optional<Value> asKey = plist::readBinary(
            binaryPlist({ container(0xD, { 1, 2 }, 1), utf16({ static_cast<uint16_t>(c.character) }), object({ 0x09 }) }));
        EXPECT_EQ(asKey.has_value(), c.held);
        EXPECT_EQ(plist::whyXmlCannotHold(text).has_value(), !c.held);
    }
}

TEST(PropertyListBinaryTest, TextItCannotHoldIsFoundWithItsPath)
{
    const Value settings(Dict {
        { "startURL", Value("https://exam.example/") },
        { "URLFilterRules",
            Value(Array { Value(Dict { { "expression", Value("ok") } }),
                Value(Dict { { "expression", Value(std::string("bad\x01", 4)) } }) }) },
    });
    const std::optional<plist::TextXmlCannotHold> found = plist::findTextXmlCannotHold(settings);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "URLFilterRules/1/expression");
    EXPECT_EQ(found->reason, "the character U+0001");

    const std::optional<plist::TextXmlCannotHold> inKey
        = plist::findTextXmlCannotHold(Value(Dict { { "a", Value(Dict { { std::string("k\x1f"), Value(1) } }) } }));
    ASSERT_TRUE(inKey);
    EXPECT_EQ(inKey->path, "a/k\xef\xbf\xbd");
    EXPECT_EQ(inKey->reason, "the character U+001F in its key");

    const std::optional<plist::TextXmlCannotHold> notUtf8 = plist::findTextXmlCannotHold(Value(std::string("\xff")));
    ASSERT_TRUE(notUtf8);
    EXPECT_EQ(notUtf8->path, "");
    EXPECT_EQ(notUtf8->reason, "bytes that are not UTF-8");

    EXPECT_FALSE(plist::findTextXmlCannotHold(Value(Dict { { "tabs\tand\nlines", Value("\r\n\t\u00e9\U0001F600") } })));
}

TEST(PropertyListBinaryTest, RefusesMalformedAndHostileObjectTables)
{
    const auto malformed = plist::ErrorCode::Malformed;
    const auto tooLarge = plist::ErrorCode::TooLarge;
    const Data one = binaryPlist({ object({ 0x09 }) });
    // Thirty arrays each referring twice to the next: 2^30 values from a few bytes.
    std::vector<Data> doubling;
    for (uint8_t i = 0; i < 30; ++i)
        doubling.push_back(container(0xA, { static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1) }, 2));
    doubling.push_back(ascii("leaf"));

    struct Case {
        const char* name;
        Data plist;
        plist::ErrorCode code;
    } const kCases[] = {
        { "no data", Data {}, malformed },
        { "another version", [&] { Data d = one; d[7] = '1'; return d; }(), malformed },
        { "shorter than a trailer", toData("bplist00\x09"), malformed },
        { "offset size 3", withTrailerByte(one, 26, 3), malformed },
        { "reference size 0", withTrailerByte(one, 25, 0), malformed },
        { "no objects", withTrailerNumber(one, 24, 0), malformed },
        { "more objects than the table holds", withTrailerNumber(one, 24, ~uint64_t { 0 }), malformed },
        { "top object past the table", withTrailerNumber(one, 16, 1), malformed },
        { "offset table past the data", withTrailerNumber(one, 8, ~uint64_t { 0 }), malformed },
        { "offset table inside the header", withTrailerNumber(one, 8, 3), malformed },
        { "offset into the header", [&] { Data d = one; d[9] = 2; return d; }(), malformed },
        { "offset into the offset table", [&] { Data d = one; d[9] = 9; return d; }(), malformed },
        { "reference past the table", binaryPlist({ container(0xA, { 5 }, 1) }), malformed },
        { "array containing itself", binaryPlist({ container(0xA, { 0 }, 1) }), malformed },
        { "dictionary containing itself through an array",
            binaryPlist({ container(0xD, { 1, 2 }, 1), ascii("k"), container(0xA, { 0 }, 1) }), malformed },
        { "129 nested containers", nestedArrays(128), tooLarge },
        { "references multiplying", binaryPlist(doubling), tooLarge },
        { "array running past the objects", binaryPlist({ container(0xA, { 0 }, 5) }), malformed },
        { "data running past the objects", binaryPlist({ object({ 0x4f, 0x12, 0x7f, 0xff, 0xff, 0xff }) }),
            malformed },
        { "negative length", binaryPlist({ object({ 0x4f, 0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff }) }),
            malformed },
        { "UTF-16 length overflowing",
            binaryPlist({ object({ 0x6f, 0x13, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01 }) }), malformed },
        { "dictionary count overflowing",
            binaryPlist({ object({ 0xdf, 0x13, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01 }) }), malformed },
        { "length that is no integer", binaryPlist({ object({ 0x4f, 0x22, 0, 0, 0, 0 }) }), malformed },
        { "32-byte integer", binaryPlist({ object({ 0x15, 0x01 }) }), malformed },
        { "16-byte integer beyond 64 bits",
            binaryPlist({ object({ 0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 }) }), malformed },
        { "unsigned 64-bit maximum",
            binaryPlist({ object({ 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff }) }),
            malformed },
        { "2-byte real", binaryPlist({ object({ 0x21, 0x3c, 0x00 }) }), malformed },
        { "real cut short", binaryPlist({ object({ 0x23, 0x3f, 0xf0 }) }), malformed },
        { "date of another marker", binaryPlist({ real64(0, 0x32) }), malformed },
        { "date not a number", binaryPlist({ real64(std::nan(""), 0x33) }), malformed },
        { "date in year 10000", binaryPlist({ real64(253402300800.0 - 978307200.0, 0x33) }), malformed },
        { "date before year 0000", binaryPlist({ real64(-62167219201.0 - 978307200.0, 0x33) }), malformed },
        { "null", binaryPlist({ object({ 0x00 }) }), malformed },
        { "fill", binaryPlist({ object({ 0x0f }) }), malformed },
        { "UID", binaryPlist({ object({ 0x80, 0x01 }) }), malformed },
        { "set", binaryPlist({ container(0xC, { 1 }, 1), object({ 0x09 }) }), malformed },
        { "unknown marker", binaryPlist({ object({ 0x70 }) }), malformed },
        { "byte above 0x7F in an ASCII string", binaryPlist({ object({ 0x52, 'a', 0xe9 }) }), malformed },
        { "lone high surrogate", binaryPlist({ utf16({ 0x61, 0xd834 }) }), malformed },
        { "high surrogate before a letter", binaryPlist({ utf16({ 0xd834, 0x61 }) }), malformed },
        { "lone low surrogate", binaryPlist({ utf16({ 0xdd1e }) }), malformed },
        { "key that is no string", binaryPlist({ container(0xD, { 1, 2 }, 1), object({ 0x10, 1 }), object({ 0x09 }) }),
            malformed },
        { "key of another kind nested in an array",
            binaryPlist({ container(0xA, { 1 }, 1), container(0xD, { 2, 2 }, 1), object({ 0x09 }) }), malformed },
        { "one key twice",
            binaryPlist({ container(0xD, { 1, 2, 3, 3 }, 2), ascii("a"), ascii("a"), object({ 0x09 }) }), malformed },
        { "one key object twice", binaryPlist({ container(0xD, { 1, 1, 2, 2 }, 2), ascii("a"), object({ 0x09 }) }),
            malformed },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Error error;
        std::optional<Value> value = plist::readBinary(c.plist, &error);
        EXPECT_FALSE(value.has_value());
        EXPECT_EQ(error.domain, plist::kErrorDomain);
        EXPECT_EQ(error.code, static_cast<int64_t>(c.code)) << error.summary();
        EXPECT_FALSE(error.failureReason.empty());
    }
}

TEST(PropertyListBinaryTest, RefusesOversizedInputBeforeReading)
{
    Data oversized = toData("bplist00");
    oversized.resize(plist::kMaxXmlBytes + 1);
    Error error;
    EXPECT_FALSE(plist::readBinary(oversized, &error).has_value());
    EXPECT_EQ(error.code, static_cast<int64_t>(plist::ErrorCode::TooLarge));
}

TEST(PropertyListBinaryTest, ReadTakesEitherFormat)
{
    EXPECT_EQ(plist::read(binaryPlist({ ascii("bin") })), Value("bin"));
    EXPECT_EQ(plist::read(toData("<plist><string>xml</string></plist>")), Value("xml"));
    Error error;
    EXPECT_FALSE(plist::read(toData("bplist00 but no table"), &error).has_value());
    EXPECT_EQ(error.code, static_cast<int64_t>(plist::ErrorCode::Malformed));
    EXPECT_FALSE(plist::read(toData("bplist0"), &error).has_value());
}

}
}
