#include "platform/core/PropertyList.h"

#include "platform/core/Unicode.h"
#include "support/Plistlib.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace lorvane {
namespace {

using Dict = Value::Dictionary;
using Array = Value::Array;

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

std::string document(std::string_view body) { return std::string(kHeader) + std::string(body) + "</plist>\n"; }

Data bytesOf(size_t count)
{
    Data bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

std::string writeText(const Value& value)
{
    Error error;
    std::optional<Data> xml = plist::writeXml(value, &error);
    EXPECT_TRUE(xml.has_value()) << error.summary();
    return xml ? toString(*xml) : std::string();
}

// Values nested `depth` levels deep: each level an array holding the next.
Value nestedIn(size_t depth, Value inner)
{
    for (size_t i = 0; i < depth; ++i)
        inner = Value(Array { std::move(inner) });
    return inner;
}

Value settingsLike()
{
    return Value(Dict {
        { "allowQuit", Value(true) },
        { "examKeySalt", Value(bytesOf(32)) },
        { "originatorVersion", Value("QVT_OSX_1.0.0_1") },
        { "startURL", Value("https://exam.example.org/start?a=1&b=<2>") },
        { "quitURL", Value("") },
        { "examPageServicePort", Value(8706) },
        { "URLFilterEnable", Value(false) },
        { "URLFilterRules",
            Value(Array { Value(Dict { { "action", Value(1) }, { "active", Value(true) },
                { "expression", Value("a") }, { "regex", Value(false) } }) }) },
        { "prohibitedProcesses", Value(Array {}) },
        { "proxies", Value(Dict {}) },
        { "embeddedCertificates",
            Value(Array { Value(Dict { { "type", Value(1) }, { "name", Value("Identity \"Test\"") },
                { "certificateData", Value(bytesOf(300)) } }) }) },
    });
}

// ---------------------------------------------------------------------------
// Byte-for-byte comparison with Debian's plistlib, for everything whose form
// plistlib shares with the platform serializer.

struct PeerCase {
    const char* name;
    Value value;
};

std::vector<PeerCase> peerCases()
{
    Dict deep;
    Value nestedData = Value(bytesOf(100));
    // Data at every depth from 1 to 7: lines of 68, 60, ... 20 characters.
    for (int depth = 7; depth >= 1; --depth)
        nestedData = Value(Dict { { "d" + std::to_string(depth), Value(bytesOf(90)) }, { "inner", nestedData } });
    return {
        { "string root", Value("hello") },
        { "empty string", Value("") },
        { "markup and quotes", Value("a & b < c > d \"e\" 'f'") },
        { "entity-like text", Value("&amp; stays &lt;") },
        { "non-ASCII", Value("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9d\x84\x9e") },
        { "tab and line feed", Value("line one\n\tline two\n") },
        { "leading and trailing blanks", Value("  padded  ") },
        { "integer zero", Value(0) },
        { "negative integer", Value(-1) },
        { "largest integer", Value(std::numeric_limits<int64_t>::max()) },
        { "smallest integer", Value(std::numeric_limits<int64_t>::min()) },
        { "true", Value(true) },
        { "false", Value(false) },
        { "empty data", Value(Data {}) },
        { "one byte", Value(Data { 0xff }) },
        { "data filling one line", Value(bytesOf(57)) },
        { "data one byte over a line", Value(bytesOf(58)) },
        { "longer data", Value(bytesOf(500)) },
        { "epoch", Value(Date { 0 }) },
        { "leap day", Value(Date { 1709214307 }) }, // 2024-02-29T13:45:07Z
        { "before 1970", Value(Date { -2147483648.0 }) }, // 1901-12-13T20:45:52Z
        { "year 1", Value(Date { -62135596800.0 }) },
        { "year 9999", Value(Date { 253402300799.0 }) },
        { "empty dictionary", Value(Dict {}) },
        { "empty array", Value(Array {}) },
        { "mixed array", Value(Array { Value(1), Value("two"), Value(true), Value(Array {}), Value(Dict {}),
                             Value(Data { 1, 2, 3 }), Value(Date { 86400 }) }) },
        { "case-sensitive key order", Value(Dict { { "b", Value(1) }, { "B", Value(2) }, { "_", Value(3) },
                                          { "a", Value(4) }, { "Z", Value(5) }, { "aa", Value(6) },
                                          { "", Value(7) } }) },
        { "non-ASCII keys", Value(Dict { { "\xc3\xa9t\xc3\xa9", Value(1) }, { "\xf0\x9f\x98\x80", Value(2) },
                                { "zebra", Value(3) }, { "\xe2\x82\xac", Value(4) } }) },
        { "escaped key", Value(Dict { { "a<b>&c", Value("v") } }) },
        { "data at depths 1 to 7", nestedData },
        { "settings", settingsLike() },
    };
}

class PropertyListPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "plist-peer-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

TEST_F(PropertyListPeerTest, WriterMatchesPlistlibByteForByte)
{
    std::vector<PeerCase> cases = peerCases();
    std::vector<Value> values;
    for (const auto& c : cases)
        values.push_back(c.value);
    ASSERT_TRUE(testing::writeWithPlistlib(values, folder_));

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::ifstream file(folder_ / (std::to_string(i) + ".xml"), std::ios::binary);
        std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(writeText(cases[i].value), expected);
    }
}

TEST(PropertyListTest, EveryPeerCaseReadsBack)
{
    for (const auto& c : peerCases()) {
        SCOPED_TRACE(c.name);
        Error error;
        std::optional<Value> back = plist::readXml(toData(writeText(c.value)), &error);
        ASSERT_TRUE(back.has_value()) << error.summary();
        EXPECT_EQ(*back, c.value);
    }
}

// ---------------------------------------------------------------------------
// Where plistlib writes otherwise, the platform's bytes are spelled out.

TEST(PropertyListTest, WriterFormsPlistlibDoesNotShare)
{
    Dict lastLevel { { "x", Value(bytesOf(30)) } };
    struct Case {
        const char* name;
        Value value;
        std::string body;
    } const kCases[] = {
        { "zero", Value(0.0), "<real>0.0</real>\n" },
        { "negative zero", Value(-0.0), "<real>0.0</real>\n" },
        { "whole real", Value(1.0), "<real>1</real>\n" },
        { "tenth", Value(0.1), "<real>0.10000000000000001</real>\n" },
        { "negative", Value(-2.5), "<real>-2.5</real>\n" },
        { "large", Value(1e20), "<real>1e+20</real>\n" },
        { "small", Value(1e-7), "<real>9.9999999999999995e-08</real>\n" },
        { "largest", Value(DBL_MAX), "<real>1.7976931348623157e+308</real>\n" },
        { "subnormal", Value(4.9406564584124654e-324), "<real>4.9406564584124654e-324</real>\n" },
        { "not a number", Value(std::nan("")), "<real>nan</real>\n" },
        { "infinity", Value(HUGE_VAL), "<real>+infinity</real>\n" },
        { "negative infinity", Value(-HUGE_VAL), "<real>-infinity</real>\n" },
        { "carriage return kept raw", Value("a\rb\r\nc"), "<string>a\rb\r\nc</string>\n" },
        // U+1F600 (D83D DE00) sorts before U+FF61 by UTF-16 code units.
        { "astral key before halfwidth key",
            Value(Dict { { "\xef\xbd\xa1", Value(1) }, { "\xf0\x9f\x98\x80", Value(2) } }),
            "<dict>\n\t<key>\xf0\x9f\x98\x80</key>\n\t<integer>2</integer>\n"
            "\t<key>\xef\xbd\xa1</key>\n\t<integer>1</integer>\n</dict>\n" },
        // From depth 8 on the lines stay at 12 characters.
        { "data at depth 8", nestedIn(8, Value(bytesOf(20))),
            [] {
                std::string body;
                for (int d = 0; d < 8; ++d)
                    body += std::string(d, '\t') + "<array>\n";
                std::string indent(8, '\t');
                body += indent + "<data>\n" + indent + "AwoRGB8mLTQ7\n" + indent + "QklQV15lbHN6\n" + indent
                    + "gYg=\n" + indent + "</data>\n";
                for (int d = 7; d >= 0; --d)
                    body += std::string(d, '\t') + "</array>\n";
                return body;
            }() },
        { "date fraction dropped", Value(Date { 0.75 }), "<date>1970-01-01T00:00:00Z</date>\n" },
        { "negative fraction rounds down", Value(Date { -0.5 }), "<date>1969-12-31T23:59:59Z</date>\n" },
        { "year zero", Value(Date { -62167219200.0 }), "<date>0000-01-01T00:00:00Z</date>\n" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeText(c.value), document(c.body));
    }
}

TEST(PropertyListTest, ControlCharactersAreWrittenRawButRefusedOnRead)
{
    Value value(std::string("bell\x07 nul\0 end", 14));
    std::string text = writeText(value);
    EXPECT_EQ(text, document(std::string("<string>bell\x07 nul\0 end</string>\n", 32)));
    Error error;
    EXPECT_FALSE(plist::readXml(toData(text), &error).has_value());
    EXPECT_EQ(error.domain, plist::kErrorDomain);
    EXPECT_EQ(error.code, static_cast<int64_t>(plist::ErrorCode::Malformed));
}

TEST(PropertyListTest, ExactFormsReadBack)
{
    struct Case {
        const char* name;
        Value value;
    } const kCases[] = {
        { "reals", Value(Array { Value(0.0), Value(1.0), Value(0.1), Value(-2.5), Value(1e20), Value(DBL_MAX),
                       Value(4.9406564584124654e-324), Value(std::nan("")), Value(HUGE_VAL), Value(-HUGE_VAL),
                       Value(1.0 / 3) }) },
        { "carriage returns", Value(Dict { { "a\rkey", Value("a\rb\r\nc\r") } }) },
        { "astral keys", Value(Dict { { "\xef\xbd\xa1", Value(1) }, { "\xf0\x9f\x98\x80", Value(2) } }) },
        { "data at depth 8 and 9", nestedIn(8, Value(Array { Value(bytesOf(40)), nestedIn(1, Value(bytesOf(7))) })) },
        { "year zero", Value(Date { -62167219200.0 }) },
        { "integer beside real beside Boolean", Value(Array { Value(1), Value(1.0), Value(true) }) },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Error error;
        std::optional<Value> back = plist::readXml(toData(writeText(c.value)), &error);
        ASSERT_TRUE(back.has_value()) << error.summary();
        EXPECT_EQ(*back, c.value);
    }
}

TEST(PropertyListTest, WriterRefusesWhatTheFormatCannotHold)
{
    struct Case {
        const char* name;
        Value value;
    } const kCases[] = {
        { "null root", Value() },
        { "null in a dictionary", Value(Dict { { "a", Value(1) }, { "b", Value() } }) },
        { "null deep in an array", nestedIn(5, Value()) },
        { "invalid UTF-8 string", Value("a\xff") },
        { "invalid UTF-8 key", Value(Dict { { "\xc0\xaf", Value(1) } }) },
        { "date not a number", Value(Date { std::nan("") }) },
        { "date year 10000", Value(Date { 253402300800.0 }) },
        { "date before year 0", Value(Date { -62167219201.0 }) },
        { "date infinite", Value(Date { HUGE_VAL }) },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(plist::writeXml(c.value, &error).has_value());
        EXPECT_EQ(error.domain, plist::kErrorDomain);
        EXPECT_EQ(error.code, static_cast<int64_t>(plist::ErrorCode::Unwritable));
        EXPECT_FALSE(error.failureReason.empty());
    }
}

// ---------------------------------------------------------------------------
// Reader: forms other writers produce.

TEST(PropertyListTest, ReaderAcceptsOtherWritersForms)
{
    struct Case {
        const char* name;
        std::string xml;
        Value expected;
    } const kCases[] = {
        { "no declaration, no doctype", "<plist><string>x</string></plist>", Value("x") },
        { "comments and processing instructions",
            "<?xml version=\"1.0\"?><!-- c --><plist version=\"1.0\"><!-- c --><?pi x?><dict><!-- c -->"
            "<key>a</key><!-- c --><integer>1</integer></dict></plist><!-- c -->",
            Value(Dict { { "a", Value(1) } }) },
        { "white space around numbers",
            "<plist><array><integer> 42\n</integer><real>\t2.5 </real><date> 2024-01-02T03:04:05Z </date>"
            "</array></plist>",
            Value(Array { Value(42), Value(2.5), Value(Date { 1704164645 }) }) },
        { "integer forms",
            "<plist><array><integer>+7</integer><integer>0x1F</integer><integer>-0X10</integer>"
            "<integer>-9223372036854775808</integer><integer>9223372036854775807</integer>"
            "<integer>007</integer></array></plist>",
            Value(Array { Value(7), Value(31), Value(-16), Value(std::numeric_limits<int64_t>::min()),
                Value(std::numeric_limits<int64_t>::max()), Value(7) }) },
        { "real forms",
            "<plist><array><real>1</real><real>-0.5e1</real><real>inf</real><real>-Infinity</real>"
            "<real>1e999</real><real>.5</real></array></plist>",
            Value(Array { Value(1.0), Value(-5.0), Value(HUGE_VAL), Value(-HUGE_VAL), Value(HUGE_VAL), Value(0.5) }) },
        { "entities and character references",
            "<plist><string>a &amp; b &lt; c &gt; d &quot;&apos; &#x263A;&#65;</string></plist>",
            Value("a & b < c > d \"' \xe2\x98\xba" "A") },
        { "CDATA", "<plist><string>x<![CDATA[<y> & z]]></string></plist>", Value("x<y> & z") },
        { "white space inside strings kept", "<plist><string>  a\n\tb  </string></plist>", Value("  a\n\tb  ") },
        { "empty forms",
            "<plist><dict><key></key><string/><key>b</key><array></array><key>c</key><dict></dict>"
            "<key>d</key><data></data><key>e</key><true></true></dict></plist>",
            Value(Dict { { "", Value("") }, { "b", Value(Array {}) }, { "c", Value(Dict {}) },
                { "d", Value(Data {}) }, { "e", Value(true) } }) },
        { "data with odd line breaks", "<plist><data>\n  Zm9v\r\n  YmFy\n\tYg==\n</data></plist>",
            Value(toData("foobarb")) },
        { "data without padding", "<plist><data>Zm8</data></plist>", Value(toData("fo")) },
        { "CRLF document keeps CR inside strings",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<plist version=\"1.0\">\r\n<dict>\r\n\t<key>k</key>\r\n"
            "\t<string>one\r\ntwo</string>\r\n</dict>\r\n</plist>\r\n",
            Value(Dict { { "k", Value("one\r\ntwo") } }) },
        { "ISO-8859-1 document", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>\xe9</string></plist>",
            Value("\xc3\xa9") },
        { "attributes ignored", "<plist version=\"9\"><string lang=\"x\">v</string></plist>", Value("v") },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Error error;
        std::optional<Value> value = plist::readXml(toData(c.xml), &error);
        ASSERT_TRUE(value.has_value()) << error.summary();
        EXPECT_EQ(*value, c.expected);
        EXPECT_EQ(value->kind(), c.expected.kind());
    }
}

TEST(PropertyListTest, ReaderRejectsMalformedAndHostileInput)
{
    const auto malformed = plist::ErrorCode::Malformed;
    const auto tooLarge = plist::ErrorCode::TooLarge;
    auto wrapped = [](std::string body) { return "<plist>" + body + "</plist>"; };
    std::string deep129;
    for (int i = 0; i < 129; ++i)
        deep129 += "<array>";
    for (int i = 0; i < 129; ++i)
        deep129 += "</array>";
    std::string deep128;
    for (int i = 0; i < 128; ++i)
        deep128 += "<array>";
    std::string veryDeep;
    for (int i = 0; i < 100000; ++i)
        veryDeep += "<array>";

    struct Case {
        const char* name;
        std::string xml;
        plist::ErrorCode code;
    } const kCases[] = {
        { "empty input", "", malformed },
        { "not XML", "hello", malformed },
        { "truncated", "<plist><dict><key>a</key>", malformed },
        { "mismatched tags", "<plist><string>a</integer></plist>", malformed },
        { "invalid UTF-8", "<plist><string>\xff\xfe</string></plist>", malformed },
        { "raw control character", "<plist><string>\x01</string></plist>", malformed },
        { "root is not plist", "<dict/>", malformed },
        { "empty plist", "<plist/>", malformed },
        { "plist with only white space", "<plist>\n</plist>", malformed },
        { "two root values", wrapped("<string/><string/>"), malformed },
        { "text beside the value", wrapped("x<string/>"), malformed },
        { "unknown element", wrapped("<set/>"), malformed },
        { "key at top level", wrapped("<key>a</key>"), malformed },
        { "text inside an array", wrapped("<array>x<string/></array>"), malformed },
        { "value without key", wrapped("<dict><string>x</string></dict>"), malformed },
        { "key without value", wrapped("<dict><key>a</key></dict>"), malformed },
        { "key followed by key", wrapped("<dict><key>a</key><key>b</key><string/></dict>"), malformed },
        { "duplicate key", wrapped("<dict><key>a</key><string/><key>a</key><integer>1</integer></dict>"), malformed },
        { "element inside a string", wrapped("<string>a<b/></string>"), malformed },
        { "element inside a key", wrapped("<dict><key>a<b/></key><string/></dict>"), malformed },
        { "text inside true", wrapped("<true>yes</true>"), malformed },
        { "element inside false", wrapped("<false><true/></false>"), malformed },
        { "integer above range", wrapped("<integer>9223372036854775808</integer>"), malformed },
        { "integer below range", wrapped("<integer>-9223372036854775809</integer>"), malformed },
        { "unsigned 64-bit maximum", wrapped("<integer>18446744073709551615</integer>"), malformed },
        { "hex integer above range", wrapped("<integer>0x8000000000000000</integer>"), malformed },
        { "integer with letters", wrapped("<integer>12abc</integer>"), malformed },
        { "integer with fraction", wrapped("<integer>1.5</integer>"), malformed },
        { "empty integer", wrapped("<integer></integer>"), malformed },
        { "bare hex prefix", wrapped("<integer>0x</integer>"), malformed },
        { "sign only", wrapped("<integer>-</integer>"), malformed },
        { "inner blank in integer", wrapped("<integer>1 2</integer>"), malformed },
        { "real with letters", wrapped("<real>abc</real>"), malformed },
        { "real with trailing text", wrapped("<real>1.0x</real>"), malformed },
        { "empty real", wrapped("<real> </real>"), malformed },
        { "day 30 of February", wrapped("<date>2024-02-30T00:00:00Z</date>"), malformed },
        { "leap day of a common year", wrapped("<date>2023-02-29T00:00:00Z</date>"), malformed },
        { "leap day of 1900", wrapped("<date>1900-02-29T00:00:00Z</date>"), malformed },
        { "hour 24", wrapped("<date>2024-01-01T24:00:00Z</date>"), malformed },
        { "second 60", wrapped("<date>2024-01-01T00:00:60Z</date>"), malformed },
        { "month 13", wrapped("<date>2024-13-01T00:00:00Z</date>"), malformed },
        { "month 0", wrapped("<date>2024-00-01T00:00:00Z</date>"), malformed },
        { "date only", wrapped("<date>2024-01-01</date>"), malformed },
        { "no zone", wrapped("<date>2024-01-01T00:00:00</date>"), malformed },
        { "fractional seconds", wrapped("<date>2024-01-01T00:00:00.5Z</date>"), malformed },
        { "stray Base64 character", wrapped("<data>Zm9v*</data>"), malformed },
        { "lone Base64 character", wrapped("<data>Z</data>"), malformed },
        { "data after padding", wrapped("<data>Zg==Zg==</data>"), malformed },
        { "billion laughs",
            "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
            "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
            "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
            "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
            "<plist><string>&i;</string></plist>",
            malformed },
        { "external entity",
            "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
            "<plist><string>&x;</string></plist>",
            malformed },
        { "unused internal entity", "<!DOCTYPE plist [<!ENTITY x \"y\">]><plist><string>z</string></plist>",
            malformed },
        { "parameter entity",
            "<!DOCTYPE plist [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x.dtd\"> %p;]><plist><true/></plist>",
            malformed },
        { "unparsed entity",
            "<!DOCTYPE plist [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><plist><true/></plist>",
            malformed },
        { "undeclared entity with an external DTD",
            std::string(kHeader) + "<string>&undeclared;</string></plist>", malformed },
        { "129 nested arrays", wrapped(deep129), tooLarge },
        { "unclosed deep nesting", wrapped(veryDeep), malformed },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Error error;
        std::optional<Value> value = plist::readXml(toData(c.xml), &error);
        EXPECT_FALSE(value.has_value());
        EXPECT_EQ(error.domain, plist::kErrorDomain);
        EXPECT_EQ(error.code, static_cast<int64_t>(c.code)) << error.summary();
        EXPECT_FALSE(error.failureReason.empty());
    }
    // 128 nested containers are still allowed.
    std::string closing;
    for (int i = 0; i < 128; ++i)
        closing += "</array>";
    EXPECT_TRUE(plist::readXml(toData(wrapped(deep128 + closing))).has_value());
}

TEST(PropertyListTest, ReaderRejectsOversizedInputBeforeParsing)
{
    Data huge(plist::kMaxXmlBytes + 1, ' ');
    Error error;
    EXPECT_FALSE(plist::readXml(huge, &error).has_value());
    EXPECT_EQ(error.code, static_cast<int64_t>(plist::ErrorCode::TooLarge));
}

TEST(PropertyListTest, ReaderWorksWithoutAnErrorPointer)
{
    EXPECT_FALSE(plist::readXml(toData("<plist><dict><key>a</key></dict></plist>")).has_value());
    EXPECT_FALSE(plist::writeXml(Value()).has_value());
}

}
}
