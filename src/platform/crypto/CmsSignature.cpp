#include "platform/crypto/CmsSignature.h"

#include "platform/crypto/OpenSslSupport.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace lorvane {

namespace {

template <auto Free> struct Deleter {
    template <class T> void operator()(T* pointer) const { Free(pointer); }
};
using BioPointer = std::unique_ptr<BIO, Deleter<BIO_free>>;
using CmsPointer = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using StorePointer = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using X509Pointer = std::unique_ptr<X509, Deleter<X509_free>>;

BioPointer memoryBio(std::span<const uint8_t> bytes)
{
    return BioPointer(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

Data derOf(X509* certificate)
{
    int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        return {};
    Data der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_X509(certificate, &cursor);
    return der;
}

bool fail(Error* error, CmsStatus status, std::string description)
{
    setError(error,
        Error::make(kCmsErrorDomain, static_cast<int64_t>(status), std::move(description),
            crypto_detail::takeOpenSslErrors()));
    return false;
}

// The one entry of `nid` in the name: empty when there is none; false when
// there are several.
bool onlyEntry(X509_NAME* name, int nid, std::string* text)
{
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return true;
    if (X509_NAME_get_index_by_NID(name, nid, index) >= 0)
        return false;
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (length < 0)
        return false;
    text->assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text->find('\0') == std::string::npos;
}

}

std::vector<Data> certificatesOfAnchorFile(std::span<const uint8_t> contents)
{
    std::vector<Data> certificates;
    std::string_view text(reinterpret_cast<const char*>(contents.data()), contents.size());
    if (text.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos) {
        BioPointer bio = memoryBio(contents);
        while (bio) {
            X509Pointer certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
            if (!certificate)
                break;
            certificates.push_back(derOf(certificate.get()));
        }
    } else {
        const unsigned char* cursor = contents.data();
        X509Pointer certificate(d2i_X509(nullptr, &cursor, static_cast<long>(contents.size())));
        if (certificate && cursor == contents.data() + contents.size())
            certificates.push_back(derOf(certificate.get()));
    }
    crypto_detail::takeOpenSslErrors();
    return certificates;
}

std::optional<CmsSigner> verifyDetachedCmsSignature(std::span<const uint8_t> content,
    std::span<const uint8_t> signature, const std::vector<Data>& anchors, Error* error)
{
    BioPointer signatureBio = memoryBio(signature);
    CmsPointer cms(signatureBio ? d2i_CMS_bio(signatureBio.get(), nullptr) : nullptr);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1) {
        fail(error, CmsStatus::Malformed, "The signature is not a detached CMS signature.");
        return std::nullopt;
    }
    StorePointer store(X509_STORE_new());
    size_t added = 0;
    for (const Data& anchor : anchors) {
        const unsigned char* cursor = anchor.data();
        X509Pointer certificate(d2i_X509(nullptr, &cursor, static_cast<long>(anchor.size())));
        if (certificate && X509_STORE_add_cert(store.get(), certificate.get()) == 1)
            ++added;
    }
    if (added == 0) {
        fail(error, CmsStatus::NoAnchor, "No trust anchor for signatures is installed.");
        return std::nullopt;
    }
    // Signatures of programs: no S/MIME use is required of the certificate.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    BioPointer contentBio = memoryBio(content);
    if (!contentBio || CMS_verify(cms.get(), nullptr, store.get(), contentBio.get(), nullptr, CMS_BINARY) != 1) {
        fail(error, CmsStatus::NotTrusted, "The signature does not verify against the installed trust anchors.");
        return std::nullopt;
    }
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    int count = signers ? sk_X509_num(signers) : 0;
    CmsSigner signer;
    X509_NAME* subject = count == 1 ? X509_get_subject_name(sk_X509_value(signers, 0)) : nullptr;
    bool unique = subject && onlyEntry(subject, NID_organizationalUnitName, &signer.organizationalUnit)
        && onlyEntry(subject, NID_commonName, &signer.commonName);
    sk_X509_free(signers);
    if (!unique) {
        fail(error, CmsStatus::AmbiguousSigner, "The signature does not name one signer with one team and identifier.");
        return std::nullopt;
    }
    crypto_detail::takeOpenSslErrors();
    return signer;
}

}
