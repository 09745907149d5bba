#include "platform/crypto/PrivateKey.h"

#include "platform/crypto/CertificateStatus.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/OpenSslSupport.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace lorvane {

namespace {

using crypto_detail::takeOpenSslErrors;

// The subjectPublicKey bytes of the key's public half, as a certificate
// carries them; empty when the library cannot write them.
Data subjectPublicKeyOf(EVP_PKEY* pkey)
{
    X509_PUBKEY* info = nullptr;
    Data out;
    const unsigned char* bytes = nullptr;
    int length = 0;
    if (X509_PUBKEY_set(&info, pkey) == 1 && X509_PUBKEY_get0_param(nullptr, &bytes, &length, nullptr, info) == 1)
        out.assign(bytes, bytes + length);
    X509_PUBKEY_free(info);
    return out;
}

}

struct PrivateKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

PrivateKey::PrivateKey(ConstructionKey, std::unique_ptr<Key> key, Data subjectPublicKey)
    : key_(std::move(key))
    , subjectPublicKey_(std::move(subjectPublicKey))
    , publicKeyHash_(sha1(subjectPublicKey_))
{
}

PrivateKey::~PrivateKey() = default;

// static
std::unique_ptr<PrivateKey> PrivateKey::fromPkcs8(std::span<const uint8_t> der, Error* error)
{
    const unsigned char* position = der.data();
    PKCS8_PRIV_KEY_INFO* info
        = der.empty() ? nullptr : d2i_PKCS8_PRIV_KEY_INFO(nullptr, &position, static_cast<long>(der.size()));
    auto key = std::make_unique<Key>();
    if (info && position == der.data() + der.size())
        key->pkey = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    Data subjectPublicKey = key->pkey ? subjectPublicKeyOf(key->pkey) : Data();
    if (subjectPublicKey.empty()) {
        setError(error,
            certificateError(
                CertificateStatus::DecodeError, "The data is no PKCS#8 private key.", takeOpenSslErrors()));
        return nullptr;
    }
    return std::make_unique<PrivateKey>(ConstructionKey {}, std::move(key), std::move(subjectPublicKey));
}

bool PrivateKey::isRsa() const
{
    return EVP_PKEY_get_base_id(key_->pkey) == EVP_PKEY_RSA;
}

size_t PrivateKey::blockLength() const
{
    return isRsa() ? static_cast<size_t>(EVP_PKEY_get_size(key_->pkey)) : 0;
}

SecureData PrivateKey::pkcs8() const
{
    SecureData out = crypto_detail::pkcs8Of(key_->pkey);
    takeOpenSslErrors();
    return out;
}

std::optional<SecureData> PrivateKey::decrypt(std::span<const uint8_t> ciphertext, Error* error) const
{
    if (!isRsa()) {
        setError(error, certificateError(CertificateStatus::UnsupportedKey, "The private key is not an RSA key."));
        return std::nullopt;
    }
    const size_t block = blockLength();
    if (ciphertext.empty() || ciphertext.size() % block != 0) {
        setError(error,
            certificateError(CertificateStatus::LengthError,
                "The encrypted data is no whole number of blocks of this key (" + std::to_string(block) + " bytes)."));
        return std::nullopt;
    }
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey, nullptr);
    bool ready = context && EVP_PKEY_decrypt_init(context) == 1
        && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1;
    SecureData out;
    SecureData plain(block);
    for (size_t offset = 0; ready && offset < ciphertext.size(); offset += block) {
        size_t written = plain.size();
        ready = EVP_PKEY_decrypt(context, plain.data(), &written, ciphertext.data() + offset, block) == 1;
        if (ready)
            out.insert(out.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(written));
    }
    EVP_PKEY_CTX_free(context);
    if (!ready) {
        setError(error,
            certificateError(CertificateStatus::OperationFailed,
                "The data could not be decrypted with the private key.", takeOpenSslErrors()));
        return std::nullopt;
    }
    return out;
}

}
