#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <cstddef>
#include <optional>
#include <string_view>

// A lossless binary form of a Value: what the settings store keeps (encrypted)
// for each stored value. Only this program reads it. Every kind round-trips
// exactly: Null, Boolean, integer and real stay apart, reals and dates keep
// all their bits (NaN payloads and -0.0 included), strings and keys are kept
// as bytes.
//
// Format, version 1 (all multi-byte numbers little-endian):
//   archive  = "LVA" 0x01 value            (no bytes after the value)
//   value    = tag payload
//     0x00 Null         (no payload)
//     0x01 false, 0x02 true
//     0x03 integer      zigzag varint
//     0x04 real         8 bytes: the IEEE-754 bits
//     0x05 string       varint length, bytes
//     0x06 data         varint length, bytes
//     0x07 date         8 bytes: IEEE-754 bits of the seconds since 1970
//     0x08 array        varint count, count values
//     0x09 dictionary   varint count, count times (varint length, key bytes,
//                       value), keys in strictly ascending byte order
//   varint   = unsigned LEB128, at most 10 bytes, no redundant zero bytes
// The form is canonical: archive(unarchive(bytes)) gives back the same bytes.
// A later version changes the fourth byte; unarchive refuses versions it does
// not know.
//
// unarchive treats its input as hostile: every length and count is checked
// against the bytes left, nesting is limited to kMaxDepth arrays and
// dictionaries, and anything malformed fails with an Error instead of
// partial results.
//
// The archive holds the value's contents in the clear: callers that archive
// secrets wipe the bytes (secureZero) once they are encrypted.
namespace lorvane::valuearchive {

inline constexpr std::string_view kErrorDomain = "lorvane.valuearchive";
enum class ErrorCode {
    Malformed = 1,
    UnknownVersion = 2,
    TooDeep = 3,
};

inline constexpr size_t kMaxDepth = 128;

Data archive(const Value& value);

[[nodiscard]] std::optional<Value> unarchive(const Data& bytes, Error* error = nullptr);

}
