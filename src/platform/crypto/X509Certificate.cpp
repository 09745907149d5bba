#include "platform/crypto/X509Certificate.h"

#include "platform/core/Unicode.h"
#include "platform/crypto/CertificateStatus.h"
#include "platform/crypto/Digest.h"

#include <algorithm>
#include <cstring>
#include <mbedtls/asn1.h>
#include <mbedtls/error.h>
#include <mbedtls/oid.h>
#include <mbedtls/x509_crt.h>

namespace lorvane {

namespace {

// The information text of a certificate with many names can be long; it is
// written into a buffer that grows up to this size.
constexpr size_t kFirstInfoBufferSize = 2048;
constexpr size_t kMaxInfoBufferSize = size_t { 1 } << 20;

std::string mbedtlsMessage(int code)
{
    char text[160] = {};
    mbedtls_strerror(code, text, sizeof(text));
    return text;
}

void appendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        codePoint = 0xFFFD;
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// The text of a directory-string or IA5String value as UTF-8: UTF8String as
// it is (when well-formed), BMPString and UniversalString decoded, the
// one-byte string types read as Latin-1.
std::string textOf(const mbedtls_asn1_buf& value)
{
    const uint8_t* bytes = value.p;
    const size_t length = value.len;
    std::string out;
    switch (value.tag) {
    case MBEDTLS_ASN1_UTF8_STRING: {
        std::string_view text(reinterpret_cast<const char*>(bytes), length);
        if (unicode::isValidUtf8(text))
            return std::string(text);
        break;
    }
    case MBEDTLS_ASN1_BMP_STRING:
        for (size_t i = 0; i + 1 < length; i += 2) {
            uint32_t unit = (uint32_t { bytes[i] } << 8) | bytes[i + 1];
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < length) {
                uint32_t low = (uint32_t { bytes[i + 2] } << 8) | bytes[i + 3];
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            appendUtf8(out, unit);
        }
        return out;
    case MBEDTLS_ASN1_UNIVERSAL_STRING:
        for (size_t i = 0; i + 3 < length; i += 4)
            appendUtf8(out,
                (uint32_t { bytes[i] } << 24) | (uint32_t { bytes[i + 1] } << 16) | (uint32_t { bytes[i + 2] } << 8)
                    | bytes[i + 3]);
        return out;
    default:
        break;
    }
    for (size_t i = 0; i < length; ++i)
        appendUtf8(out, bytes[i]);
    return out;
}

bool oidEquals(const mbedtls_asn1_buf& oid, const char* wanted, size_t wantedLength)
{
    return oid.len == wantedLength && std::memcmp(oid.p, wanted, wantedLength) == 0;
}

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

Date dateOf(const mbedtls_x509_time& time)
{
    int64_t days = daysFromCivil(time.year, time.mon, time.day);
    return Date { static_cast<double>(days * 86400 + time.hour * 3600 + time.min * 60 + time.sec) };
}

Data bytesOf(const uint8_t* begin, size_t length)
{
    return Data(begin, begin + length);
}

}

struct X509Certificate::Parsed {
    mbedtls_x509_crt crt;
    Parsed() { mbedtls_x509_crt_init(&crt); }
    ~Parsed() { mbedtls_x509_crt_free(&crt); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

X509Certificate::X509Certificate(ConstructionKey)
{
}
X509Certificate::~X509Certificate() = default;

// static
std::shared_ptr<const X509Certificate> X509Certificate::parse(std::span<const uint8_t> der, Error* error)
{
    auto certificate = std::make_shared<X509Certificate>(ConstructionKey {});
    certificate->parsed_ = std::make_unique<Parsed>();
    mbedtls_x509_crt& crt = certificate->parsed_->crt;
    if (der.empty()) {
        setError(error, certificateError(CertificateStatus::DecodeError, "The certificate data is empty."));
        return nullptr;
    }
    int status = mbedtls_x509_crt_parse_der(&crt, der.data(), der.size());
    if (status != 0) {
        setError(error,
            certificateError(
                CertificateStatus::DecodeError, "The data is no X.509 certificate.", mbedtlsMessage(status)));
        return nullptr;
    }
    if (crt.raw.len != der.size()) {
        setError(error,
            certificateError(CertificateStatus::DecodeError, "The certificate data has bytes after the certificate."));
        return nullptr;
    }
    certificate->der_.assign(der.begin(), der.end());

    for (const mbedtls_x509_name* name = &crt.subject; name; name = name->next) {
        if (!name->oid.p)
            continue;
        if (oidEquals(name->oid, MBEDTLS_OID_AT_CN, MBEDTLS_OID_SIZE(MBEDTLS_OID_AT_CN)))
            certificate->commonName_ = textOf(name->val);
        else if (oidEquals(name->oid, MBEDTLS_OID_PKCS9_EMAIL, MBEDTLS_OID_SIZE(MBEDTLS_OID_PKCS9_EMAIL)))
            certificate->emailAddresses_.push_back(textOf(name->val));
    }
    constexpr unsigned char kRfc822NameTag = MBEDTLS_ASN1_CONTEXT_SPECIFIC | 1;
    for (const mbedtls_x509_sequence* entry = &crt.subject_alt_names; entry && entry->buf.p; entry = entry->next) {
        if (entry->buf.tag == kRfc822NameTag) {
            mbedtls_asn1_buf value = entry->buf;
            value.tag = MBEDTLS_ASN1_IA5_STRING;
            certificate->emailAddresses_.push_back(textOf(value));
        }
    }

    if (crt.ext_types & MBEDTLS_X509_EXT_EXTENDED_KEY_USAGE) {
        certificate->hasExtendedKeyUsage_ = true;
        for (const mbedtls_x509_sequence* usage = &crt.ext_key_usage; usage && usage->buf.p; usage = usage->next) {
            if (oidEquals(usage->buf, MBEDTLS_OID_SERVER_AUTH, MBEDTLS_OID_SIZE(MBEDTLS_OID_SERVER_AUTH)))
                certificate->allowsServerAuthentication_ = true;
        }
    }
    certificate->isCertificateAuthority_ = (crt.ext_types & MBEDTLS_X509_EXT_BASIC_CONSTRAINTS) && crt.ca_istrue;
    if (crt.ext_types & MBEDTLS_X509_EXT_KEY_USAGE)
        certificate->keyUsage_ = crt.key_usage;
    certificate->notBefore_ = dateOf(crt.valid_from);
    certificate->notAfter_ = dateOf(crt.valid_to);

    switch (mbedtls_pk_get_type(&crt.pk)) {
    case MBEDTLS_PK_RSA:
        certificate->keyAlgorithm_ = KeyAlgorithm::Rsa;
        break;
    case MBEDTLS_PK_ECKEY:
    case MBEDTLS_PK_ECKEY_DH:
    case MBEDTLS_PK_ECDSA:
        certificate->keyAlgorithm_ = KeyAlgorithm::Ec;
        break;
    default:
        certificate->keyAlgorithm_ = KeyAlgorithm::Other;
        break;
    }

    // The parser keeps the whole SubjectPublicKeyInfo; it parsed it already,
    // so its outer SEQUENCE and its BIT STRING are well-formed.
    certificate->subjectPublicKeyInfo_ = bytesOf(crt.pk_raw.p, crt.pk_raw.len);
    unsigned char* position = crt.pk_raw.p;
    unsigned char* end = crt.pk_raw.p + crt.pk_raw.len;
    size_t length = 0;
    mbedtls_asn1_buf algorithm {};
    mbedtls_asn1_buf parameters {};
    if (mbedtls_asn1_get_tag(&position, end, &length, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) {
        setError(error, certificateError(CertificateStatus::DecodeError, "The certificate's public key is malformed."));
        return nullptr;
    }
    certificate->publicKeyBlock_ = bytesOf(position, length);
    end = position + length;
    if (mbedtls_asn1_get_alg(&position, end, &algorithm, &parameters) != 0
        || mbedtls_asn1_get_bitstring_null(&position, end, &length) != 0) {
        setError(error, certificateError(CertificateStatus::DecodeError, "The certificate's public key is malformed."));
        return nullptr;
    }
    certificate->subjectPublicKey_ = bytesOf(position, length);
    certificate->publicKeyHash_ = sha1(certificate->subjectPublicKey_);
    certificate->issuer_ = bytesOf(crt.issuer_raw.p, crt.issuer_raw.len);
    certificate->serialNumber_ = bytesOf(crt.serial.p, crt.serial.len);
    return certificate;
}

std::string X509Certificate::infoText(std::string_view linePrefix) const
{
    const std::string prefix(linePrefix);
    for (size_t size = kFirstInfoBufferSize; size <= kMaxInfoBufferSize; size *= 2) {
        std::string buffer(size, '\0');
        int written = mbedtls_x509_crt_info(buffer.data(), buffer.size(), prefix.c_str(), &parsed_->crt);
        if (written >= 0) {
            buffer.resize(static_cast<size_t>(written));
            return buffer;
        }
        if (written != MBEDTLS_ERR_X509_BUFFER_TOO_SMALL)
            break;
    }
    return {};
}

}
