#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace lorvane {

// Block ciphers the program uses. AES takes a 16, 24 or 32-byte key (AES-128,
// AES-192, AES-256), DES an 8-byte key. CBC modes take an IV of one block;
// ECB takes none (pass an empty IV).
enum class CipherAlgorithm {
    AesCbc, // encrypted data envelopes, the secret vault, protected logs
    AesEcb, // the key stream of AES-CTR in zip archives
    DesCbc, // launch links; served by the library's legacy provider
};

enum class CipherPadding {
    None, // the input must be a whole number of blocks
    Pkcs7,
};

enum class CipherOperation {
    Encrypt,
    Decrypt,
};

inline constexpr const char* kCipherErrorDomain = "org.tarnwick.Lorvane.Cipher";

// Codes of kCipherErrorDomain. The values are stable: the encrypted-data
// envelope passes them on as its own error codes.
enum class CipherStatus : int64_t {
    ParamError = -4300, // the IV does not suit the cipher
    AlignmentError = -4303, // the input is not a whole number of blocks and there is no padding to remove or add
    DecodeError = -4304, // decrypted data whose padding is wrong
    Unimplemented = -4305, // the cipher is not available on this machine
    KeySizeError = -4310, // the key does not suit the cipher
};

// An incremental cipher context: update() any number of times, then finish()
// once. Output is appended to the caller's buffer (Data, or SecureData when
// the output is secret). The key schedule is wiped when the context is
// destroyed. An instance is used by one thread at a time; different instances
// may run on different threads.
class Cipher {
public:
    [[nodiscard]] static std::unique_ptr<Cipher> create(CipherAlgorithm algorithm, CipherPadding padding,
        CipherOperation operation, std::span<const uint8_t> key, std::span<const uint8_t> iv, Error* error);
    ~Cipher();
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    // Appends what can be produced so far: whole blocks, and when decrypting
    // with padding all but the last block, which finish() unpads.
    template <typename Bytes>
    void update(std::span<const uint8_t> input, Bytes& output);

    // Appends the final block. Fails with AlignmentError or DecodeError (see
    // CipherStatus); the output is then left as update() made it.
    template <typename Bytes>
    [[nodiscard]] bool finish(Bytes& output, Error* error);

    // Starts a new operation with the same key, algorithm, padding and
    // direction and a new IV (of the cipher's IV length, asserted): the key
    // schedule is kept, which makes many short messages under one key cheap.
    void restart(std::span<const uint8_t> iv);

    // The whole operation over `input`, e.g. one AES block without padding.
    template <typename Bytes = Data>
    [[nodiscard]] static std::optional<Bytes> crypt(CipherAlgorithm algorithm, CipherPadding padding,
        CipherOperation operation, std::span<const uint8_t> key, std::span<const uint8_t> iv,
        std::span<const uint8_t> input, Error* error);

    static size_t blockSize(CipherAlgorithm algorithm);

private:
    struct Context;
    Cipher(std::unique_ptr<Context> context, size_t blockSize, size_t ivLength);

    std::unique_ptr<Context> context_;
    size_t blockSize_;
    size_t ivLength_;
    uint64_t inputLength_ = 0;
    bool finished_ = false;
};

}
