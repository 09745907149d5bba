#include "platform/crypto/X509Certificate.h"

#include "platform/crypto/CertificateStatus.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace lorvane {
namespace {

using testing_support::OpensslPeer;

std::shared_ptr<const X509Certificate> parsed(const OpensslPeer& peer, const std::string& name)
{
    Error error;
    auto certificate = X509Certificate::parse(peer.read(name + ".der"), &error);
    EXPECT_TRUE(certificate) << name << ": " << error.summary();
    return certificate;
}

// "notBefore=Dec 12 05:58:58 2026 GMT" => seconds since 1970.
std::optional<double> openSslDate(const std::string& output, const std::string& field)
{
    auto start = output.find(field + "=");
    if (start == std::string::npos)
        return std::nullopt;
    std::tm parts {};
    if (!::strptime(output.c_str() + start + field.size() + 1, "%b %d %H:%M:%S %Y", &parts))
        return std::nullopt;
    return static_cast<double>(::timegm(&parts));
}

class X509CertificateTest : public ::testing::Test {
protected:
    OpensslPeer peer_;
};

TEST_F(X509CertificateTest, NamesExtensionsAndKeysOfCertificatesMadeByOpenssl)
{
    ASSERT_TRUE(peer_.makeSelfSigned("ca", "/CN=Exam Root/O=Tarnwick")) << peer_.lastFailure();
    struct Case {
        const char* name;
        const char* subject;
        const char* extensions;
        const char* keySpec;
        std::optional<std::string> commonName;
        std::vector<std::string> emails;
        bool hasExtendedKeyUsage;
        bool serverAuthentication;
        bool isCA;
        std::optional<uint32_t> keyUsage;
        X509Certificate::KeyAlgorithm algorithm;
    } cases[] = {
        { "server", "/CN=Exam Server/emailAddress=admin@example.org",
            "subjectAltName=email:ops@example.org,DNS:exam.example.org\n"
            "extendedKeyUsage=serverAuth,clientAuth\nkeyUsage=digitalSignature,keyEncipherment\n",
            "rsa:2048", "Exam Server", { "admin@example.org", "ops@example.org" }, true, true, false,
            X509Certificate::kKeyUsageDigitalSignature | X509Certificate::kKeyUsageKeyEncipherment,
            X509Certificate::KeyAlgorithm::Rsa },
        { "client only", "/CN=Candidate", "extendedKeyUsage=clientAuth\n", "rsa:2048", "Candidate", {}, true, false,
            false, std::nullopt, X509Certificate::KeyAlgorithm::Rsa },
        { "no extensions, no common name", "/O=Tarnwick/emailAddress=only@example.org", "", "rsa:2048", std::nullopt,
            { "only@example.org" }, false, false, false, std::nullopt, X509Certificate::KeyAlgorithm::Rsa },
        { "intermediate CA", "/CN=Exam Issuing CA", "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n",
            "rsa:2048", "Exam Issuing CA", {}, false, false, true, X509Certificate::kKeyUsageKeyCertSign,
            X509Certificate::KeyAlgorithm::Rsa },
        { "UTF-8 names and the last common name",
            "/CN=First/CN=Pr\xC3\xBC"
            "fung \xF0\x9D\x84\x9E",
            "", "rsa:2048",
            "Pr\xC3\xBC"
            "fung \xF0\x9D\x84\x9E",
            {}, false, false, false, std::nullopt, X509Certificate::KeyAlgorithm::Rsa },
        { "EC key", "/CN=Elliptic", "extendedKeyUsage=serverAuth\n", "ec -pkeyopt ec_paramgen_curve:prime256v1",
            "Elliptic", {}, true, true, false, std::nullopt, X509Certificate::KeyAlgorithm::Ec },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "cert" + std::to_string(index++);
        ASSERT_TRUE(peer_.makeSigned(name, c.subject, "ca", c.extensions, c.keySpec)) << peer_.lastFailure();
        auto certificate = parsed(peer_, name);
        ASSERT_TRUE(certificate);
        EXPECT_EQ(certificate->der(), peer_.read(name + ".der"));
        EXPECT_EQ(certificate->commonName(), c.commonName);
        EXPECT_EQ(certificate->emailAddresses(), c.emails);
        EXPECT_EQ(certificate->hasExtendedKeyUsage(), c.hasExtendedKeyUsage);
        EXPECT_EQ(certificate->allowsServerAuthentication(), c.serverAuthentication);
        EXPECT_EQ(certificate->isCertificateAuthority(), c.isCA);
        EXPECT_EQ(certificate->keyUsage(), c.keyUsage);
        EXPECT_EQ(certificate->keyAlgorithm(), c.algorithm);

        // The SubjectPublicKeyInfo is the public key openssl writes; the block
        // is its contents after the outer tag and length.
        ASSERT_TRUE(peer_.run("x509 -in " + name + ".pem -noout -pubkey -out " + name + ".pub"));
        ASSERT_TRUE(peer_.run("pkey -pubin -in " + name + ".pub -outform der -out " + name + ".pub.der"));
        Data info = peer_.read(name + ".pub.der");
        EXPECT_EQ(certificate->subjectPublicKeyInfo(), info);
        ASSERT_GT(info.size(), 4u);
        size_t header = (info[1] & 0x80) ? 2 + (info[1] & 0x7F) : 2;
        EXPECT_EQ(certificate->publicKeyBlock(), Data(info.begin() + static_cast<std::ptrdiff_t>(header), info.end()));
        EXPECT_EQ(certificate->publicKeyHash().size(), 20u);

        std::string dates;
        ASSERT_TRUE(peer_.run("x509 -in " + name + ".pem -noout -dates", &dates));
        EXPECT_EQ(certificate->notBefore().secondsSince1970, openSslDate(dates, "notBefore"));
        EXPECT_EQ(certificate->notAfter().secondsSince1970, openSslDate(dates, "notAfter"));
    }
}

TEST_F(X509CertificateTest, ThePublicKeyHashIsTheKeyIdentifierOpensslComputes)
{
    // openssl's subjectKeyIdentifier is SHA-1 of the subjectPublicKey bytes
    // (RFC 5280, method 1): for RSA the DER RSAPublicKey.
    for (const char* keySpec : { "rsa:1024", "rsa:2048", "rsa:3072" }) {
        SCOPED_TRACE(keySpec);
        ASSERT_TRUE(peer_.makeSelfSigned("key", "/CN=Hash", {}, keySpec)) << peer_.lastFailure();
        auto certificate = parsed(peer_, "key");
        ASSERT_TRUE(certificate);
        const std::string identifier = peer_.subjectKeyIdentifier("key");
        ASSERT_EQ(identifier.size(), 40u);
        EXPECT_EQ(hexString(certificate->publicKeyHash()), identifier);
        // The RSAPublicKey is a SEQUENCE of modulus and exponent.
        ASSERT_FALSE(certificate->subjectPublicKey().empty());
        EXPECT_EQ(certificate->subjectPublicKey()[0], 0x30);
    }
}

TEST_F(X509CertificateTest, TheInformationTextIsCompleteHoweverLong)
{
    std::string names = "subjectAltName=DNS:first.example.org";
    for (int i = 0; i < 150; ++i)
        names += ",DNS:host-" + std::to_string(i) + ".exam.example.org";
    ASSERT_TRUE(peer_.makeSelfSigned("long", "/CN=Many Names", { names, "extendedKeyUsage=serverAuth" }))
        << peer_.lastFailure();
    auto certificate = parsed(peer_, "long");
    ASSERT_TRUE(certificate);
    const std::string info = certificate->infoText("   ");
    EXPECT_GT(info.size(), 2047u);
    EXPECT_NE(info.find("   subject name      : CN=Many Names"), std::string::npos) << info;
    EXPECT_NE(info.find("host-149.exam.example.org"), std::string::npos);
    EXPECT_NE(info.find("   ext key usage     : TLS Web Server Authentication"), std::string::npos);
    // Every line carries the prefix.
    size_t start = 0;
    while (start < info.size()) {
        EXPECT_EQ(info.compare(start, 3, "   "), 0) << info.substr(start, 40);
        size_t end = info.find('\n', start);
        start = end == std::string::npos ? info.size() : end + 1;
    }
}

TEST_F(X509CertificateTest, AnythingButOneWholeDerCertificateIsRefused)
{
    ASSERT_TRUE(peer_.makeSelfSigned("good", "/CN=Good")) << peer_.lastFailure();
    const Data der = peer_.read("good.der");
    Data trailing = der;
    trailing.push_back(0);
    Data longer = der;
    longer[3] ^= 0x01; // the outer length no longer fits the bytes
    ASSERT_TRUE(peer_.run("pkcs8 -topk8 -nocrypt -in good.key -outform der -out good.p8"));
    struct Case {
        const char* name;
        Data bytes;
    } cases[] = {
        { "empty", {} },
        { "one byte", Data(der.begin(), der.begin() + 1) },
        { "half", Data(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(der.size() / 2)) },
        { "one byte short", Data(der.begin(), der.end() - 1) },
        { "a trailing byte", trailing },
        { "PEM text", peer_.read("good.pem") },
        { "another outer length", longer },
        { "a PKCS#8 private key", peer_.read("good.p8") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(X509Certificate::parse(c.bytes, &error));
        EXPECT_EQ(error.domain, kCertificateErrorDomain);
        EXPECT_EQ(error.code, static_cast<int64_t>(CertificateStatus::DecodeError)) << error.summary();
        EXPECT_FALSE(error.localizedDescription.empty());
    }
}

TEST_F(X509CertificateTest, ValidityIsOpenAtBothEnds)
{
    ASSERT_TRUE(peer_.makeSelfSigned("dated", "/CN=Dated")) << peer_.lastFailure();
    auto certificate = parsed(peer_, "dated");
    ASSERT_TRUE(certificate);
    const double from = certificate->notBefore().secondsSince1970;
    const double to = certificate->notAfter().secondsSince1970;
    EXPECT_FALSE(certificate->isValidAt(Date { from }));
    EXPECT_TRUE(certificate->isValidAt(Date { from + 1 }));
    EXPECT_TRUE(certificate->isValidAt(Date { to - 1 }));
    EXPECT_FALSE(certificate->isValidAt(Date { to }));
}

}
}
