// Feeds arbitrary bytes to the readers of certificates and identities that
// settings files bring in: X.509 DER (embedded certificates), PKCS#12 under
// the fixed passphrase (embedded identities) and PKCS#8 (the key store). The
// first byte picks the reader; what is accepted must hold together.

#include "platform/crypto/Pkcs12.h"
#include "platform/crypto/PrivateKey.h"
#include "platform/crypto/X509Certificate.h"
#include "settings/QVTOSXKeychainManager.h"

#include <cstdlib>

using namespace lorvane;

namespace {

void require(bool condition)
{
    if (!condition)
        abort();
}

void checkCertificate(const X509Certificate& certificate)
{
    const Data& info = certificate.subjectPublicKeyInfo();
    const Data& block = certificate.publicKeyBlock();
    require(block.size() < info.size());
    require(std::equal(block.begin(), block.end(), info.end() - static_cast<std::ptrdiff_t>(block.size())));
    require(certificate.publicKeyHash().size() == 20);
    (void)certificate.infoText("   ");
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::span<const uint8_t> input(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        if (auto certificate = X509Certificate::parse(input, nullptr)) {
            require(certificate->der() == Data(input.begin(), input.end()));
            checkCertificate(*certificate);
        }
        break;
    case 1:
        if (auto identity = pkcs12::parse(input, QVTOSXKeychainManager::kIdentityPassphrase, nullptr)) {
            checkCertificate(*identity->certificate);
            require(identity->privateKey->publicKeyHash() == identity->certificate->publicKeyHash());
        }
        break;
    default:
        if (auto key = PrivateKey::fromPkcs8(input, nullptr)) {
            SecureData again = key->pkcs8();
            require(PrivateKey::fromPkcs8(again, nullptr) != nullptr);
        }
        break;
    }
    return 0;
}
