#include "platform/core/Base64.h"

#include <gtest/gtest.h>

#include <optional>

namespace lorvane {
namespace {

// RFC 4648 section 10 vectors.
TEST(Base64Test, EncodesRfcVectors)
{
    struct Case {
        const char* plain;
        const char* encoded;
    } const kCases[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(base64::encode(toData(c.plain)), c.encoded);
        std::string appended = "line:";
        Data plain = toData(c.plain);
        base64::appendEncoded(appended, plain.data(), plain.size());
        EXPECT_EQ(appended, std::string("line:") + c.encoded);
        for (auto decode : { base64::decodeStrict, base64::decodeLenient, base64::decodeIgnoringWhitespace })
            EXPECT_EQ(decode(c.encoded), toData(c.plain));
    }
}

TEST(Base64Test, EncodesEveryByteValueAndRoundTrips)
{
    Data all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<uint8_t>(i));
    for (size_t length = 0; length <= all.size(); length += 37) {
        Data part(all.begin(), all.begin() + static_cast<ptrdiff_t>(length));
        std::string text = base64::encode(part);
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(base64::decodeStrict(text), part) << length;
    }
    // A 20-byte key hash gives the 28-character item name the key store uses.
    EXPECT_EQ(base64::encode(Data(20, 0xff)), "//////////////////////////8=");
}

TEST(Base64Test, WrapsLinesBehindIndent)
{
    struct Case {
        const char* name;
        Data bytes;
        size_t lineLength;
        const char* indent;
        const char* expected;
    } const kCases[] = {
        { "empty gives nothing", {}, 76, "\t", "" },
        { "one short line", toData("abc"), 76, "", "YWJj\n" },
        { "exact multiple", toData("abcdef"), 4, "\t", "\tYWJj\n\tZGVm\n" },
        { "last line shorter", toData("abcdefgh"), 8, "\t", "\tYWJjZGVm\n\tZ2g=\n" },
        { "line length not a multiple of four", toData("abcdefgh"), 5, "  ", "  YWJjZ\n  GVmZ2\n  g=\n" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string wrapped = base64::encodeWrapped(c.bytes, c.lineLength, c.indent);
        EXPECT_EQ(wrapped, c.expected);
        EXPECT_EQ(base64::decodeIgnoringWhitespace(wrapped), c.bytes);
    }
}

// How each decoder treats inputs beyond the clean form. nullopt = rejected.
TEST(Base64Test, DecodersDifferOnStrayCharactersAndPadding)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> strict;
        std::optional<std::string> lenient;
        std::optional<std::string> xml;
    } const kCases[] = {
        { "line break", "Zm9v\nYmFy", std::nullopt, "foobar", "foobar" },
        { "CR LF, tab and blanks", " Zm9v\r\n\tYmFy ", std::nullopt, "foobar", "foobar" },
        { "stray punctuation", "Zm9v*YmFy", std::nullopt, "foobar", std::nullopt },
        { "URL-safe characters", "-_/w==", std::nullopt, std::string("\xff", 1), std::nullopt },
        { "non-ASCII byte", "Zm9v\xc3\xa9", std::nullopt, "foo", std::nullopt },
        { "missing padding", "Zm8", std::nullopt, "fo", "fo" },
        { "missing both pads", "Zg", std::nullopt, "f", "f" },
        { "half padding", "Zg=", std::nullopt, "f", "f" },
        { "padding then blank", "Zg== ", std::nullopt, "f", "f" },
        { "too much padding", "Zg===", std::nullopt, std::nullopt, std::nullopt },
        { "padding alone", "====", std::nullopt, std::nullopt, std::nullopt },
        { "padding after full group", "Zm9v=", std::nullopt, std::nullopt, std::nullopt },
        { "data after padding", "Zg==Zg==", std::nullopt, std::nullopt, std::nullopt },
        { "one lone character", "Zm9vY", std::nullopt, std::nullopt, std::nullopt },
        { "one character and padding", "Z===", std::nullopt, std::nullopt, std::nullopt },
        { "unused bits set are ignored", "Zh==", "f", "f", "f" },
        { "only stray characters", "*\n", std::nullopt, "", std::nullopt },
        { "only white space", " \n", std::nullopt, "", "" },
    };
    auto expect = [](const std::optional<std::string>& expected, const std::optional<Data>& actual) {
        if (!expected)
            EXPECT_FALSE(actual.has_value());
        else
            EXPECT_EQ(actual, toData(*expected));
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("strict");
            expect(c.strict, base64::decodeStrict(c.text));
        }
        {
            SCOPED_TRACE("lenient");
            expect(c.lenient, base64::decodeLenient(c.text));
        }
        {
            SCOPED_TRACE("xml");
            expect(c.xml, base64::decodeIgnoringWhitespace(c.text));
        }
    }
}

TEST(Base64Test, EmbeddedNulDoesNotEndTheText)
{
    std::string text("Zm9v\0YmFy", 9);
    EXPECT_FALSE(base64::decodeStrict(text).has_value());
    EXPECT_EQ(base64::decodeLenient(text), toData("foobar"));
}

}
}
