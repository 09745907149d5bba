#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/crypto/Digest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace lorvane {

class Hmac;
class RNCryptorEngine;

// The encrypted-data envelope wraps everything the program encrypts with a
// password outside the log files: settings files ("pswd", "pwcc") and the
// encrypted values of the local settings store. Version 3, byte by byte:
//
//   version (1) = 3 | options (1): bit 0 = password mode
//   | password mode only: encryption-key salt, HMAC-key salt (saltSize each)
//   | IV (IVSize) | AES-CBC ciphertext with PKCS#7 padding
//   | HMAC (HMACLength) of every byte before it
//
// In password mode both keys come from the password by PBKDF2, each with its
// own salt; in key mode the caller gives both keys and the salts are absent.
// Version 2 has the same layout and differs in how a password becomes bytes
// (see keyForPassword). Envelopes of versions 2 and 3 are read; version 3 is written.

inline constexpr uint8_t kRNCryptorFileVersion = 3;
inline constexpr uint8_t kRNCryptorOptionHasPassword = 1 << 0;

inline constexpr const char* kRNCryptorErrorDomain = "org.tarnwick.QVT.RNCryptor";

// Codes of kRNCryptorErrorDomain. Other failures carry the CipherStatus code
// of the cipher (negative numbers).
enum RNCryptorErrorCode : int64_t {
    kRNCryptorHMACMismatch = 1, // "HMAC Mismatch": wrong password or key, or altered data
    kRNCryptorUnknownHeader = 2, // "Unknown header": unknown version, or data ending inside the header
};

enum class RNCryptorAlgorithm : uint32_t {
    AES = 0, // key size from the key settings; CBC mode
};

// Bits of RNCryptorSettings::options (the cipher's options, not the header's options byte).
inline constexpr uint32_t kRNCryptorCipherOptionPKCS7Padding = 1 << 0;

enum class RNCryptorPBKDFAlgorithm : uint32_t {
    PBKDF2 = 2,
};

struct RNCryptorKeyDerivationSettings {
    uint64_t keySize;
    uint64_t saltSize;
    RNCryptorPBKDFAlgorithm PBKDFAlgorithm;
    DigestAlgorithm PRF; // the hash of the HMAC used as PBKDF2's pseudo-random function
    uint32_t rounds;
    bool hasV2Password; // derive from the password with the version-2 rule (keyForPassword)
};

struct RNCryptorSettings {
    RNCryptorAlgorithm algorithm;
    uint64_t blockSize;
    uint64_t IVSize;
    uint32_t options; // kRNCryptorCipherOption... bits
    DigestAlgorithm HMACAlgorithm;
    uint64_t HMACLength; // bytes of the HMAC written and checked; at most the digest's length
    RNCryptorKeyDerivationSettings keySettings;
    RNCryptorKeyDerivationSettings HMACKeySettings;
};

// AES-256-CBC with PKCS#7 padding, HMAC-SHA256 of 32 bytes, 32-byte keys from
// 8-byte salts by PBKDF2 with HMAC-SHA1 in the given numbers of rounds.
constexpr RNCryptorSettings RNCryptorAES256SettingsWithRounds(uint32_t encryptionKeyRounds, uint32_t HMACKeyRounds)
{
    return {
        .algorithm = RNCryptorAlgorithm::AES,
        .blockSize = 16,
        .IVSize = 16,
        .options = kRNCryptorCipherOptionPKCS7Padding,
        .HMACAlgorithm = DigestAlgorithm::SHA256,
        .HMACLength = 32,
        .keySettings = { 32, 8, RNCryptorPBKDFAlgorithm::PBKDF2, DigestAlgorithm::SHA1, encryptionKeyRounds, false },
        .HMACKeySettings = { 32, 8, RNCryptorPBKDFAlgorithm::PBKDF2, DigestAlgorithm::SHA1, HMACKeyRounds, false },
    };
}

// Settings files, store values under keys without the client prefix, and the
// default of every RNDecryptor.
inline constexpr RNCryptorSettings kRNCryptorAES256Settings = RNCryptorAES256SettingsWithRounds(10000, 10000);

// Store values encrypted with the local settings key (few rounds: the
// password is already a 256-bit secret).
inline constexpr RNCryptorSettings kQVTCryptorAES256Settings = RNCryptorAES256SettingsWithRounds(117, 113);

// Base of RNEncryptor and RNDecryptor: one message is created, fed with
// addData() any number of times, and ended with finish(). Output comes back
// through the handler in chunks; the last call of the handler comes from
// finish() (or from an error), with isFinished() set and error() telling the
// outcome, after which the handler is released.
//
// Threading: an instance is used by one thread at a time. The handler runs
// synchronously on the thread that calls addData() or finish(); it borrows
// the cryptor and the chunk for the length of the call only, and must not
// call addData() or finish() itself nor destroy the cryptor.
class RNCryptor {
public:
    using Handler = std::function<void(RNCryptor& cryptor, const Data& data)>;

    virtual ~RNCryptor();
    RNCryptor(const RNCryptor&) = delete;
    RNCryptor& operator=(const RNCryptor&) = delete;

    // Both are ignored once the operation has ended.
    virtual void addData(std::span<const uint8_t> data) = 0;
    virtual void finish() = 0;

    bool isFinished() const { return finished_; }
    // The error the operation ended with; null while running and after success.
    const Error* error() const { return error_ ? &*error_ : nullptr; }
    // The header's options byte (written, or read once the header is in).
    uint8_t options() const { return options_; }

    // PBKDF2 with the settings' pseudo-random function, rounds and key size.
    // The password becomes bytes as its UTF-8 form; with hasV2Password, as the
    // first L bytes of its UTF-8 form, L being its length in UTF-16 code units
    // (the version-2 rule, different only for characters outside ASCII).
    static SecureData keyForPassword(
        std::string_view password, std::span<const uint8_t> salt, const RNCryptorKeyDerivationSettings& settings);

    // Bytes from the cryptographic random generator, for salts, keys and IVs.
    static Data randomDataOfLength(size_t length);

    // Compares a computed HMAC (`receiver`, never empty) with received bytes
    // without an early exit: the result starts set when the lengths differ,
    // and for every index i of `other` collects other[i] XOR
    // receiver[i % receiver.size()]. The loop always covers all of `other`.
    static bool rnc_isEqualInConsistentTime(std::span<const uint8_t> receiver, std::span<const uint8_t> other);

protected:
    explicit RNCryptor(Handler handler);

    void setHandler(Handler handler);
    // Hands outData_ to the handler (when there is any) and wipes it.
    void flushOutput();
    // Ends the operation: stores the error, sets isFinished(), calls the
    // handler one last time with the remaining output (none after an error)
    // and releases it.
    void cleanupAndNotifyWithError(std::optional<Error> error);

    // Runs the whole message through `cryptor` and returns all of its output,
    // or nullopt and the error. The cryptor's handler is not called.
    [[nodiscard]] static std::optional<Data> synchronousResultForCryptor(
        RNCryptor& cryptor, std::span<const uint8_t> data, Error* error);

    std::unique_ptr<RNCryptorEngine> engine_;
    std::unique_ptr<Hmac> HMAC_;
    uint64_t HMACLength_ = 0;
    uint8_t options_ = 0;
    Data outData_;

private:
    Handler handler_;
    std::optional<Error> error_;
    bool finished_ = false;
    bool collectsOutput_ = false;
};

}
