#include "platform/crypto/Pkcs12.h"

#include "platform/crypto/CertificateStatus.h"
#include "platform/crypto/OpenSslSupport.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

namespace lorvane::pkcs12 {

namespace {

using crypto_detail::pkcs8Of;
using crypto_detail::takeOpenSslErrors;

constexpr int kIterations = 2048;

// The library context of PKCS#12 work: the default provider and, when it can
// be loaded, the legacy provider (RC2 of the classic profile). Made once.
struct LibraryContext {
    OSSL_LIB_CTX* context = nullptr;
    bool hasLegacy = false;
};

const LibraryContext& libraryContext()
{
    static const LibraryContext kContext = [] {
        LibraryContext made;
        made.context = OSSL_LIB_CTX_new();
        if (made.context && !OSSL_PROVIDER_load(made.context, "default")) {
            OSSL_LIB_CTX_free(made.context);
            made.context = nullptr;
        }
        if (made.context)
            made.hasLegacy = OSSL_PROVIDER_load(made.context, "legacy") != nullptr;
        ERR_clear_error();
        return made;
    }();
    return kContext;
}

// Makes the PKCS#12 library context the calling thread's default for the
// scope: the PKCS#12 routines fetch their algorithms from the default context.
class ScopedLibraryContext {
public:
    explicit ScopedLibraryContext(OSSL_LIB_CTX* context)
        : previous_(OSSL_LIB_CTX_set0_default(context))
    {
    }
    ~ScopedLibraryContext() { OSSL_LIB_CTX_set0_default(previous_); }
    ScopedLibraryContext(const ScopedLibraryContext&) = delete;
    ScopedLibraryContext& operator=(const ScopedLibraryContext&) = delete;

private:
    OSSL_LIB_CTX* previous_;
};

Data derOf(X509* certificate)
{
    unsigned char* bytes = nullptr;
    int length = i2d_X509(certificate, &bytes);
    Data out;
    if (length > 0)
        out.assign(bytes, bytes + length);
    OPENSSL_free(bytes);
    return out;
}

Error unavailable()
{
    return certificateError(CertificateStatus::Unimplemented,
        "The PKCS#12 library context cannot be made (the library's default provider is missing).");
}

}

std::optional<Contents> parse(std::span<const uint8_t> data, std::string_view passphrase, Error* error)
{
    const LibraryContext& library = libraryContext();
    if (!library.context) {
        setError(error, unavailable());
        return std::nullopt;
    }
    const SecureString password(passphrase);
    SecureData keyBytes;
    Data certificateBytes;
    {
        ScopedLibraryContext scope(library.context);
        const unsigned char* position = data.data();
        PKCS12* pfx = data.empty() ? nullptr : d2i_PKCS12(nullptr, &position, static_cast<long>(data.size()));
        if (!pfx) {
            setError(error,
                certificateError(CertificateStatus::DecodeError, "The data is no PKCS#12 file.", takeOpenSslErrors()));
            return std::nullopt;
        }
        if (PKCS12_mac_present(pfx) && PKCS12_verify_mac(pfx, password.c_str(), -1) != 1) {
            PKCS12_free(pfx);
            setError(error,
                certificateError(CertificateStatus::WrongPassphrase,
                    "The PKCS#12 file does not open with the passphrase.", takeOpenSslErrors()));
            return std::nullopt;
        }
        EVP_PKEY* pkey = nullptr;
        X509* certificate = nullptr;
        int parsed = PKCS12_parse(pfx, password.c_str(), &pkey, &certificate, nullptr);
        PKCS12_free(pfx);
        if (parsed != 1) {
            bool unsupported = false;
            std::string reason = takeOpenSslErrors(&unsupported);
            if (unsupported && !library.hasLegacy) {
                setError(error,
                    certificateError(CertificateStatus::Unimplemented,
                        "The PKCS#12 file uses an algorithm of the library's legacy provider, which cannot be loaded.",
                        std::move(reason)));
            } else {
                setError(error,
                    certificateError(CertificateStatus::DecodeError, "The contents of the PKCS#12 file cannot be read.",
                        std::move(reason)));
            }
            return std::nullopt;
        }
        if (pkey)
            keyBytes = pkcs8Of(pkey);
        if (certificate)
            certificateBytes = derOf(certificate);
        EVP_PKEY_free(pkey);
        X509_free(certificate);
        takeOpenSslErrors();
    }
    if (keyBytes.empty()) {
        setError(
            error, certificateError(CertificateStatus::MissingPrivateKey, "The PKCS#12 file holds no private key."));
        return std::nullopt;
    }
    if (certificateBytes.empty()) {
        setError(error,
            certificateError(
                CertificateStatus::MissingCertificate, "The PKCS#12 file holds no certificate for its private key."));
        return std::nullopt;
    }
    Contents contents;
    contents.certificate = X509Certificate::parse(certificateBytes, error);
    if (!contents.certificate)
        return std::nullopt;
    contents.privateKey = PrivateKey::fromPkcs8(keyBytes, error);
    if (!contents.privateKey)
        return std::nullopt;
    if (contents.privateKey->publicKeyHash() != contents.certificate->publicKeyHash()) {
        setError(error,
            certificateError(CertificateStatus::KeyMismatch,
                "The private key of the PKCS#12 file does not belong to its certificate."));
        return std::nullopt;
    }
    return contents;
}

std::optional<Data> create(const X509Certificate& certificate, const PrivateKey& privateKey,
    std::string_view passphrase, std::string_view friendlyName, Error* error)
{
    if (privateKey.publicKeyHash() != certificate.publicKeyHash()) {
        setError(error,
            certificateError(CertificateStatus::KeyMismatch, "The private key does not belong to the certificate."));
        return std::nullopt;
    }
    const LibraryContext& library = libraryContext();
    if (!library.context) {
        setError(error, unavailable());
        return std::nullopt;
    }
    const SecureString password(passphrase);
    const std::string name(friendlyName);
    const SecureData keyBytes = privateKey.pkcs8();
    ScopedLibraryContext scope(library.context);

    const unsigned char* position = certificate.der().data();
    X509* x509 = d2i_X509(nullptr, &position, static_cast<long>(certificate.der().size()));
    position = keyBytes.data();
    PKCS8_PRIV_KEY_INFO* info
        = keyBytes.empty() ? nullptr : d2i_PKCS8_PRIV_KEY_INFO(nullptr, &position, static_cast<long>(keyBytes.size()));
    EVP_PKEY* pkey = info ? EVP_PKCS82PKEY_ex(info, library.context, nullptr) : nullptr;
    PKCS8_PRIV_KEY_INFO_free(info);
    PKCS12* pfx = nullptr;
    if (x509 && pkey) {
        // Made without a MAC, which is then added with SHA-1: the library's
        // own default MAC digest is SHA-256.
        pfx = PKCS12_create_ex(password.c_str(), name.empty() ? nullptr : name.c_str(), pkey, x509, nullptr,
            NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, kIterations, -1, 0,
            library.context, nullptr);
    }
    EVP_MD* sha1 = pfx ? EVP_MD_fetch(library.context, "SHA1", nullptr) : nullptr;
    if (pfx && (!sha1 || PKCS12_set_mac(pfx, password.c_str(), -1, nullptr, 0, kIterations, sha1) != 1)) {
        PKCS12_free(pfx);
        pfx = nullptr;
    }
    EVP_MD_free(sha1);
    Data out;
    if (pfx) {
        unsigned char* bytes = nullptr;
        int length = i2d_PKCS12(pfx, &bytes);
        if (length > 0)
            out.assign(bytes, bytes + length);
        OPENSSL_free(bytes);
    }
    PKCS12_free(pfx);
    EVP_PKEY_free(pkey);
    X509_free(x509);
    if (out.empty()) {
        setError(error,
            certificateError(
                CertificateStatus::OperationFailed, "The PKCS#12 file cannot be written.", takeOpenSslErrors()));
        return std::nullopt;
    }
    takeOpenSslErrors();
    return out;
}

}
