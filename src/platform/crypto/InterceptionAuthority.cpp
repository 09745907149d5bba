#include "platform/crypto/InterceptionAuthority.h"

#include "platform/core/Base64.h"
#include "platform/crypto/CertificateStatus.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/OpenSslSupport.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace lorvane {

namespace {

constexpr long kOneDay = 24L * 60 * 60;
constexpr size_t kMaximumHostLength = 253;
// Leaves kept; beyond, the cache starts afresh.
constexpr size_t kMaximumCachedLeaves = 1024;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePointer = std::unique_ptr<X509, CertificateFree>;

KeyPointer makeKey()
{
    return KeyPointer(EVP_EC_gen("P-256"));
}

Error failure(const std::string& what)
{
    return certificateError(CertificateStatus::OperationFailed, what, crypto_detail::takeOpenSslErrors());
}

Data derOf(X509* certificate)
{
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        return {};
    Data out(static_cast<size_t>(length));
    unsigned char* position = out.data();
    i2d_X509(certificate, &position);
    return out;
}

bool addExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `subjectKey` named `commonName`, signed by `issuerKey`
// (`issuer` null: self-signed).
CertificatePointer makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer,
    EVP_PKEY* issuerKey, uint64_t serial, long validDays)
{
    CertificatePointer certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), 2) != 1
        || ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), serial) != 1
        || !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kOneDay)
        || !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validDays * kOneDay)
        || X509_set_pubkey(certificate.get(), subjectKey) != 1)
        return nullptr;
    X509_NAME* name = X509_get_subject_name(certificate.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0)
        != 1)
        return nullptr;
    if (X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name) != 1)
        return nullptr;
    X509* signer = issuer ? issuer : certificate.get();
    if (!issuer) {
        if (!addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
            || !addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign")
            || !addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash"))
            return nullptr;
    }
    if (X509_sign(certificate.get(), issuerKey, EVP_sha256()) <= 0)
        return nullptr;
    return certificate;
}

bool isIpAddress(const std::string& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

bool isPrintableHost(const std::string& host)
{
    for (const char c : host) {
        if (c <= ' ' || c == ',' || c == 0x7f)
            return false;
    }
    return true;
}

}

struct InterceptionAuthority::Keys {
    KeyPointer caKey;
    CertificatePointer caCertificate;
    KeyPointer leafKey;
};

std::unique_ptr<InterceptionAuthority> InterceptionAuthority::create(Error* error)
{
    auto keys = std::make_unique<Keys>();
    keys->caKey = makeKey();
    keys->leafKey = makeKey();
    if (!keys->caKey || !keys->leafKey) {
        setError(error, failure("The keys of the interception authority could not be made"));
        return nullptr;
    }
    keys->caCertificate
        = makeCertificate(keys->caKey.get(), "Lorvane interception authority", nullptr, keys->caKey.get(), 1, 30);
    if (!keys->caCertificate) {
        setError(error, failure("The certificate of the interception authority could not be made"));
        return nullptr;
    }
    SecureData leafKey = crypto_detail::pkcs8Of(keys->leafKey.get());
    const int spkiLength = i2d_PUBKEY(keys->leafKey.get(), nullptr);
    if (leafKey.empty() || spkiLength <= 0) {
        setError(error, failure("The leaf key of the interception authority could not be written"));
        return nullptr;
    }
    Data spki(static_cast<size_t>(spkiLength));
    unsigned char* position = spki.data();
    i2d_PUBKEY(keys->leafKey.get(), &position);
    std::string hash = base64::encode(sha256(spki));
    Data caDer = derOf(keys->caCertificate.get());
    return std::unique_ptr<InterceptionAuthority>(
        new InterceptionAuthority(std::move(keys), std::move(caDer), std::move(leafKey), std::move(hash)));
}

InterceptionAuthority::InterceptionAuthority(
    std::unique_ptr<Keys> keys, Data caCertificate, SecureData leafKey, std::string hash)
    : keys_(std::move(keys))
    , caCertificate_(std::move(caCertificate))
    , leafKey_(std::move(leafKey))
    , leafKeySpkiHash_(std::move(hash))
{
}

InterceptionAuthority::~InterceptionAuthority() = default;

std::optional<Data> InterceptionAuthority::leafCertificateForHost(const std::string& host, Error* error)
{
    if (host.empty() || host.size() > kMaximumHostLength || !isPrintableHost(host)) {
        setError(error, certificateError(CertificateStatus::DecodeError, "No certificate can name the host \"" + host + "\""));
        return std::nullopt;
    }
    std::lock_guard guard(lock_);
    if (auto found = leaves_.find(host); found != leaves_.end())
        return found->second;
    if (leaves_.size() >= kMaximumCachedLeaves)
        leaves_.clear();
    // The common name is limited to 64 characters; the alternative name carries the host.
    CertificatePointer leaf = makeCertificate(keys_->leafKey.get(), host.substr(0, 64), keys_->caCertificate.get(),
        keys_->caKey.get(), nextSerial_++, 7);
    const std::string alternativeName = (isIpAddress(host) ? "IP:" : "DNS:") + host;
    if (!leaf || !addExtension(leaf.get(), keys_->caCertificate.get(), NID_subject_alt_name, alternativeName)
        || !addExtension(leaf.get(), keys_->caCertificate.get(), NID_ext_key_usage, "serverAuth")
        || X509_sign(leaf.get(), keys_->caKey.get(), EVP_sha256()) <= 0) {
        setError(error, failure("No leaf certificate could be issued for \"" + host + "\""));
        return std::nullopt;
    }
    Data der = derOf(leaf.get());
    leaves_.emplace(host, der);
    return der;
}

}
