#include "platform/core/Base64.h"

#include "platform/core/Assert.h"

#include <array>

namespace lorvane::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kNotInAlphabet = -1;

constexpr std::array<int8_t, 256> makeDecodeTable()
{
    std::array<int8_t, 256> table {};
    for (auto& entry : table)
        entry = kNotInAlphabet;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr std::array<int8_t, 256> kDecodeTable = makeDecodeTable();

// What a decoder does with a character that is neither in the alphabet nor "=".
enum class Stray { Reject, SkipWhitespace, Ignore };
enum class Padding { Required, Optional };

bool isXmlWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::optional<Data> decode(std::string_view text, Stray stray, Padding padding)
{
    Data out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t group = 0;
    size_t inGroup = 0; // alphabet characters collected in the current group of four
    size_t padCount = 0;
    for (char c : text) {
        int8_t value = kDecodeTable[static_cast<uint8_t>(c)];
        if (value == kNotInAlphabet) {
            if (c == '=') {
                // Padding completes a group of two or three characters.
                if (inGroup < 2 || inGroup + padCount >= 4)
                    return std::nullopt;
                ++padCount;
                continue;
            }
            if (stray == Stray::Ignore || (stray == Stray::SkipWhitespace && isXmlWhitespace(c)))
                continue;
            return std::nullopt;
        }
        if (padCount > 0)
            return std::nullopt; // data after padding
        group = group << 6 | static_cast<uint32_t>(value);
        if (++inGroup == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            inGroup = 0;
        }
    }
    if (inGroup == 1)
        return std::nullopt;
    if (inGroup > 0) {
        if (padding == Padding::Required && inGroup + padCount != 4)
            return std::nullopt;
        group <<= 6 * (4 - inGroup);
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (inGroup == 3)
            out.push_back(static_cast<uint8_t>(group >> 8));
    }
    return out;
}

}

std::string encode(const uint8_t* bytes, size_t length)
{
    std::string text;
    appendEncoded(text, bytes, length);
    return text;
}

void appendEncoded(std::string& text, const uint8_t* bytes, size_t length)
{
    size_t start = text.size();
    text.resize(start + (length + 2) / 3 * 4, '=');
    char* out = text.data() + start;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t group = uint32_t { bytes[i] } << 16 | uint32_t { bytes[i + 1] } << 8 | bytes[i + 2];
        *out++ = kAlphabet[group >> 18 & 63];
        *out++ = kAlphabet[group >> 12 & 63];
        *out++ = kAlphabet[group >> 6 & 63];
        *out++ = kAlphabet[group & 63];
    }
    size_t rest = length - i;
    if (rest > 0) {
        uint32_t group = uint32_t { bytes[i] } << 16;
        if (rest == 2)
            group |= uint32_t { bytes[i + 1] } << 8;
        *out++ = kAlphabet[group >> 18 & 63];
        *out++ = kAlphabet[group >> 12 & 63];
        if (rest == 2)
            *out = kAlphabet[group >> 6 & 63];
    }
}

std::string encodeWrapped(const Data& bytes, size_t lineLength, std::string_view indent)
{
    LORVANE_ASSERT(lineLength > 0);
    std::string flat = encode(bytes);
    std::string text;
    size_t lines = (flat.size() + lineLength - 1) / lineLength;
    text.reserve(flat.size() + lines * (indent.size() + 1));
    for (size_t start = 0; start < flat.size(); start += lineLength) {
        text.append(indent);
        text.append(flat, start, lineLength);
        text.push_back('\n');
    }
    return text;
}

std::optional<Data> decodeStrict(std::string_view text)
{
    return decode(text, Stray::Reject, Padding::Required);
}

std::optional<Data> decodeLenient(std::string_view text)
{
    return decode(text, Stray::Ignore, Padding::Optional);
}

std::optional<Data> decodeIgnoringWhitespace(std::string_view text)
{
    return decode(text, Stray::SkipWhitespace, Padding::Optional);
}

}
