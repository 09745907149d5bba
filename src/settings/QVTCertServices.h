#pragma once

#include "platform/core/Value.h"
#include "platform/crypto/X509Certificate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The embedded certificates of the current settings: the entries of the
// setting "org_tarnwick_QVT_embeddedCertificates" turned into parsed
// certificates, one cached list per type, for the browser's trust decisions
// and public-key pinning. Identities (type 1) are not listed here: the
// settings-file reader imports them into the key store.
//
// An entry is a dictionary with "type" (0 TLS server certificate, 1 identity,
// 2 CA certificate, 3 debug certificate), "name" and "certificateDataBase64"
// (Base64 of the DER; decoded leniently, characters outside the alphabet are
// skipped). For types 0 and 2 "certificateDataWin" stands in when
// "certificateDataBase64" is missing. Entries without data, with data that
// does not decode or that is no certificate are skipped without a word.
//
// Each list is built from the settings on first use and kept until
// flushCachedCertificates(); a build that finds nothing leaves an empty list.
// The names of the debug certificates run parallel to debugCerts(): an entry
// without a "name" has the empty name.
//
// Each certificate carries its own public-key block
// (X509Certificate::publicKeyBlock), so pinning compares keys without any
// state shared between parses.
//
// Thread safety: any thread; the lists are guarded by the instance's lock,
// under which they are built (the settings reader must not call back).
class QVTCertServices {
public:
    using CertificateList = std::vector<std::shared_ptr<const X509Certificate>>;
    // Reads an array setting by its stored key, as the settings store's
    // secureArrayForKey does; nullopt when absent.
    using ArraySettingReader = std::function<std::optional<Value::Array>(std::string_view key)>;

    static constexpr std::string_view kEmbeddedCertificatesKey = "org_tarnwick_QVT_embeddedCertificates";
    static constexpr int64_t kTypeTLS = 0;
    static constexpr int64_t kTypeIdentity = 1;
    static constexpr int64_t kTypeCA = 2;
    static constexpr int64_t kTypeDebug = 3;

    // The program's instance, reading the settings store
    // (QVTEncryptedUserDefaults::standardUserDefaults(), in its current mode).
    static QVTCertServices& sharedInstance();

    // An instance reading its settings through `reader` (a test's own).
    explicit QVTCertServices(ArraySettingReader reader);

    // Copies of the cached lists, built first when absent.
    CertificateList caCerts();
    CertificateList tlsCerts();
    CertificateList debugCerts();
    // The names of the debug certificates, in their order; nullopt until
    // debugCerts() has built its list.
    std::optional<std::vector<std::string>> debugCertNames();

    // Drops every list, so that the next access reads the current settings.
    void flushCachedCertificates();

    QVTCertServices(const QVTCertServices&) = delete;
    QVTCertServices& operator=(const QVTCertServices&) = delete;

private:
    CertificateList buildLocked(int64_t type, std::vector<std::string>* names);

    const ArraySettingReader reader_;
    std::mutex lock_;
    std::optional<CertificateList> embeddedCACerts_;
    std::optional<CertificateList> embeddedTLSCerts_;
    std::optional<CertificateList> embeddedDebugCerts_;
    std::optional<std::vector<std::string>> embeddedDebugCertNames_;
};

}
