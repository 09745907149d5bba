#pragma once

#include "platform/core/Data.h"

#include <string>

// Internal to platform/crypto: helpers its .cpp files share. The library's
// key type is only named here, never defined.
struct evp_pkey_st;

namespace lorvane::crypto_detail {

// Empties the calling thread's OpenSSL error queue and returns its entries as
// one line of text ("" when it was empty), for the failure reason of an
// Error. `sawUnsupported` (when given) tells whether one of them reported an
// algorithm the library context does not offer.
std::string takeOpenSslErrors(bool* sawUnsupported = nullptr);

// The key as PKCS#8 DER; empty when the library cannot write it.
SecureData pkcs8Of(evp_pkey_st* key);

}
