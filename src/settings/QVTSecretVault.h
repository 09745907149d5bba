#pragma once

#include "platform/core/Data.h"

#include <cstdint>
#include <optional>
#include <span>

namespace lorvane {

// The program's built-in secrets, which it needs without any user input: the
// built-in log password (for log files and archives when no log password is
// configured) and the launch payload key (8 bytes, for the ready-check
// payload). Both are kept enciphered in the binary and unwrapped only on
// request; the caller owns the plaintext and passes it to wipe() as soon as it
// has been used.
//
// Each entry is 48 bytes: a 16-byte opening (the CBC IV), a 16-byte body (the
// secret under AES-256-CBC with PKCS#7 padding, so a secret has at most 15
// bytes) and a 16-byte seal, whose first 4 bytes are the first 4 bytes of the
// secret's SHA-256 digest. The AES key is the SHA-256 digest of 32 bytes of
// key material that the unwrap assembles from four 64-bit constants. All of
// these constants are generated at build time from a secrets file (see
// tools/vault/README.md); a development set stands in when none is given.
//
// Stateless; any thread.
class QVTSecretVault {
public:
    QVTSecretVault() = delete;

    // The built-in log password; nullopt when its entry does not unwrap.
    [[nodiscard]] static std::optional<SecureData> builtInLogPassword();
    // The launch payload key; nullopt when its entry does not unwrap.
    [[nodiscard]] static std::optional<SecureData> launchPayloadKey();

    // Deciphers `body` (any length; the built-in entries use 16 bytes) with
    // the vault key and `opening` as IV and checks the seal. nullopt when the
    // cipher fails (a body that is not a whole number of blocks, wrong
    // padding) or the seal does not match: never a wrong secret. The vault key
    // is wiped right after deciphering, and a rejected plaintext before it is
    // dropped.
    [[nodiscard]] static std::optional<SecureData> unwrapOpening(
        std::span<const uint8_t, 16> opening, std::span<const uint8_t> body, std::span<const uint8_t, 16> seal);

    // Overwrites every byte with zero; empty bytes are left alone.
    static void wipe(std::span<uint8_t> bytes);
};

}
