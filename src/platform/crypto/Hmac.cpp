#include "platform/crypto/Hmac.h"

#include "platform/core/Assert.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <string>

namespace lorvane {

namespace {

EVP_MAC* fetchedHmac()
{
    static EVP_MAC* const kMac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    LORVANE_ASSERT(kMac);
    return kMac;
}

// A non-null pointer for empty inputs: the library rejects null buffers even with length 0.
const uint8_t* dataOrEmpty(std::span<const uint8_t> bytes)
{
    static const uint8_t kEmpty = 0;
    return bytes.empty() ? &kEmpty : bytes.data();
}

}

struct Hmac::Context {
    EVP_MAC_CTX* mac = nullptr;
    ~Context() { EVP_MAC_CTX_free(mac); }
};

Hmac::Hmac(DigestAlgorithm algorithm, std::span<const uint8_t> key)
    : context_(std::make_unique<Context>())
    , length_(digestLength(algorithm))
{
    context_->mac = EVP_MAC_CTX_new(fetchedHmac());
    LORVANE_ASSERT(context_->mac);
    std::string name(digestName(algorithm));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name.data(), 0),
        OSSL_PARAM_construct_end(),
    };
    int ok = EVP_MAC_init(context_->mac, dataOrEmpty(key), key.size(), params);
    LORVANE_ASSERT(ok == 1);
}

Hmac::~Hmac() = default;

Hmac::Hmac(const Hmac& other)
    : context_(std::make_unique<Context>())
    , length_(other.length_)
    , finished_(other.finished_)
{
    context_->mac = EVP_MAC_CTX_dup(other.context_->mac);
    LORVANE_ASSERT(context_->mac);
}

void Hmac::update(std::span<const uint8_t> bytes)
{
    LORVANE_ASSERT(!finished_);
    if (bytes.empty())
        return;
    int ok = EVP_MAC_update(context_->mac, bytes.data(), bytes.size());
    LORVANE_ASSERT(ok == 1);
}

Data Hmac::finish()
{
    Data out(length_);
    finish(out);
    return out;
}

void Hmac::finish(std::span<uint8_t> mac)
{
    LORVANE_ASSERT(!finished_ && mac.size() == length_);
    finished_ = true;
    size_t written = 0;
    int ok = EVP_MAC_final(context_->mac, mac.data(), &written, mac.size());
    LORVANE_ASSERT(ok == 1 && written == mac.size());
}

void Hmac::restart()
{
    // Without a key the library restarts from the keyed state it holds.
    int ok = EVP_MAC_init(context_->mac, nullptr, 0, nullptr);
    LORVANE_ASSERT(ok == 1);
    finished_ = false;
}

// static
Data Hmac::compute(DigestAlgorithm algorithm, std::span<const uint8_t> key, std::span<const uint8_t> bytes)
{
    Hmac hmac(algorithm, key);
    hmac.update(bytes);
    return hmac.finish();
}

}
