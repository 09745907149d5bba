#include "platform/crypto/Pkcs12.h"

#include "platform/crypto/CertificateStatus.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing_support::kIdentityPassphraseUtf8;
using testing_support::OpensslPeer;

// The independent check of a PKCS#12 file's MAC (see the script).
bool macVerifies(const OpensslPeer& peer, const std::string& file, const std::string& encoding = "bmp")
{
    peer.writeText("mac-passphrase.txt", kIdentityPassphraseUtf8);
    const std::string command = std::string("/usr/bin/python3 '") + LORVANE_FIXTURES_DIR + "/crypto/pkcs12-mac.py' '"
        + peer.path(file).string() + "' '" + peer.path("mac-passphrase.txt").string() + "' " + encoding + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

class Pkcs12Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer_.makeSelfSigned("identity", "/CN=Settings Identity/emailAddress=exams@example.org"))
            << peer_.lastFailure();
    }

    OpensslPeer peer_;
};

TEST_F(Pkcs12Test, IdentitiesExportedByOpensslInEveryProfileOpenWithThePassphrase)
{
    struct Case {
        const char* name;
        const char* options;
    } cases[] = {
        { "modern (PBES2, AES-256, SHA-256 MAC)", "" },
        { "legacy", "-legacy" },
        { "classic (RC2-40 certificate, 3DES key, SHA-1 MAC)",
            "-legacy -certpbe PBE-SHA1-RC2-40 -keypbe PBE-SHA1-3DES -macalg sha1" },
        { "3DES throughout", "-certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1" },
        { "certificate unencrypted", "-certpbe NONE" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer_.exportPkcs12("identity", c.options)) << peer_.lastFailure();
        // The MAC is keyed with the passphrase as UTF-16BE with surrogate pairs.
        EXPECT_TRUE(macVerifies(peer_, "identity.p12"));
        EXPECT_FALSE(macVerifies(peer_, "identity.p12", "widened"));

        Error error;
        auto contents = pkcs12::parse(peer_.read("identity.p12"), kIdentityPassphraseUtf8, &error);
        ASSERT_TRUE(contents) << error.summary();
        EXPECT_EQ(contents->certificate->der(), peer_.read("identity.der"));
        EXPECT_EQ(contents->privateKey->publicKeyHash(), contents->certificate->publicKeyHash());
        EXPECT_EQ(hexString(contents->certificate->publicKeyHash()), peer_.subjectKeyIdentifier("identity"));
    }
}

TEST_F(Pkcs12Test, OurExportIsTheClassicTripleDesProfileThatOpensslReads)
{
    ASSERT_TRUE(peer_.exportPkcs12("identity", "")) << peer_.lastFailure();
    Error error;
    auto contents = pkcs12::parse(peer_.read("identity.p12"), kIdentityPassphraseUtf8, &error);
    ASSERT_TRUE(contents) << error.summary();

    auto exported = pkcs12::create(
        *contents->certificate, *contents->privateKey, kIdentityPassphraseUtf8, "Settings Identity", &error);
    ASSERT_TRUE(exported) << error.summary();
    peer_.write("ours.p12", *exported);
    EXPECT_TRUE(macVerifies(peer_, "ours.p12"));

    // Without -legacy: 3DES and the SHA-1 MAC are in the default provider.
    std::string info;
    ASSERT_TRUE(peer_.run("pkcs12 -info -in ours.p12 -passin file:passphrase.txt -nodes -out ours.pem", &info))
        << peer_.lastFailure();
    EXPECT_NE(info.find("MAC: sha1, Iteration 2048"), std::string::npos) << info;
    EXPECT_NE(info.find("PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"), std::string::npos)
        << info;
    const std::string pem = peer_.readText("ours.pem");
    EXPECT_NE(pem.find("friendlyName: Settings Identity"), std::string::npos) << pem;
    EXPECT_NE(pem.find("localKeyID:"), std::string::npos) << pem;

    // openssl's certificate and key from our file are the ones we wrote.
    ASSERT_TRUE(peer_.run("x509 -in ours.pem -outform der -out ours.der"));
    EXPECT_EQ(peer_.read("ours.der"), peer_.read("identity.der"));
    ASSERT_TRUE(peer_.run("pkey -in ours.pem -pubout -outform der -out ours.pub.der"));
    EXPECT_EQ(peer_.read("ours.pub.der"), contents->certificate->subjectPublicKeyInfo());

    auto back = pkcs12::parse(*exported, kIdentityPassphraseUtf8, &error);
    ASSERT_TRUE(back) << error.summary();
    EXPECT_EQ(back->certificate->der(), contents->certificate->der());
    EXPECT_EQ(back->privateKey->pkcs8(), contents->privateKey->pkcs8());
}

TEST_F(Pkcs12Test, BadFilesFailWithTheirReason)
{
    ASSERT_TRUE(peer_.exportPkcs12("identity", "-legacy")) << peer_.lastFailure();
    const Data good = peer_.read("identity.p12");
    ASSERT_TRUE(peer_.run("pkcs12 -export -nokeys -in identity.pem -out certonly.p12 -passout file:passphrase.txt"))
        << peer_.lastFailure();
    ASSERT_TRUE(peer_.run("pkcs12 -export -nocerts -inkey identity.key -out keyonly.p12 -passout file:passphrase.txt"))
        << peer_.lastFailure();
    ASSERT_TRUE(peer_.makeSelfSigned("stranger", "/CN=Stranger")) << peer_.lastFailure();
    // A key with another identity's certificate: openssl refuses to pair
    // them itself, so the two go in as unrelated bags.
    ASSERT_TRUE(peer_.run("pkcs12 -export -nocerts -inkey stranger.key -certfile identity.pem -out mismatch.p12 "
                          "-passout file:passphrase.txt"))
        << peer_.lastFailure();

    struct Case {
        const char* name;
        Data bytes;
        std::string passphrase;
        CertificateStatus status;
    } cases[] = {
        { "wrong passphrase", good, "Mo", CertificateStatus::WrongPassphrase },
        { "empty", {}, kIdentityPassphraseUtf8, CertificateStatus::DecodeError },
        { "truncated", Data(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
            kIdentityPassphraseUtf8, CertificateStatus::DecodeError },
        { "a certificate", peer_.read("identity.der"), kIdentityPassphraseUtf8, CertificateStatus::DecodeError },
        { "no private key", peer_.read("certonly.p12"), kIdentityPassphraseUtf8, CertificateStatus::MissingPrivateKey },
        { "no certificate", peer_.read("keyonly.p12"), kIdentityPassphraseUtf8, CertificateStatus::MissingCertificate },
        { "another certificate's key", peer_.read("mismatch.p12"), kIdentityPassphraseUtf8,
            CertificateStatus::MissingCertificate },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(pkcs12::parse(c.bytes, c.passphrase, &error));
        EXPECT_EQ(error.domain, kCertificateErrorDomain);
        EXPECT_EQ(error.code, static_cast<int64_t>(c.status)) << error.summary();
    }
}

TEST_F(Pkcs12Test, AKeyIsOnlyExportedWithItsOwnCertificate)
{
    ASSERT_TRUE(peer_.exportPkcs12("identity", "")) << peer_.lastFailure();
    ASSERT_TRUE(peer_.makeSelfSigned("stranger", "/CN=Stranger")) << peer_.lastFailure();
    Error error;
    auto contents = pkcs12::parse(peer_.read("identity.p12"), kIdentityPassphraseUtf8, &error);
    ASSERT_TRUE(contents) << error.summary();
    auto stranger = X509Certificate::parse(peer_.read("stranger.der"), &error);
    ASSERT_TRUE(stranger);
    EXPECT_FALSE(pkcs12::create(*stranger, *contents->privateKey, kIdentityPassphraseUtf8, "", &error));
    EXPECT_EQ(error.code, static_cast<int64_t>(CertificateStatus::KeyMismatch));
}

}
}
