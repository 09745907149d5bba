#include "platform/crypto/Digest.h"

#include "platform/core/Assert.h"

#include <array>
#include <openssl/evp.h>

namespace lorvane {

namespace {

constexpr size_t kAlgorithmCount = 6;

size_t indexOf(DigestAlgorithm algorithm)
{
    size_t index = static_cast<size_t>(algorithm);
    LORVANE_ASSERT(index < kAlgorithmCount);
    return index;
}

// Fetching an implementation is costly compared with hashing a short message,
// so each is fetched once and kept for the life of the process.
const EVP_MD* fetchedDigest(DigestAlgorithm algorithm)
{
    static const std::array<EVP_MD*, kAlgorithmCount> kDigests = [] {
        std::array<EVP_MD*, kAlgorithmCount> digests {};
        for (size_t i = 0; i < kAlgorithmCount; ++i) {
            std::string name(digestName(static_cast<DigestAlgorithm>(i)));
            digests[i] = EVP_MD_fetch(nullptr, name.c_str(), nullptr);
        }
        return digests;
    }();
    const EVP_MD* md = kDigests[indexOf(algorithm)];
    // The default provider always has these; without them nothing can be protected.
    LORVANE_ASSERT(md);
    return md;
}

}

size_t digestLength(DigestAlgorithm algorithm)
{
    static constexpr std::array<size_t, kAlgorithmCount> kLengths { 16, 20, 28, 32, 48, 64 };
    return kLengths[indexOf(algorithm)];
}

std::string_view digestName(DigestAlgorithm algorithm)
{
    static constexpr std::array<std::string_view, kAlgorithmCount> kNames { "MD5", "SHA1", "SHA224", "SHA256", "SHA384",
        "SHA512" };
    return kNames[indexOf(algorithm)];
}

Data digest(DigestAlgorithm algorithm, std::span<const uint8_t> bytes)
{
    Data out(digestLength(algorithm));
    unsigned int written = 0;
    static const uint8_t kEmpty = 0;
    int ok = EVP_Digest(
        bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), out.data(), &written, fetchedDigest(algorithm), nullptr);
    LORVANE_ASSERT(ok == 1 && written == out.size());
    return out;
}

}
