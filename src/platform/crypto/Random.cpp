#include "platform/crypto/Random.h"

#include "platform/core/Assert.h"

#include <algorithm>
#include <climits>
#include <openssl/rand.h>

namespace lorvane {

void fillRandom(std::span<uint8_t> bytes)
{
    while (!bytes.empty()) {
        size_t chunk = std::min<size_t>(bytes.size(), INT_MAX);
        int ok = RAND_bytes(bytes.data(), static_cast<int>(chunk));
        LORVANE_ASSERT(ok == 1);
        bytes = bytes.subspan(chunk);
    }
}

Data randomData(size_t length)
{
    Data bytes(length);
    fillRandom(bytes);
    return bytes;
}

SecureData randomSecureData(size_t length)
{
    SecureData bytes(length);
    fillRandom(bytes);
    return bytes;
}

uint32_t randomUniform(uint32_t upperBound)
{
    LORVANE_ASSERT(upperBound >= 1);
    // Reject the low values that would make the modulo uneven: 2^32 mod upperBound of them.
    uint32_t threshold = static_cast<uint32_t>(-upperBound) % upperBound;
    for (;;) {
        uint32_t value = 0;
        fillRandom(std::span(reinterpret_cast<uint8_t*>(&value), sizeof value));
        if (value >= threshold)
            return value % upperBound;
    }
}

std::string randomText(std::string_view shape, std::string_view alphabet)
{
    LORVANE_ASSERT(!alphabet.empty());
    std::string text(shape);
    for (char& c : text) {
        if (c == '#')
            c = alphabet[randomUniform(static_cast<uint32_t>(alphabet.size()))];
    }
    return text;
}

}
