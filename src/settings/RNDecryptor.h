#pragma once

#include "settings/RNCryptor.h"

namespace lorvane {

// Reads envelopes of versions 2 and 3 (see RNCryptor), with a password or with
// the two keys, under kRNCryptorAES256Settings unless setSettings() says
// otherwise. The credentials decide the header's layout (salts in password
// mode); a header whose options byte claims the other mode fails
// authentication or, if it authenticates, ends with "Unknown header".
//
// Outcomes of a message:
// - first byte neither 2 nor 3, or the data ends before the header is
//   complete: kRNCryptorUnknownHeader;
// - the HMAC over header and ciphertext differs (wrong password or key, any
//   altered, missing or added byte): kRNCryptorHMACMismatch. It is checked in
//   constant time before the final block is unpadded, so altered data never
//   reports a padding error;
// - an authentic message with bad padding: the cipher's status code.
//
// The one-shot decryptData operations check the HMAC before decrypting
// anything and hand out nothing on failure. A streaming instance hands out
// plaintext as the ciphertext arrives, before it can be authenticated:
// holders must discard everything received unless the final handler call
// reports no error (on tampering it reports kRNCryptorHMACMismatch, and the
// last block is withheld).
//
// The password and keys are wiped as soon as the header has been read; the
// keys then live on only inside the cipher and HMAC contexts, which wipe them
// when the operation ends. Threading and the handler: see RNCryptor.
class RNDecryptor final : public RNCryptor {
public:
    RNDecryptor(std::string_view password, Handler handler);
    RNDecryptor(const SecureData& encryptionKey, const SecureData& HMACKey, Handler handler);
    ~RNDecryptor() override;

    // Replaces the settings; only before any data was added (asserted).
    void setSettings(const RNCryptorSettings& settings);

    void addData(std::span<const uint8_t> data) override;
    void finish() override;

    // One-shot operations: the plaintext, or nullopt and the error. Without
    // settings they use kRNCryptorAES256Settings.
    [[nodiscard]] static std::optional<Data> decryptData(
        std::span<const uint8_t> data, std::string_view password, Error* error);
    [[nodiscard]] static std::optional<Data> decryptData(
        std::span<const uint8_t> data, const RNCryptorSettings& settings, std::string_view password, Error* error);
    [[nodiscard]] static std::optional<Data> decryptData(
        std::span<const uint8_t> data, const SecureData& encryptionKey, const SecureData& HMACKey, Error* error);
    [[nodiscard]] static std::optional<Data> decryptData(std::span<const uint8_t> data,
        const RNCryptorSettings& settings, const SecureData& encryptionKey, const SecureData& HMACKey, Error* error);

    // Whether the password or a key is still held outside the contexts.
    bool holdsSecretsForTesting() const;

private:
    enum class Delivery {
        AsDecrypted, // streaming: plaintext goes out as it is produced
        AfterVerification, // one-shot: nothing is decrypted before the HMAC matched
    };

    [[nodiscard]] static std::optional<Data> decryptVerifiedFirst(
        RNDecryptor& decryptor, std::span<const uint8_t> data, Error* error);

    // Reads the header once it is complete: derives the keys, starts the
    // cipher and the HMAC. False while waiting for more bytes or after ending the operation.
    bool consumeHeader();
    void processCiphertext();
    void endWithError(RNCryptorErrorCode code, std::string description, std::string reason = {});
    void wipeSecrets();

    RNCryptorSettings settings_ = kRNCryptorAES256Settings;
    bool passwordMode_;
    SecureString password_;
    SecureData encryptionKey_;
    SecureData HMACKey_;
    Delivery delivery_ = Delivery::AsDecrypted;
    bool dataAdded_ = false;
    // Received bytes not yet decrypted. The first `ciphertextStart_` of them
    // are the header, already read; in AfterVerification mode the next
    // `authenticated_` are ciphertext already fed to the HMAC and kept for
    // decryption. The last HMACLength bytes are the candidate HMAC.
    Data inData_;
    size_t ciphertextStart_ = 0;
    size_t authenticated_ = 0;
};

}
