#include "settings/NSDataZIPExtension.h"

#include "platform/crypto/Digest.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace lorvane::NSDataZIPExtension {

namespace {

constexpr int kAutomaticHeaderWindowBits = 15 + 32; // 15-bit window, zlib or gzip header
constexpr int kZlibWindowBits = 15;
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kRawWindowBits = -15; // no header or trailer: the deflate data of zip entries
constexpr int kMemoryLevel = 8;

constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::optional<Data> inflateStream(std::span<const uint8_t> input, int windowBits, size_t maxLength)
{
    if (input.empty())
        return Data();
    if (input.size() > UINT_MAX)
        return std::nullopt;

    z_stream stream {};
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return std::nullopt;

    // One byte beyond the cap tells a stream of exactly maxLength bytes from a longer one.
    const size_t limit = maxLength + 1;
    Data output(std::min(limit, input.size() + input.size() / 2));
    int status = Z_OK;
    for (;;) {
        if (stream.total_out == output.size()) {
            if (output.size() >= limit)
                break;
            // Doubling keeps a long output linear; the bytes produced do not depend on it.
            output.resize(std::min(limit, output.size() * 2));
        }
        size_t room = std::min<size_t>(output.size() - stream.total_out, UINT_MAX);
        stream.next_out = output.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_SYNC_FLUSH);
        // Z_BUF_ERROR here means no progress is possible (the input ended early).
        if (status != Z_OK)
            break;
    }
    size_t produced = stream.total_out;
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced > maxLength)
        return std::nullopt;
    output.resize(produced);
    return output;
}

std::optional<Data> deflateStream(std::span<const uint8_t> input, int windowBits)
{
    if (input.empty())
        return Data();
    if (input.size() > UINT_MAX)
        return std::nullopt;

    z_stream stream {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    Data output(deflateBound(&stream, static_cast<uLong>(input.size())));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    int status = deflate(&stream, Z_FINISH);
    size_t produced = stream.total_out;
    deflateEnd(&stream);
    // deflateBound guarantees room for the whole stream in one call.
    if (status != Z_STREAM_END)
        return std::nullopt;
    output.resize(produced);
    return output;
}

int base32Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}

}

std::optional<Data> gzipInflate(std::span<const uint8_t> data, size_t maxLength)
{
    return inflateStream(data, kAutomaticHeaderWindowBits, maxLength);
}

std::optional<Data> zlibInflate(std::span<const uint8_t> data, size_t maxLength)
{
    return inflateStream(data, kZlibWindowBits, maxLength);
}

std::optional<Data> gzipDeflate(std::span<const uint8_t> data)
{
    return deflateStream(data, kGzipWindowBits);
}

std::optional<Data> zlibDeflate(std::span<const uint8_t> data)
{
    return deflateStream(data, kZlibWindowBits);
}

std::optional<Data> rawDeflate(std::span<const uint8_t> data)
{
    return deflateStream(data, kRawWindowBits);
}

uint32_t crc32(std::span<const uint8_t> data)
{
    if (data.empty())
        return 0;
    return static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
}

Data md5Digest(std::span<const uint8_t> data)
{
    return md5(data);
}

Data sha1Digest(std::span<const uint8_t> data)
{
    return sha1(data);
}

std::string md5DigestString(std::span<const uint8_t> data)
{
    return hexString(md5(data));
}

std::string sha1DigestString(std::span<const uint8_t> data)
{
    return hexString(sha1(data));
}

std::string base32String(std::span<const uint8_t> data)
{
    std::string text;
    text.reserve((data.size() * 8 + 4) / 5);
    uint32_t buffer = 0;
    int bits = 0;
    for (uint8_t byte : data) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            text.push_back(kBase32Alphabet[(buffer >> bits) & 0x1f]);
        }
    }
    if (bits > 0)
        text.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 0x1f]);
    return text;
}

std::optional<Data> dataWithBase32String(std::string_view text)
{
    size_t remainder = text.size() % 8;
    if (remainder == 1 || remainder == 3 || remainder == 6)
        return std::nullopt;
    Data output;
    output.reserve(text.size() * 5 / 8);
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = base32Value(c); // also refuses every byte outside ASCII
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 5) | static_cast<uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            output.push_back(static_cast<uint8_t>(buffer >> bits));
        }
    }
    // The leftover bits of the last character carry no data and must be zero.
    if (buffer & ((1u << bits) - 1))
        return std::nullopt;
    return output;
}

Data encodeCOBS(std::span<const uint8_t> data)
{
    if (data.empty())
        return Data();
    Data output;
    output.reserve(data.size() + data.size() / 254 + 1);
    size_t codeIndex = 0;
    output.push_back(0); // placeholder for the first code byte
    uint8_t code = 1;
    for (size_t i = 0; i < data.size(); ++i) {
        uint8_t byte = data[i];
        if (byte) {
            output.push_back(byte);
            ++code;
        }
        if (!byte || code == 0xff) {
            output[codeIndex] = code;
            code = 1;
            // A full group at the very end needs no empty group after it; a zero does.
            if (!byte || i + 1 < data.size()) {
                codeIndex = output.size();
                output.push_back(0);
            } else {
                return output;
            }
        }
    }
    output[codeIndex] = code;
    return output;
}

std::optional<Data> decodeCOBS(std::span<const uint8_t> data)
{
    Data output;
    output.reserve(data.size());
    size_t index = 0;
    while (index < data.size()) {
        uint8_t code = data[index++];
        if (code == 0)
            return std::nullopt;
        size_t groupLength = code - 1u;
        if (groupLength > data.size() - index)
            return std::nullopt;
        for (size_t i = 0; i < groupLength; ++i) {
            uint8_t byte = data[index++];
            if (byte == 0)
                return std::nullopt;
            output.push_back(byte);
        }
        // Every group but a full one stands for a zero after it, except at the very end.
        if (code != 0xff && index < data.size())
            output.push_back(0);
    }
    return output;
}

ByteRange rangeOfNullTerminatedBytesFrom(std::span<const uint8_t> data, uint64_t start)
{
    if (start >= data.size())
        return { kNotFound, 0 };
    auto begin = data.begin() + static_cast<ptrdiff_t>(start);
    auto zero = std::find(begin, data.end(), uint8_t { 0 });
    if (zero == data.end())
        return { kNotFound, 0 };
    return { start, static_cast<uint64_t>(zero - begin) };
}

}
