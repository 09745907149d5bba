#include "platform/crypto/Cipher.h"

#include "platform/core/Assert.h"

#include <algorithm>
#include <array>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace lorvane {

namespace {

// EVP_CipherUpdate takes an int length; longer inputs go through in pieces.
constexpr size_t kMaxUpdateLength = size_t { 1 } << 30;

Error cipherError(CipherStatus status, std::string description)
{
    return Error::make(kCipherErrorDomain, static_cast<int64_t>(status), std::move(description));
}

// DES lives in the library's legacy provider. It is loaded into a library
// context of its own, once, so that the rest of the process (and every other
// user of the library in it) keeps the default algorithm set untouched.
OSSL_LIB_CTX* legacyLibraryContext()
{
    static OSSL_LIB_CTX* const kContext = []() -> OSSL_LIB_CTX* {
        OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
        if (!context)
            return nullptr;
        if (!OSSL_PROVIDER_load(context, "legacy")) {
            OSSL_LIB_CTX_free(context);
            return nullptr;
        }
        return context;
    }();
    return kContext;
}

EVP_CIPHER* fetchDefault(const char* name)
{
    return EVP_CIPHER_fetch(nullptr, name, nullptr);
}

EVP_CIPHER* fetchLegacy(const char* name)
{
    OSSL_LIB_CTX* context = legacyLibraryContext();
    return context ? EVP_CIPHER_fetch(context, name, nullptr) : nullptr;
}

// Implementations are fetched once per process (thread-safe static
// initialisation); a null result means the algorithm is unavailable.
const EVP_CIPHER* fetchedCipher(CipherAlgorithm algorithm, size_t keyLength)
{
    static const std::array<EVP_CIPHER*, 3> kAesCbc { fetchDefault("AES-128-CBC"), fetchDefault("AES-192-CBC"),
        fetchDefault("AES-256-CBC") };
    static const std::array<EVP_CIPHER*, 3> kAesEcb { fetchDefault("AES-128-ECB"), fetchDefault("AES-192-ECB"),
        fetchDefault("AES-256-ECB") };
    switch (algorithm) {
    case CipherAlgorithm::AesCbc:
    case CipherAlgorithm::AesEcb: {
        const auto& table = algorithm == CipherAlgorithm::AesCbc ? kAesCbc : kAesEcb;
        return table[(keyLength - 16) / 8];
    }
    case CipherAlgorithm::DesCbc: {
        static EVP_CIPHER* const kDesCbc = fetchLegacy("DES-CBC");
        return kDesCbc;
    }
    }
    LORVANE_ASSERT(false);
}

bool keyLengthSuits(CipherAlgorithm algorithm, size_t length)
{
    if (algorithm == CipherAlgorithm::DesCbc)
        return length == 8;
    return length == 16 || length == 24 || length == 32;
}

size_t ivLength(CipherAlgorithm algorithm)
{
    return algorithm == CipherAlgorithm::AesEcb ? 0 : Cipher::blockSize(algorithm);
}

}

struct Cipher::Context {
    EVP_CIPHER_CTX* cipher = nullptr;
    ~Context() { EVP_CIPHER_CTX_free(cipher); }
};

Cipher::Cipher(std::unique_ptr<Context> context, size_t blockSize, size_t ivLength)
    : context_(std::move(context))
    , blockSize_(blockSize)
    , ivLength_(ivLength)
{
}

void Cipher::restart(std::span<const uint8_t> iv)
{
    LORVANE_ASSERT(iv.size() == ivLength_);
    // No cipher and no key: the library keeps both (and the padding) and takes the new IV.
    int ok = EVP_CipherInit_ex2(context_->cipher, nullptr, nullptr, iv.empty() ? nullptr : iv.data(), -1, nullptr);
    LORVANE_ASSERT(ok == 1);
    inputLength_ = 0;
    finished_ = false;
}

Cipher::~Cipher() = default;

// static
size_t Cipher::blockSize(CipherAlgorithm algorithm)
{
    return algorithm == CipherAlgorithm::DesCbc ? 8 : 16;
}

// static
std::unique_ptr<Cipher> Cipher::create(CipherAlgorithm algorithm, CipherPadding padding, CipherOperation operation,
    std::span<const uint8_t> key, std::span<const uint8_t> iv, Error* error)
{
    if (!keyLengthSuits(algorithm, key.size())) {
        setError(error, cipherError(CipherStatus::KeySizeError, "The key length does not suit the cipher."));
        return nullptr;
    }
    if (iv.size() != ivLength(algorithm)) {
        setError(error, cipherError(CipherStatus::ParamError, "The IV length does not suit the cipher."));
        return nullptr;
    }
    const EVP_CIPHER* implementation = fetchedCipher(algorithm, key.size());
    if (!implementation) {
        setError(error,
            cipherError(CipherStatus::Unimplemented,
                algorithm == CipherAlgorithm::DesCbc
                    ? "DES-CBC is unavailable: the OpenSSL legacy provider could not be loaded."
                    : "The cipher is unavailable."));
        return nullptr;
    }

    auto context = std::make_unique<Context>();
    context->cipher = EVP_CIPHER_CTX_new();
    LORVANE_ASSERT(context->cipher);
    int ok = EVP_CipherInit_ex2(context->cipher, implementation, key.data(), iv.empty() ? nullptr : iv.data(),
        operation == CipherOperation::Encrypt ? 1 : 0, nullptr);
    LORVANE_ASSERT(ok == 1);
    ok = EVP_CIPHER_CTX_set_padding(context->cipher, padding == CipherPadding::Pkcs7 ? 1 : 0);
    LORVANE_ASSERT(ok == 1);
    return std::unique_ptr<Cipher>(new Cipher(std::move(context), blockSize(algorithm), ivLength(algorithm)));
}

template <typename Bytes>
void Cipher::update(std::span<const uint8_t> input, Bytes& output)
{
    LORVANE_ASSERT(!finished_);
    while (!input.empty()) {
        size_t chunk = std::min(input.size(), kMaxUpdateLength);
        size_t start = output.size();
        output.resize(start + chunk + blockSize_);
        int written = 0;
        int ok = EVP_CipherUpdate(
            context_->cipher, output.data() + start, &written, input.data(), static_cast<int>(chunk));
        LORVANE_ASSERT(ok == 1);
        output.resize(start + static_cast<size_t>(written));
        inputLength_ += chunk;
        input = input.subspan(chunk);
    }
}

template <typename Bytes>
bool Cipher::finish(Bytes& output, Error* error)
{
    LORVANE_ASSERT(!finished_);
    finished_ = true;
    size_t start = output.size();
    output.resize(start + blockSize_);
    int written = 0;
    int ok = EVP_CipherFinal_ex(context_->cipher, output.data() + start, &written);
    if (ok != 1) {
        output.resize(start);
        if (inputLength_ % blockSize_)
            setError(
                error, cipherError(CipherStatus::AlignmentError, "The input is not a whole number of cipher blocks."));
        else
            setError(error, cipherError(CipherStatus::DecodeError, "The decrypted data is not padded correctly."));
        return false;
    }
    output.resize(start + static_cast<size_t>(written));
    return true;
}

// static
template <typename Bytes>
std::optional<Bytes> Cipher::crypt(CipherAlgorithm algorithm, CipherPadding padding, CipherOperation operation,
    std::span<const uint8_t> key, std::span<const uint8_t> iv, std::span<const uint8_t> input, Error* error)
{
    auto cipher = create(algorithm, padding, operation, key, iv, error);
    if (!cipher)
        return std::nullopt;
    Bytes output;
    output.reserve(input.size() + cipher->blockSize_);
    cipher->update(input, output);
    if (!cipher->finish(output, error))
        return std::nullopt;
    return output;
}

template void Cipher::update<Data>(std::span<const uint8_t>, Data&);
template void Cipher::update<SecureData>(std::span<const uint8_t>, SecureData&);
template bool Cipher::finish<Data>(Data&, Error*);
template bool Cipher::finish<SecureData>(SecureData&, Error*);
template std::optional<Data> Cipher::crypt<Data>(CipherAlgorithm, CipherPadding, CipherOperation,
    std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>, Error*);
template std::optional<SecureData> Cipher::crypt<SecureData>(CipherAlgorithm, CipherPadding, CipherOperation,
    std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>, Error*);

}
