#pragma once

#include "platform/core/Data.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Compression and small encoding helpers for byte buffers. The settings-file
// reader and writer use the gzip pair for the outer and inner layers of
// settings files. Every function leaves its input alone and may be called
// from any thread.
//
// Empty versus absent: where a function returns std::optional, an empty
// input gives an empty result (not nullopt), and nullopt means failure.
namespace lorvane::NSDataZIPExtension {

// Upper bound of inflated output. Settings files inflate to a few hundred
// KiB at most (a property list of a few hundred settings plus embedded
// certificates); 64 MiB leaves ample room and makes a compression bomb fail
// cleanly instead of exhausting memory. Callers with other needs pass their own.
inline constexpr size_t kMaxInflatedLength = 64 * 1024 * 1024;

// Inflates a gzip or zlib stream (the header is detected). Only a stream that
// ends cleanly counts: corrupt or truncated data, or output longer than
// maxLength, gives nullopt. Plain text such as an XML property list gives
// nullopt, which the settings-file reader takes as "not compressed".
[[nodiscard]] std::optional<Data> gzipInflate(std::span<const uint8_t> data, size_t maxLength = kMaxInflatedLength);

// Inflates a zlib stream (zlib header only); otherwise as gzipInflate.
[[nodiscard]] std::optional<Data> zlibInflate(std::span<const uint8_t> data, size_t maxLength = kMaxInflatedLength);

// Compresses with a gzip header and trailer (default level); nullopt only when
// the compressor cannot start.
[[nodiscard]] std::optional<Data> gzipDeflate(std::span<const uint8_t> data);

// Compresses with a zlib header and trailer (default level).
[[nodiscard]] std::optional<Data> zlibDeflate(std::span<const uint8_t> data);

// Compresses to raw deflate data without header or trailer (default level,
// 32 KiB window, memory level 8, default strategy), in one finishing call
// into a buffer of the library's bound: the entry data of zip archives.
// nullopt when the compressor cannot start or the input is 4 GiB or more.
[[nodiscard]] std::optional<Data> rawDeflate(std::span<const uint8_t> data);

// CRC-32 of ISO 3309 / zlib; 0 for empty data.
uint32_t crc32(std::span<const uint8_t> data);

Data md5Digest(std::span<const uint8_t> data);
Data sha1Digest(std::span<const uint8_t> data);
// Lower-case hexadecimal, e.g. md5DigestString("") => "d41d8cd98f00b204e9800998ecf8427e".
std::string md5DigestString(std::span<const uint8_t> data);
std::string sha1DigestString(std::span<const uint8_t> data);

// RFC 4648 Base32, upper-case alphabet, without padding, e.g. "foobar" => "MZXW6YTBOI".
std::string base32String(std::span<const uint8_t> data);

// Decodes unpadded Base32 of either case. Refuses (nullopt) text that is not
// ASCII, lengths whose remainder modulo 8 is 1, 3 or 6, characters outside
// A-Z, a-z and 2-7 (padding "=" included), and a last character whose unused
// low bits are not zero.
[[nodiscard]] std::optional<Data> dataWithBase32String(std::string_view text);

// Consistent Overhead Byte Stuffing: the output holds no zero byte. Groups of
// at most 254 non-zero bytes, each preceded by a code byte (255 for a full
// group). No trailing delimiter is added; empty input gives empty output.
Data encodeCOBS(std::span<const uint8_t> data);

// Reverses encodeCOBS. Malformed input (a zero byte, or a code byte whose
// group runs past the end) gives nullopt.
[[nodiscard]] std::optional<Data> decodeCOBS(std::span<const uint8_t> data);

struct ByteRange {
    uint64_t location;
    uint64_t length;
    bool operator==(const ByteRange&) const = default;
};

// The location of "not found" ranges: the largest signed 64-bit value.
inline constexpr uint64_t kNotFound = INT64_MAX;

// The range from `start` up to (not including) the next zero byte, e.g.
// "ab\0cd" from 0 => {0, 2}; {kNotFound, 0} when no zero byte follows or
// `start` lies at or after the end.
ByteRange rangeOfNullTerminatedBytesFrom(std::span<const uint8_t> data, uint64_t start);

}
