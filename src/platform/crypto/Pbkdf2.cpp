#include "platform/crypto/Pbkdf2.h"

#include "platform/core/Assert.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <string>

namespace lorvane {

namespace {

EVP_KDF* fetchedPbkdf2()
{
    static EVP_KDF* const kKdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    LORVANE_ASSERT(kKdf);
    return kKdf;
}

}

SecureData pbkdf2(DigestAlgorithm prf, std::span<const uint8_t> password, std::span<const uint8_t> salt,
    uint32_t rounds, size_t keyLength)
{
    LORVANE_ASSERT(rounds >= 1);
    LORVANE_ASSERT(keyLength >= 1);

    EVP_KDF_CTX* context = EVP_KDF_CTX_new(fetchedPbkdf2());
    LORVANE_ASSERT(context);

    static uint8_t kEmpty = 0;
    std::string digest(digestName(prf));
    unsigned int iterations = rounds;
    // The standard's own bounds only: short salts, few rounds and short keys
    // are the caller's choice (stored envelopes use 8-byte salts).
    int pkcs5 = 1;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
            password.empty() ? &kEmpty : const_cast<uint8_t*>(password.data()), password.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, salt.empty() ? &kEmpty : const_cast<uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest.data(), 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end(),
    };
    SecureData key(keyLength);
    int ok = EVP_KDF_derive(context, key.data(), key.size(), params);
    EVP_KDF_CTX_free(context);
    LORVANE_ASSERT(ok == 1);
    return key;
}

}
