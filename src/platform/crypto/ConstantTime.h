#pragma once

#include <cstdint>
#include <span>

namespace lorvane {

// Compares two byte strings in time that depends only on their lengths, not on
// their contents: use it for MACs, hashes of secrets and other authenticators.
// Strings of different lengths are unequal (the length is not treated as secret).
bool constantTimeEquals(std::span<const uint8_t> a, std::span<const uint8_t> b);

}
