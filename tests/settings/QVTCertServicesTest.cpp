#include "settings/QVTCertServices.h"

#include "StoreTestSupport.h"
#include "platform/core/Base64.h"
#include "settings/QVTOSXKeychainManager.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lorvane {
namespace {

using testing_support::OpensslPeer;
using testing_support::SettingsTest;
using testing_support::StoreTest;

Value entry(int64_t type, std::optional<std::string> name, std::string_view key, std::string base64)
{
    Value::Dictionary fields { { "type", Value(type) }, { std::string(key), Value(std::move(base64)) } };
    if (name)
        fields.emplace("name", Value(*name));
    return Value(std::move(fields));
}

std::vector<Data> dersOf(const QVTCertServices::CertificateList& certificates)
{
    std::vector<Data> ders;
    for (const auto& certificate : certificates)
        ders.push_back(certificate->der());
    return ders;
}

// The settings as the tests change them; the services read them through their reader.
class QVTCertServicesTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        services_ = std::make_unique<QVTCertServices>([this](std::string_view key) -> std::optional<Value::Array> {
            ++reads_;
            auto found = settings_.find(key);
            if (found == settings_.end() || !found->second.isArray())
                return std::nullopt;
            return found->second.asArray();
        });
    }

    void setEmbeddedCertificates(Value::Array entries)
    {
        settings_[std::string(QVTCertServices::kEmbeddedCertificatesKey)] = Value(std::move(entries));
    }

    Data makeCertificate(
        const std::string& name, const std::string& subject, const std::vector<std::string>& extensions = {})
    {
        EXPECT_TRUE(peer_.makeSelfSigned(name, subject, extensions)) << peer_.lastFailure();
        return peer_.read(name + ".der");
    }

    OpensslPeer peer_;
    Value::Dictionary settings_;
    std::atomic<int> reads_ { 0 };
    std::unique_ptr<QVTCertServices> services_;
};

TEST_F(QVTCertServicesTest, CertificatesOfEveryTypeRoundTripFromTheKeyStoreThroughTheSettings)
{
    // Certificates of the key store, embedded as the preferences window does it:
    // {type, name, certificateDataBase64 = Base64 of the DER}.
    Keychain keychain((root_ / "store").string());
    QVTOSXKeychainManager manager(keychain);
    makeCertificate("server", "/CN=exam.example.org", { "extendedKeyUsage=serverAuth" });
    makeCertificate("root", "/CN=Exam Root");
    makeCertificate("debug", "/CN=pinned.example.org");
    for (const char* name : { "server", "root", "debug" })
        ASSERT_TRUE(manager.importCertificateFromData(peer_.read(std::string(name) + ".der"))) << name;
    ASSERT_TRUE(peer_.exportPkcs12("debug", "")) << peer_.lastFailure();

    Value::Array entries;
    for (const auto& [type, listed] : { std::pair { int64_t { 0 }, 0u }, std::pair { int64_t { 2 }, 2u } }) {
        for (const auto& certificate : manager.getCertificatesOfType(listed)) {
            auto der = manager.getDataForCertificate(*certificate.ref);
            ASSERT_TRUE(der);
            entries.push_back(entry(type, certificate.name, "certificateDataBase64", base64::encode(*der)));
        }
    }
    for (const auto& certificate : manager.getCertificatesOfType(3)) {
        if (certificate.name == "pinned.example.org") {
            auto der = manager.getDataForCertificate(*certificate.ref);
            ASSERT_TRUE(der);
            entries.push_back(entry(3, "pinned.example.org:8443", "certificateDataBase64", base64::encode(*der)));
        }
    }
    // An identity entry carries PKCS#12 data and is not listed here.
    entries.push_back(Value(Value::Dictionary {
        { "type", Value(1) }, { "name", Value("identity") }, { "certificateData", Value(peer_.read("debug.p12")) } }));
    setEmbeddedCertificates(entries);

    EXPECT_EQ(dersOf(services_->tlsCerts()), std::vector<Data> { peer_.read("server.der") });
    // Self-signed by openssl, every one is a CA certificate; listed by name.
    EXPECT_EQ(dersOf(services_->caCerts()),
        (std::vector<Data> { peer_.read("root.der"), peer_.read("server.der"), peer_.read("debug.der") }));
    EXPECT_EQ(dersOf(services_->debugCerts()), std::vector<Data> { peer_.read("debug.der") });
    EXPECT_EQ(services_->debugCertNames(), std::vector<std::string> { "pinned.example.org:8443" });
}

TEST_F(QVTCertServicesTest, EntriesAreReadLenientlyAndInvalidOnesSkipped)
{
    const Data der = makeCertificate("good", "/CN=Good");
    const Data other = makeCertificate("other", "/CN=Other");
    std::string wrapped = base64::encodeWrapped(der, 64, "  ");
    wrapped.insert(10, " \t*");
    const std::string text = base64::encode(der);

    setEmbeddedCertificates({
        entry(0, "wrapped", "certificateDataBase64", wrapped),
        entry(0, "windows", "certificateDataWin", base64::encode(other)),
        entry(2, "windows CA", "certificateDataWin", text),
        entry(3, "windows debug", "certificateDataWin", text),
        entry(0, "not a certificate", "certificateDataBase64", base64::encode(toData("plain text"))),
        entry(0, "nothing decodable", "certificateDataBase64", "!!!"),
        entry(0, "a lone sixth bit group", "certificateDataBase64", text.substr(0, 4 * 20 + 1)),
        entry(0, "truncated", "certificateDataBase64", base64::encode(Data(der.begin(), der.end() - 3))),
        Value(Value::Dictionary { { "type", Value(0) }, { "name", Value("no data") } }),
        Value(Value::Dictionary { { "type", Value("0") }, { "certificateDataBase64", Value(text) } }),
        Value(Value::Dictionary { { "certificateDataBase64", Value(text) } }),
        Value(Value::Dictionary { { "type", Value(0) }, { "certificateDataBase64", Value(der) } }),
        Value("not an entry"),
        entry(3, std::nullopt, "certificateDataBase64", text),
        entry(3, "second debug", "certificateDataBase64", base64::encode(other)),
    });
    EXPECT_EQ(dersOf(services_->tlsCerts()), (std::vector<Data> { der, other }));
    EXPECT_EQ(dersOf(services_->caCerts()), std::vector<Data> { der });
    EXPECT_EQ(dersOf(services_->debugCerts()), (std::vector<Data> { der, other }));
    // The names stay parallel to the certificates.
    EXPECT_EQ(services_->debugCertNames(), (std::vector<std::string> { "", "second debug" }));
}

TEST_F(QVTCertServicesTest, ListsAreKeptUntilFlushed)
{
    const Data first = makeCertificate("first", "/CN=First");
    const Data second = makeCertificate("second", "/CN=Second");
    EXPECT_TRUE(services_->tlsCerts().empty()) << "no setting gives empty lists";
    EXPECT_FALSE(services_->debugCertNames());
    EXPECT_TRUE(services_->debugCerts().empty());
    EXPECT_EQ(services_->debugCertNames(), std::vector<std::string> {});

    setEmbeddedCertificates({ entry(0, "first", "certificateDataBase64", base64::encode(first)),
        entry(3, "first", "certificateDataBase64", base64::encode(first)) });
    EXPECT_TRUE(services_->tlsCerts().empty()) << "the empty list was kept";
    const int reads = reads_;
    services_->flushCachedCertificates();
    EXPECT_FALSE(services_->debugCertNames());
    EXPECT_EQ(dersOf(services_->tlsCerts()), std::vector<Data> { first });
    EXPECT_EQ(dersOf(services_->tlsCerts()), std::vector<Data> { first });
    EXPECT_EQ(reads_, reads + 1);

    setEmbeddedCertificates({ entry(0, "second", "certificateDataBase64", base64::encode(second)) });
    EXPECT_EQ(dersOf(services_->tlsCerts()), std::vector<Data> { first });
    services_->flushCachedCertificates();
    EXPECT_EQ(dersOf(services_->tlsCerts()), std::vector<Data> { second });
    EXPECT_TRUE(services_->debugCerts().empty());
}

TEST_F(QVTCertServicesTest, EachCertificateKeepsItsOwnPublicKeyBlock)
{
    // The same key in a self-signed certificate and in one signed by a root:
    // pinning matches them by their public-key blocks.
    makeCertificate("root", "/CN=Root");
    makeCertificate("pinned", "/CN=pinned.example.org");
    ASSERT_TRUE(peer_.run("req -new -key pinned.key -subj /CN=server.example.org -out server.csr"));
    ASSERT_TRUE(peer_.run("x509 -req -in server.csr -CA root.pem -CAkey root.key -CAcreateserial -days 3 "
                          "-outform der -out server.der"));
    setEmbeddedCertificates({ entry(3, "pinned", "certificateDataBase64", base64::encode(peer_.read("pinned.der"))),
        entry(0, "server", "certificateDataBase64", base64::encode(peer_.read("server.der"))),
        entry(2, "root", "certificateDataBase64", base64::encode(peer_.read("root.der"))) });

    // Reading the lists on several threads at once: every certificate's block
    // stays its own, whatever is parsed meanwhile.
    std::vector<std::thread> threads;
    std::atomic<int> mismatches { 0 };
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                auto debug = services_->debugCerts();
                auto tls = services_->tlsCerts();
                auto ca = services_->caCerts();
                if (debug.size() != 1 || tls.size() != 1 || ca.size() != 1
                    || debug[0]->publicKeyBlock() != tls[0]->publicKeyBlock()
                    || ca[0]->publicKeyBlock() == tls[0]->publicKeyBlock())
                    ++mismatches;
                services_->flushCachedCertificates();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);

    auto debug = services_->debugCerts();
    ASSERT_EQ(debug.size(), 1u);
    // The whole SubjectPublicKeyInfo contents: algorithm and key, 2048-bit RSA.
    EXPECT_EQ(debug[0]->publicKeyBlock().size(), 290u);
    EXPECT_EQ(debug[0]->subjectPublicKeyInfo().size(), 294u);
}

// The program's instance reads the settings store, in either mode.
class QVTCertServicesStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        QVTCertServices::sharedInstance().flushCachedCertificates();
    }
    void TearDown() override
    {
        QVTCertServices::sharedInstance().flushCachedCertificates();
        StoreTest::TearDown();
    }

    OpensslPeer peer_;
};

TEST_F(QVTCertServicesStoreTest, TheSharedInstanceReadsTheEmbeddedCertificatesOfTheStore)
{
    ASSERT_TRUE(peer_.makeSelfSigned("server", "/CN=exam.example.org")) << peer_.lastFailure();
    ASSERT_TRUE(peer_.makeSelfSigned("root", "/CN=Exam Root")) << peer_.lastFailure();
    ASSERT_TRUE(peer_.makeSelfSigned("debug", "/CN=pinned.example.org")) << peer_.lastFailure();
    const Value::Array entries {
        entry(0, "server", "certificateDataBase64", base64::encode(peer_.read("server.der"))),
        entry(2, "root", "certificateDataWin", base64::encode(peer_.read("root.der"))),
        entry(3, "pinned.example.org", "certificateDataBase64", base64::encode(peer_.read("debug.der"))),
    };
    // The start-up set-up: the local key and the defaults (no embedded certificates).
    (void)store().setQVTDefaults();
    QVTCertServices& services = QVTCertServices::sharedInstance();
    EXPECT_EQ(&services, &QVTCertServices::sharedInstance());
    EXPECT_TRUE(services.tlsCerts().empty());

    struct Case {
        const char* name;
        bool privateMode;
    } cases[] = { { "client settings (encrypted on disk)", false }, { "exam settings (in memory)", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().setUserDefaultsPrivate(c.privateMode);
        store().setSecureObject(Value(entries), QVTCertServices::kEmbeddedCertificatesKey);
        services.flushCachedCertificates();
        EXPECT_EQ(dersOf(services.tlsCerts()), std::vector<Data> { peer_.read("server.der") });
        EXPECT_EQ(dersOf(services.caCerts()), std::vector<Data> { peer_.read("root.der") });
        EXPECT_EQ(dersOf(services.debugCerts()), std::vector<Data> { peer_.read("debug.der") });
        EXPECT_EQ(services.debugCertNames(), std::vector<std::string> { "pinned.example.org" });

        store().setSecureObject(std::nullopt, QVTCertServices::kEmbeddedCertificatesKey);
        EXPECT_EQ(services.tlsCerts().size(), 1u) << "kept until flushed";
        services.flushCachedCertificates();
        EXPECT_TRUE(services.tlsCerts().empty());
    }
}

}
}
