#include "platform/crypto/OpenSslSupport.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace lorvane::crypto_detail {

std::string takeOpenSslErrors(bool* sawUnsupported)
{
    if (sawUnsupported)
        *sawUnsupported = false;
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        if (sawUnsupported && ERR_GET_REASON(code) == ERR_R_UNSUPPORTED)
            *sawUnsupported = true;
        char line[256] = {};
        ERR_error_string_n(code, line, sizeof(line));
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text;
}

SecureData pkcs8Of(evp_pkey_st* key)
{
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    SecureData out;
    int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info, nullptr) : 0;
    if (length > 0) {
        out.resize(static_cast<size_t>(length));
        unsigned char* position = out.data();
        if (i2d_PKCS8_PRIV_KEY_INFO(info, &position) != length)
            out.clear();
    }
    PKCS8_PRIV_KEY_INFO_free(info);
    return out;
}

}
