#pragma once

#include "platform/core/Data.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lorvane {

// Cryptographically secure random bytes from the library's generator, which
// the kernel seeds. Used for keys, salts, IVs and challenges. If the generator
// fails the process stops (asserted): handing out predictable bytes would be
// worse than not running. Safe to call from any thread.
void fillRandom(std::span<uint8_t> bytes);

Data randomData(size_t length);
SecureData randomSecureData(size_t length);

// A uniformly distributed integer in [0, upperBound); upperBound must be at least 1.
uint32_t randomUniform(uint32_t upperBound);

// `shape` with every "#" replaced by a character drawn uniformly from
// `alphabet` (not empty), each on its own; the other characters stay.
std::string randomText(std::string_view shape, std::string_view alphabet);

}
