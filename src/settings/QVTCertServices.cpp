#include "settings/QVTCertServices.h"

#include "platform/core/Base64.h"
#include "settings/QVTEncryptedUserDefaults.h"

namespace lorvane {

namespace {

constexpr std::string_view kTypeKey = "type";
constexpr std::string_view kNameKey = "name";
constexpr std::string_view kBase64Key = "certificateDataBase64";
constexpr std::string_view kWindowsBase64Key = "certificateDataWin";

// The program's settings: the settings store of the current mode.
std::optional<Value::Array> readSettingsArray(std::string_view key)
{
    return QVTEncryptedUserDefaults::standardUserDefaults().secureArrayForKey(key);
}

// The Base64 text of an entry's certificate: "certificateDataBase64", for
// TLS and CA entries "certificateDataWin" when that is missing.
const Value* base64Of(const Value& entry, int64_t type)
{
    if (const Value* text = entry.find(kBase64Key))
        return text;
    if (type == QVTCertServices::kTypeTLS || type == QVTCertServices::kTypeCA)
        return entry.find(kWindowsBase64Key);
    return nullptr;
}

}

// static
QVTCertServices& QVTCertServices::sharedInstance()
{
    static QVTCertServices instance(readSettingsArray);
    return instance;
}

QVTCertServices::QVTCertServices(ArraySettingReader reader)
    : reader_(std::move(reader))
{
}

QVTCertServices::CertificateList QVTCertServices::buildLocked(int64_t type, std::vector<std::string>* names)
{
    CertificateList certificates;
    std::optional<Value::Array> entries = reader_(kEmbeddedCertificatesKey);
    if (!entries)
        return certificates;
    for (const Value& entry : *entries) {
        const Value* entryType = entry.find(kTypeKey);
        if (!entryType || !entryType->isNumber() || entryType->integerValue() != type)
            continue;
        const Value* text = base64Of(entry, type);
        if (!text || !text->isString())
            continue;
        std::optional<Data> der = base64::decodeLenient(text->asString());
        if (!der)
            continue;
        auto certificate = X509Certificate::parse(*der, nullptr);
        if (!certificate)
            continue;
        certificates.push_back(std::move(certificate));
        if (names) {
            const Value* name = entry.find(kNameKey);
            names->push_back(name && name->isString() ? name->asString() : std::string());
        }
    }
    return certificates;
}

QVTCertServices::CertificateList QVTCertServices::caCerts()
{
    std::lock_guard guard(lock_);
    if (!embeddedCACerts_)
        embeddedCACerts_ = buildLocked(kTypeCA, nullptr);
    return *embeddedCACerts_;
}

QVTCertServices::CertificateList QVTCertServices::tlsCerts()
{
    std::lock_guard guard(lock_);
    if (!embeddedTLSCerts_)
        embeddedTLSCerts_ = buildLocked(kTypeTLS, nullptr);
    return *embeddedTLSCerts_;
}

QVTCertServices::CertificateList QVTCertServices::debugCerts()
{
    std::lock_guard guard(lock_);
    if (!embeddedDebugCerts_) {
        std::vector<std::string> names;
        embeddedDebugCerts_ = buildLocked(kTypeDebug, &names);
        embeddedDebugCertNames_ = std::move(names);
    }
    return *embeddedDebugCerts_;
}

std::optional<std::vector<std::string>> QVTCertServices::debugCertNames()
{
    std::lock_guard guard(lock_);
    return embeddedDebugCertNames_;
}

void QVTCertServices::flushCachedCertificates()
{
    std::lock_guard guard(lock_);
    embeddedCACerts_.reset();
    embeddedTLSCerts_.reset();
    embeddedDebugCerts_.reset();
    embeddedDebugCertNames_.reset();
}

}
