#include "settings/QVTSecretVault.h"

#include "logging/core/Log.h"
#include "platform/core/Error.h"
#include "platform/crypto/Cipher.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/Digest.h"

#include <cstddef>

namespace lorvane {

namespace {

#include "settings/QVTSecretVaultEntries.inc"

constexpr size_t kFieldLength = 16;
constexpr size_t kSealCheckLength = 4;

SecureData assembledKeyMaterial()
{
    SecureData material;
    material.reserve(32);
    for (uint64_t part : kVaultKeyParts) {
        for (int shift = 56; shift >= 0; shift -= 8)
            material.push_back(static_cast<uint8_t>(part >> shift));
    }
    return material;
}

std::optional<SecureData> unwrapEntry(const uint8_t (&entry)[48])
{
    return QVTSecretVault::unwrapOpening(std::span<const uint8_t, 16>(entry, kFieldLength),
        std::span<const uint8_t>(entry + kFieldLength, kFieldLength),
        std::span<const uint8_t, 16>(entry + 2 * kFieldLength, kFieldLength));
}

}

// static
std::optional<SecureData> QVTSecretVault::builtInLogPassword() { return unwrapEntry(kBuiltInLogPasswordEntry); }

// static
std::optional<SecureData> QVTSecretVault::launchPayloadKey() { return unwrapEntry(kLaunchPayloadKeyEntry); }

// static
std::optional<SecureData> QVTSecretVault::unwrapOpening(
    std::span<const uint8_t, 16> opening, std::span<const uint8_t> body, std::span<const uint8_t, 16> seal)
{
    SecureData key;
    {
        SecureData material = assembledKeyMaterial();
        Data digest = sha256(material);
        key.assign(digest.begin(), digest.end());
        secureZero(digest);
    }
    Error error;
    std::optional<SecureData> secret = Cipher::crypt<SecureData>(
        CipherAlgorithm::AesCbc, CipherPadding::Pkcs7, CipherOperation::Decrypt, key, opening, body, &error);
    wipe(key);
    if (!secret) {
        DDLogWarn("Built-in secret could not be unwrapped: %s", error.summary().c_str());
        return std::nullopt;
    }

    Data digest = sha256(*secret);
    const bool sealed = constantTimeEquals(std::span<const uint8_t>(digest.data(), kSealCheckLength),
        std::span<const uint8_t>(seal.data(), kSealCheckLength));
    secureZero(digest);
    if (!sealed) {
        wipe(*secret);
        DDLogWarn("Built-in secret does not match its seal");
        return std::nullopt;
    }
    return secret;
}

// static
void QVTSecretVault::wipe(std::span<uint8_t> bytes)
{
    if (!bytes.empty())
        secureZero(bytes.data(), bytes.size());
}

}
