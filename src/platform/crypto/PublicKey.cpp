#include "platform/crypto/PublicKey.h"

#include "platform/crypto/CertificateStatus.h"
#include "platform/crypto/OpenSslSupport.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace lorvane {

namespace {

// PKCS#1 v1.5 padding takes 11 bytes of every block.
constexpr size_t kPkcs1Overhead = 11;

using crypto_detail::takeOpenSslErrors;

}

struct PublicKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

PublicKey::PublicKey(ConstructionKey, std::unique_ptr<Key> key, Data publicKeyHash)
    : key_(std::move(key))
    , publicKeyHash_(std::move(publicKeyHash))
{
}

PublicKey::~PublicKey() = default;

// static
std::unique_ptr<PublicKey> PublicKey::fromCertificate(const X509Certificate& certificate, Error* error)
{
    const Data& info = certificate.subjectPublicKeyInfo();
    const unsigned char* position = info.data();
    auto key = std::make_unique<Key>();
    key->pkey = d2i_PUBKEY(nullptr, &position, static_cast<long>(info.size()));
    if (!key->pkey) {
        setError(error,
            certificateError(
                CertificateStatus::DecodeError, "The certificate's public key cannot be read.", takeOpenSslErrors()));
        return nullptr;
    }
    return std::make_unique<PublicKey>(ConstructionKey {}, std::move(key), certificate.publicKeyHash());
}

bool PublicKey::isRsa() const
{
    return EVP_PKEY_get_base_id(key_->pkey) == EVP_PKEY_RSA;
}

size_t PublicKey::blockLength() const
{
    return isRsa() ? static_cast<size_t>(EVP_PKEY_get_size(key_->pkey)) : 0;
}

std::optional<Data> PublicKey::encrypt(std::span<const uint8_t> plaintext, Error* error) const
{
    if (!isRsa()) {
        setError(
            error, certificateError(CertificateStatus::UnsupportedKey, "The certificate's key is not an RSA key."));
        return std::nullopt;
    }
    const size_t block = blockLength();
    if (block <= kPkcs1Overhead) {
        setError(error, certificateError(CertificateStatus::UnsupportedKey, "The RSA key is too short."));
        return std::nullopt;
    }
    const size_t chunk = block - kPkcs1Overhead;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey, nullptr);
    bool ready = context && EVP_PKEY_encrypt_init(context) == 1
        && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1;
    Data out;
    size_t offset = 0;
    do {
        const size_t length = std::min(chunk, plaintext.size() - offset);
        const size_t start = out.size();
        out.resize(start + block);
        size_t written = block;
        static const uint8_t kEmpty = 0;
        ready = ready
            && EVP_PKEY_encrypt(
                   context, out.data() + start, &written, length ? plaintext.data() + offset : &kEmpty, length)
                == 1
            && written == block;
        offset += length;
    } while (ready && offset < plaintext.size());
    EVP_PKEY_CTX_free(context);
    if (!ready) {
        setError(error,
            certificateError(CertificateStatus::OperationFailed, "The data could not be encrypted with the public key.",
                takeOpenSslErrors()));
        return std::nullopt;
    }
    return out;
}

}
