#pragma once

#include "settings/RNCryptor.h"

namespace lorvane {

// Writes version-3 envelopes (see RNCryptor). The header goes out with the
// first output; finish() appends the final block and the HMAC. Secrets are
// used up at creation: the keys live on only inside the cipher and HMAC
// contexts, which wipe them when the operation ends.
//
// Threading and the handler: see RNCryptor.
class RNEncryptor final : public RNCryptor {
public:
    // Password mode with a fresh random IV and salts.
    [[nodiscard]] static std::unique_ptr<RNEncryptor> create(
        const RNCryptorSettings& settings, std::string_view password, Handler handler, Error* error);
    // Password mode with the given IV and salts (of the settings' sizes).
    [[nodiscard]] static std::unique_ptr<RNEncryptor> create(const RNCryptorSettings& settings,
        std::string_view password, const Data& IV, const Data& encryptionSalt, const Data& HMACSalt, Handler handler,
        Error* error);
    // Key mode with a fresh random IV.
    [[nodiscard]] static std::unique_ptr<RNEncryptor> create(const RNCryptorSettings& settings,
        const SecureData& encryptionKey, const SecureData& HMACKey, Handler handler, Error* error);
    // Key mode with the given IV.
    [[nodiscard]] static std::unique_ptr<RNEncryptor> create(const RNCryptorSettings& settings,
        const SecureData& encryptionKey, const SecureData& HMACKey, const Data& IV, Handler handler, Error* error);

    void addData(std::span<const uint8_t> data) override;
    void finish() override;

    // One-shot operations: the whole envelope, or nullopt and the error.
    [[nodiscard]] static std::optional<Data> encryptData(
        std::span<const uint8_t> data, const RNCryptorSettings& settings, std::string_view password, Error* error);
    [[nodiscard]] static std::optional<Data> encryptData(std::span<const uint8_t> data,
        const RNCryptorSettings& settings, std::string_view password, const Data& IV, const Data& encryptionSalt,
        const Data& HMACSalt, Error* error);
    [[nodiscard]] static std::optional<Data> encryptData(std::span<const uint8_t> data,
        const RNCryptorSettings& settings, const SecureData& encryptionKey, const SecureData& HMACKey, Error* error);
    [[nodiscard]] static std::optional<Data> encryptData(std::span<const uint8_t> data,
        const RNCryptorSettings& settings, const SecureData& encryptionKey, const SecureData& HMACKey, const Data& IV,
        Error* error);

private:
    explicit RNEncryptor(Handler handler);

    [[nodiscard]] bool start(const RNCryptorSettings& settings, const SecureData& encryptionKey,
        const SecureData& HMACKey, const Data& IV, Error* error);
    void writeHeaderIfNeeded();
    // Feeds the output appended since `start` to the HMAC.
    void authenticateOutputFrom(size_t start);

    bool haveWrittenHeader_ = false;
    Data encryptionSalt_;
    Data HMACSalt_;
    Data IV_;
};

}
