#pragma once

#include "platform/core/Data.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lorvane {

// The hash functions the program uses: for digests, as the hash of HMAC and
// as the pseudo-random function of PBKDF2.
enum class DigestAlgorithm {
    MD5,
    SHA1,
    SHA224,
    SHA256,
    SHA384,
    SHA512,
};

// Output length in bytes, e.g. SHA256 => 32.
size_t digestLength(DigestAlgorithm algorithm);

// The algorithm's standard name, e.g. SHA256 => "SHA256".
std::string_view digestName(DigestAlgorithm algorithm);

// One-shot digest of `bytes`. Safe to call from any thread.
Data digest(DigestAlgorithm algorithm, std::span<const uint8_t> bytes);

inline Data md5(std::span<const uint8_t> bytes) { return digest(DigestAlgorithm::MD5, bytes); }
inline Data sha1(std::span<const uint8_t> bytes) { return digest(DigestAlgorithm::SHA1, bytes); }
inline Data sha256(std::span<const uint8_t> bytes) { return digest(DigestAlgorithm::SHA256, bytes); }
inline Data sha512(std::span<const uint8_t> bytes) { return digest(DigestAlgorithm::SHA512, bytes); }

}
