#include "settings/QVTOSXKeychainManager.h"

#include "SettingsTestSupport.h"
#include "platform/core/Base64.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Random.h"
#include "platform/crypto/X509Certificate.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "settings/QVTKeychainManager.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace lorvane {
namespace {

using namespace keychain;
using testing_support::OpensslPeer;
using testing_support::SettingsTest;

std::string upperHexSha1(const Data& bytes)
{
    std::string hex = hexString(sha1(bytes));
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return hex;
}

constexpr const char* kClassic = "-legacy -certpbe PBE-SHA1-RC2-40 -keypbe PBE-SHA1-3DES -macalg sha1";

class QVTOSXKeychainManagerTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        keychain_ = std::make_unique<Keychain>((root_ / "store").string());
        manager_ = std::make_shared<QVTOSXKeychainManager>(*keychain_);
    }

    // A self-signed RSA identity exported by openssl as "<name>.p12".
    Data identity(const std::string& name, const std::string& subject, const std::vector<std::string>& extensions = {},
        const std::string& profile = "", const std::string& keySpec = "rsa:2048")
    {
        EXPECT_TRUE(peer_.makeSelfSigned(name, subject, extensions, keySpec)) << peer_.lastFailure();
        EXPECT_TRUE(peer_.exportPkcs12(name, profile)) << peer_.lastFailure();
        return peer_.read(name + ".p12");
    }

    std::string storeBytes() const
    {
        std::ifstream file(keychain_->path(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> identityNames()
    {
        std::vector<std::string> names;
        (void)manager_->getIdentitiesAndNames(&names);
        return names;
    }

    OpensslPeer peer_;
    std::unique_ptr<Keychain> keychain_;
    std::shared_ptr<QVTOSXKeychainManager> manager_;
};

TEST_F(QVTOSXKeychainManagerTest, IdentitiesOfEveryProfileImportListByTheirHashAndExportForOpenssl)
{
    struct Case {
        const char* name;
        const char* profile;
    } cases[] = {
        { "modern", "" },
        { "legacy", "-legacy" },
        { "classic", kClassic },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name);
        ASSERT_TRUE(manager_->importIdentityFromData(identity(file, "/CN=Identity " + file, {}, c.profile)));
    }

    std::vector<std::string> names;
    auto identities = manager_->getIdentitiesAndNames(&names);
    ASSERT_EQ(identities.size(), 3u);
    EXPECT_EQ(names, (std::vector<std::string> { "Identity modern", "Identity legacy", "Identity classic" }));
    for (size_t i = 0; i < identities.size(); ++i) {
        const std::string file = cases[i].name;
        SCOPED_TRACE(file);
        // The hash is the key identifier openssl shows for its certificate.
        auto hash = manager_->getPublicKeyHashFromIdentity(*identities[i]);
        ASSERT_TRUE(hash);
        EXPECT_EQ(hexString(*hash), peer_.subjectKeyIdentifier(file));
        auto certificate = manager_->copyCertificateFromIdentity(*identities[i]);
        ASSERT_TRUE(certificate);
        EXPECT_EQ(manager_->getPublicKeyHashFromCertificate(*certificate), hash);
        EXPECT_EQ(manager_->getDataForCertificate(*certificate), peer_.read(file + ".der"));

        // The export opens in openssl without the legacy provider.
        auto exported = manager_->getDataForIdentity(*identities[i]);
        ASSERT_TRUE(exported);
        peer_.write("export.p12", *exported);
        std::string info;
        ASSERT_TRUE(peer_.run("pkcs12 -info -in export.p12 -passin file:passphrase.txt -nodes -out export.pem", &info))
            << peer_.lastFailure();
        EXPECT_NE(info.find("MAC: sha1"), std::string::npos) << info;
        ASSERT_TRUE(peer_.run("x509 -in export.pem -outform der -out export.der"));
        EXPECT_EQ(peer_.read("export.der"), peer_.read(file + ".der"));
        ASSERT_TRUE(peer_.run("pkey -in export.pem -out export.key"));
        ASSERT_TRUE(peer_.run("pkey -in " + file + ".key -out original.key"));
        EXPECT_EQ(peer_.readText("export.key"), peer_.readText("original.key"));
    }
}

TEST_F(QVTOSXKeychainManagerTest, AnExportedIdentityImportsIntoAnotherStore)
{
    ASSERT_TRUE(manager_->importIdentityFromData(identity("travel", "/CN=Travelling", {}, kClassic)));
    auto identities = manager_->getIdentitiesAndNames(nullptr);
    ASSERT_EQ(identities.size(), 1u);
    auto exported = manager_->getDataForIdentity(*identities[0]);
    ASSERT_TRUE(exported);

    Keychain other((root_ / "other").string());
    QVTOSXKeychainManager elsewhere(other);
    ASSERT_TRUE(elsewhere.importIdentityFromData(*exported));
    std::vector<std::string> names;
    auto imported = elsewhere.getIdentitiesAndNames(&names);
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(names, std::vector<std::string> { "Travelling" });
    EXPECT_EQ(
        elsewhere.getPublicKeyHashFromIdentity(*imported[0]), manager_->getPublicKeyHashFromIdentity(*identities[0]));
}

TEST_F(QVTOSXKeychainManagerTest, IdentityNamesAndWhichIdentitiesAreListed)
{
    ASSERT_TRUE(manager_->importIdentityFromData(identity("first", "/CN=Examiner/emailAddress=exams@example.org")));
    ASSERT_TRUE(manager_->importIdentityFromData(identity("second", "/CN=Examiner/emailAddress=exams@example.org")));
    ASSERT_TRUE(manager_->importIdentityFromData(identity("plain", "/CN=Plain")));
    ASSERT_TRUE(manager_->importIdentityFromData(identity("nameless", "/O=Tarnwick")));
    ASSERT_TRUE(manager_->importIdentityFromData(
        identity("encipher", "/CN=Encipher", { "keyUsage=critical,keyEncipherment" })));
    // A key that may only sign is kept but not offered for settings files.
    ASSERT_TRUE(
        manager_->importIdentityFromData(identity("signer", "/CN=Signer", { "keyUsage=critical,digitalSignature" })));
    const size_t before = logged().size();

    std::vector<std::string> names = identityNames();
    EXPECT_EQ(names,
        (std::vector<std::string> { "Examiner exams@example.org",
            "Examiner exams@example.org " + peer_.subjectKeyIdentifier("second"), "Plain", "", "Encipher" }));
    // Leaving out the signing-only identity is silent.
    EXPECT_EQ(countLogged("Signer"), 0u);
    EXPECT_EQ(countLogged("Error in"), 0u) << allLogged();
    EXPECT_GT(logged().size(), before) << "the names are logged at verbose level";
}

TEST_F(QVTOSXKeychainManagerTest, BadIdentitiesAreRefusedWithAClearErrorAndChangeNothing)
{
    ASSERT_TRUE(manager_->importIdentityFromData(identity("kept", "/CN=Kept")));
    const std::string stored = storeBytes();

    ASSERT_TRUE(peer_.makeSelfSigned("other", "/CN=Other")) << peer_.lastFailure();
    peer_.writeText("wrong.txt", "not the passphrase");
    ASSERT_TRUE(peer_.run("pkcs12 -export -in other.pem -inkey other.key -out wrong.p12 -passout file:wrong.txt"));
    ASSERT_TRUE(peer_.run("pkcs12 -export -nokeys -in other.pem -out certonly.p12 -passout file:passphrase.txt"));
    const Data ec = identity("ec", "/CN=Elliptic", {}, "", "ec -pkeyopt ec_paramgen_curve:prime256v1");
    ASSERT_TRUE(peer_.exportPkcs12("other", "")) << peer_.lastFailure();
    const Data other = peer_.read("other.p12");

    struct Case {
        const char* name;
        Data data;
        const char* reason;
    } cases[] = {
        { "wrong passphrase", peer_.read("wrong.p12"), "does not open with the passphrase" },
        { "truncated", Data(other.begin(), other.begin() + static_cast<std::ptrdiff_t>(other.size() / 2)),
            "no PKCS#12 file" },
        { "private key missing", peer_.read("certonly.p12"), "holds no private key" },
        { "key that is not RSA", ec, "not an RSA key" },
        { "no PKCS#12 at all", toData("hello"), "no PKCS#12 file" },
        { "the kept identity again", [&] { return peer_.read("kept.p12"); }(), "already exists" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = countLogged(c.reason);
        EXPECT_FALSE(manager_->importIdentityFromData(c.data));
        EXPECT_EQ(countLogged(c.reason), before + 1) << allLogged();
        EXPECT_EQ(storeBytes(), stored);
    }
    EXPECT_EQ(countLogged("SecItemImport failed (oserr="), std::size(cases));
    EXPECT_EQ(identityNames(), std::vector<std::string> { "Kept" });
}

TEST_F(QVTOSXKeychainManagerTest, ACertificateAlreadyStoredGainsItsKey)
{
    identity("pair", "/CN=Pair");
    ASSERT_TRUE(manager_->importCertificateFromData(peer_.read("pair.der")));
    EXPECT_TRUE(identityNames().empty());
    ASSERT_TRUE(manager_->importIdentityFromData(peer_.read("pair.p12")));
    EXPECT_EQ(identityNames(), std::vector<std::string> { "Pair" });
}

TEST_F(QVTOSXKeychainManagerTest, CertificatesImportOnceAndBadOnesChangeNothing)
{
    ASSERT_TRUE(peer_.makeSelfSigned("server", "/CN=Server", { "extendedKeyUsage=serverAuth" })) << peer_.lastFailure();
    const Data der = peer_.read("server.der");
    ASSERT_TRUE(manager_->importCertificateFromData(der));
    const std::string stored = storeBytes();

    EXPECT_FALSE(manager_->importCertificateFromData(der));
    EXPECT_EQ(countLogged("-[QVTOSXKeychainManager importCertificateFromData:]: SecItemImport of embedded certificate "
                          "failed, because it is already in the keychain."),
        1u);
    EXPECT_FALSE(manager_->importCertificateFromData(Data(der.begin(), der.end() - 1)));
    EXPECT_EQ(countLogged("SecItemImport of embedded certificate failed org.tarnwick.Lorvane.Certificate 1: The data "
                          "is no X.509 certificate."),
        1u)
        << allLogged();
    EXPECT_EQ(storeBytes(), stored);

    // PKCS#12 under the fixed passphrase brings its identity.
    ASSERT_TRUE(manager_->importCertificateFromData(identity("bundled", "/CN=Bundled")));
    EXPECT_EQ(identityNames(), std::vector<std::string> { "Bundled" });
}

TEST_F(QVTOSXKeychainManagerTest, ServerCertificatesAreThoseForServerAuthentication)
{
    ASSERT_TRUE(peer_.makeSelfSigned("root", "/CN=Root")) << peer_.lastFailure();
    struct Made {
        const char* name;
        const char* subject;
        const char* extensions;
    } made[] = {
        { "server", "/CN=exam.example.org", "extendedKeyUsage=serverAuth\n" },
        { "client", "/CN=client.example.org", "extendedKeyUsage=clientAuth\n" },
        { "plain", "/CN=plain.example.org", "" },
        { "again", "/CN=exam.example.org", "extendedKeyUsage=serverAuth,clientAuth\n" },
        { "mailed", "/emailAddress=ops@example.org", "extendedKeyUsage=serverAuth\n" },
        { "anonymous", "/O=Tarnwick", "extendedKeyUsage=serverAuth\n" },
    };
    for (const auto& m : made) {
        ASSERT_TRUE(peer_.makeSigned(m.name, m.subject, "root", m.extensions)) << peer_.lastFailure();
        ASSERT_TRUE(manager_->importCertificateFromData(peer_.read(std::string(m.name) + ".der")));
    }
    std::vector<std::string> names;
    auto certificates = manager_->getCertificatesAndNames(&names);
    ASSERT_EQ(certificates.size(), 4u);
    EXPECT_EQ(names,
        (std::vector<std::string> { "exam.example.org", "exam.example.org " + peer_.subjectKeyIdentifier("again"),
            "ops@example.org", " " + peer_.subjectKeyIdentifier("anonymous") }));
    EXPECT_EQ(manager_->getDataForCertificate(*certificates[0]), peer_.read("server.der"));
    EXPECT_EQ(countLogged("Common name: plain.example.org. No extended key usage server authentification has been "
                          "found."),
        1u);
    EXPECT_EQ(countLogged("client.example.org"), 0u);
}

TEST_F(QVTOSXKeychainManagerTest, CertificatesByTypeWithTheirDetails)
{
    ASSERT_TRUE(peer_.makeSelfSigned("root", "/CN=Exam Root", {}, "rsa:2048", 3650)) << peer_.lastFailure();
    ASSERT_TRUE(peer_.makeSelfSigned("old-root", "/CN=Old Root", {}, "rsa:2048", 1)) << peer_.lastFailure();
    ASSERT_TRUE(peer_.makeSigned("server", "/CN=exam.example.org", "root", "extendedKeyUsage=serverAuth\n"))
        << peer_.lastFailure();
    ASSERT_TRUE(peer_.makeSigned("server2", "/CN=EXAM.example.org", "root", "extendedKeyUsage=serverAuth\n"))
        << peer_.lastFailure();
    ASSERT_TRUE(peer_.makeSigned("no-eku", "/CN=alpha.example.org", "root", "")) << peer_.lastFailure();
    ASSERT_TRUE(peer_.makeSigned("nameless", "/O=Tarnwick", "root", "extendedKeyUsage=serverAuth\n"))
        << peer_.lastFailure();
    for (const char* name : { "root", "old-root", "server", "server2", "no-eku", "nameless" })
        ASSERT_TRUE(manager_->importCertificateFromData(peer_.read(std::string(name) + ".der"))) << name;

    auto parse
        = [&](const char* name) { return X509Certificate::parse(peer_.read(std::string(name) + ".der"), nullptr); };
    auto oldRoot = parse("old-root");
    ASSERT_TRUE(oldRoot);
    // Two days after the certificates were made: the old root has expired.
    ScopedVirtualRuntime runtime(Date { oldRoot->notBefore().secondsSince1970 + 2 * 86400 });
    const std::string namelessDigest = upperHexSha1(peer_.read("nameless.der"));
    const std::string server2Digest = upperHexSha1(peer_.read("server2.der"));

    auto namesOf = [](const std::vector<KeychainCertificateEntry>& entries) {
        std::vector<std::string> names;
        for (const auto& entry : entries)
            names.push_back(entry.name);
        return names;
    };
    auto servers = manager_->getCertificatesOfType(0);
    EXPECT_EQ(namesOf(servers),
        (std::vector<std::string> {
            "(" + namelessDigest + ")", "exam.example.org", "EXAM.example.org (" + server2Digest + ")" }));
    for (const auto& entry : servers) {
        EXPECT_TRUE(entry.ref);
        EXPECT_FALSE(entry.info);
        EXPECT_FALSE(entry.validFrom);
    }
    EXPECT_EQ(namesOf(manager_->getCertificatesOfType(2)), std::vector<std::string> { "Exam Root" });
    EXPECT_TRUE(manager_->getCertificatesOfType(1).empty());
    EXPECT_TRUE(manager_->getCertificatesOfType(4).empty());

    auto all = manager_->getCertificatesOfType(3);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(namesOf(all),
        (std::vector<std::string> { "(" + namelessDigest + ")", "alpha.example.org", "Exam Root", "EXAM.example.org",
            "exam.example.org", "Old Root" }));
    for (const auto& entry : all) {
        SCOPED_TRACE(entry.name);
        ASSERT_TRUE(entry.validFrom && entry.validTo && entry.isExpired && entry.info);
        EXPECT_EQ(*entry.isExpired, entry.name == "Old Root");
        EXPECT_EQ(entry.info->rfind("   cert. version     : ", 0), 0u) << *entry.info;
        auto der = manager_->getDataForCertificate(*entry.ref);
        ASSERT_TRUE(der);
        auto certificate = X509Certificate::parse(*der, nullptr);
        ASSERT_TRUE(certificate);
        EXPECT_EQ(entry.validFrom->secondsSince1970, certificate->notBefore().secondsSince1970);
        EXPECT_EQ(entry.validTo->secondsSince1970, certificate->notAfter().secondsSince1970);
    }

    // The list of certificates is read once per instance.
    ASSERT_TRUE(peer_.makeSigned("late", "/CN=late.example.org", "root", "extendedKeyUsage=serverAuth\n"));
    ASSERT_TRUE(manager_->importCertificateFromData(peer_.read("late.der")));
    EXPECT_EQ(manager_->getCertificatesOfType(0).size(), 3u);
    EXPECT_EQ(QVTOSXKeychainManager(*keychain_).getCertificatesOfType(0).size(), 4u);
}

TEST_F(QVTOSXKeychainManagerTest, SettingsEncryptedForAnIdentityOpenWithTheKeyFoundByItsHash)
{
    ASSERT_TRUE(manager_->importIdentityFromData(identity("reader", "/CN=Reader")));
    auto identities = manager_->getIdentitiesAndNames(nullptr);
    ASSERT_EQ(identities.size(), 1u);

    // What the settings-file writer does: the certificate, its hash, RSA.
    auto certificate = manager_->copyCertificateFromIdentity(*identities[0]);
    ASSERT_TRUE(certificate);
    auto hash = manager_->getPublicKeyHashFromCertificate(*certificate);
    ASSERT_TRUE(hash);
    const Data settings = randomData(3000);
    auto encrypted = manager_->encryptData(settings, *certificate);
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->size(), 13u * 256);

    // What the reader does: the key by the hash, RSA.
    auto key = manager_->getPrivateKeyFromPublicKeyHash(*hash);
    ASSERT_TRUE(key);
    std::weak_ptr<KeychainKey> watched = key;
    auto decrypted = manager_->decryptData(*encrypted, std::move(key));
    ASSERT_TRUE(decrypted);
    EXPECT_EQ(Data(decrypted->begin(), decrypted->end()), settings);
    EXPECT_TRUE(watched.expired()) << "decrypting consumes the caller's key reference";

    // The last block opens with openssl too.
    peer_.write("block", Data(encrypted->end() - 256, encrypted->end()));
    ASSERT_TRUE(peer_.run("pkeyutl -decrypt -inkey reader.key -in block -out plain")) << peer_.lastFailure();
    EXPECT_EQ(peer_.read("plain"), Data(settings.begin() + 12 * 245, settings.end()));

    // Through the facade, as the reader and the writer call it.
    QVTKeychainManager facade(manager_, *keychain_);
    auto viaFacade = facade.encryptData(toData("pswd"), *certificate);
    ASSERT_TRUE(viaFacade);
    auto opened = facade.decryptData(*viaFacade, facade.getPrivateKeyFromPublicKeyHash(*hash));
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "pswd");
}

TEST_F(QVTOSXKeychainManagerTest, LookUpsByHashFindOnlyWholeIdentities)
{
    ASSERT_TRUE(manager_->importIdentityFromData(identity("whole", "/CN=Whole")));
    ASSERT_TRUE(peer_.makeSelfSigned("half", "/CN=Half")) << peer_.lastFailure();
    ASSERT_TRUE(manager_->importCertificateFromData(peer_.read("half.der")));
    Data whole;
    Data half;
    ASSERT_TRUE(parseHex(peer_.subjectKeyIdentifier("whole"), whole));
    ASSERT_TRUE(parseHex(peer_.subjectKeyIdentifier("half"), half));

    auto identity = manager_->getIdentityRefFromPublicKeyHash(whole);
    ASSERT_TRUE(identity);
    EXPECT_EQ(manager_->getPublicKeyHashFromIdentity(*identity), whole);
    EXPECT_TRUE(manager_->copyPrivateKeyRefFromIdentityRef(*identity));
    EXPECT_FALSE(manager_->getIdentityRefFromPublicKeyHash(Data(whole.begin(), whole.end() - 1)));

    struct Case {
        const char* name;
        Data hash;
        size_t certificateMessages;
    } cases[] = {
        { "a certificate without its key", half, 1 },
        { "an unknown hash", Data(20, 0xAB), 0 },
        { "a hash of the wrong length", Data(19, 0), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t hashMessages = countLogged("No associated private key found for public key hash.");
        const size_t certificateMessages = countLogged("No associated private key found for certificate.");
        EXPECT_FALSE(manager_->getIdentityRefFromPublicKeyHash(c.hash));
        EXPECT_FALSE(manager_->getPrivateKeyFromPublicKeyHash(c.hash));
        EXPECT_EQ(countLogged("No associated private key found for public key hash."), hashMessages + 1);
        EXPECT_EQ(countLogged("No associated private key found for certificate."),
            certificateMessages + 2 * c.certificateMessages);
    }
}

TEST_F(QVTOSXKeychainManagerTest, RemovingAnIdentityTakesCertificateKeyAndKeyItem)
{
    ASSERT_TRUE(manager_->importIdentityFromData(identity("leaving", "/CN=Leaving")));
    ASSERT_TRUE(manager_->importIdentityFromData(identity("staying", "/CN=Staying")));
    QVTKeychainManager facade(manager_, *keychain_);
    auto identities = facade.getIdentitiesAndNames(nullptr);
    ASSERT_EQ(identities.size(), 2u);
    auto hash = facade.getPublicKeyHashFromIdentity(*identities[0]);
    ASSERT_TRUE(hash);
    ASSERT_TRUE(facade.storeKeyWithID(base64::encode(*hash), toData("per-identity key")));
    ASSERT_TRUE(facade.retrieveKeyForIdentity(*identities[0]));

    ASSERT_TRUE(facade.removeIdentityFromKeychain(*identities[0]));
    EXPECT_EQ(identityNames(), std::vector<std::string> { "Staying" });
    EXPECT_FALSE(facade.retrieveKeyWithID(base64::encode(*hash)));
    EXPECT_EQ(keychain_->copyFirstMatching(
                  { std::string(kClassPrivateKey), { { std::string(kAttributeApplicationLabel), Value(*hash) } } },
                  nullptr, nullptr),
        KeychainStatus::ItemNotFound);
    EXPECT_EQ(manager_->getCertificatesOfType(3).size(), 1u);

    // The handle outlives its identity: what needs the key now fails clearly.
    EXPECT_FALSE(manager_->getDataForIdentity(*identities[0]));
    EXPECT_EQ(countLogged("Error in -[QVTOSXKeychainManager getDataForIdentity:]: SecItemExport returned "
                          "NSOSStatusErrorDomain -25300"),
        1u)
        << allLogged();
    EXPECT_FALSE(facade.removeIdentityFromKeychain(*identities[0]));
    EXPECT_EQ(countLogged("Removing identity from Keychain failed with OSStatus error code -25300!"), 1u);
}

TEST_F(QVTOSXKeychainManagerTest, CertificatesWithoutAnRsaKeyCannotEncrypt)
{
    ASSERT_TRUE(peer_.makeSelfSigned(
        "ec", "/CN=Elliptic", { "extendedKeyUsage=serverAuth" }, "ec -pkeyopt ec_paramgen_curve:prime256v1"))
        << peer_.lastFailure();
    // A TLS certificate may carry any key.
    ASSERT_TRUE(manager_->importCertificateFromData(peer_.read("ec.der")));
    auto certificates = manager_->getCertificatesAndNames(nullptr);
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_TRUE(manager_->copyPublicKeyFromCertificate(*certificates[0]));
    EXPECT_FALSE(manager_->encryptData(toData("settings"), *certificates[0]));
    EXPECT_EQ(countLogged("The certificate's key is not an RSA key."), 1u) << allLogged();
}

TEST_F(QVTOSXKeychainManagerTest, TheDefaultFacadeWorksOnTheUsersKeyStore)
{
    QVTKeychainManager facade;
    ASSERT_TRUE(facade.delegate());
    ASSERT_TRUE(facade.importIdentityFromData(identity("user", "/CN=User", {}, kClassic)));
    std::vector<std::string> names;
    EXPECT_EQ(QVTKeychainManager().getIdentitiesAndNames(&names).size(), 1u);
    EXPECT_EQ(names, std::vector<std::string> { "User" });
    EXPECT_TRUE(std::filesystem::exists(root_ / "data/lorvane/keychain/items.plist"));
}

}
}
