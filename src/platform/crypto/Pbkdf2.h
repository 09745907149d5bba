#pragma once

#include "platform/core/Data.h"
#include "platform/crypto/Digest.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace lorvane {

// PBKDF2 (RFC 2898, RFC 8018) with HMAC over `prf` (the program uses SHA-1;
// SHA-224, SHA-256, SHA-384 and SHA-512 work the same way). Derives
// `keyLength` bytes from the password bytes and the salt in `rounds`
// iterations. Any salt length is accepted, the empty salt and the empty
// password included; `rounds` and `keyLength` must be at least 1 (asserted).
// Safe to call from any thread.
SecureData pbkdf2(DigestAlgorithm prf, std::span<const uint8_t> password, std::span<const uint8_t> salt,
    uint32_t rounds, size_t keyLength);

}
