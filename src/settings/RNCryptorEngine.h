#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/crypto/Cipher.h"

#include <memory>
#include <span>

namespace lorvane {

struct RNCryptorSettings;

// The block cipher of one envelope: AES-CBC with the settings' padding, the
// key and the IV. Errors carry kRNCryptorErrorDomain and the cipher's status
// code (CipherStatus), with the cipher's own error as the underlying one.
// Used by one thread at a time.
class RNCryptorEngine {
public:
    [[nodiscard]] static std::unique_ptr<RNCryptorEngine> create(CipherOperation operation,
        const RNCryptorSettings& settings, const SecureData& key, std::span<const uint8_t> IV, Error* error);

    // Appends what the cipher produces for `data` to `output`.
    void addData(std::span<const uint8_t> data, Data& output);

    // Appends the final block; fails on bad padding or a partial last block.
    [[nodiscard]] bool finish(Data& output, Error* error);

private:
    explicit RNCryptorEngine(std::unique_ptr<Cipher> cryptor);

    std::unique_ptr<Cipher> cryptor_;
};

}
