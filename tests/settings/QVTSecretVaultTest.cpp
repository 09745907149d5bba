#include "settings/QVTSecretVault.h"
#include "SettingsTestSupport.h"
#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace lorvane {
namespace {

using testing_support::OpensslPeer;

// The secrets file this build's vault was generated from.
std::map<std::string, std::string> buildSecrets()
{
    std::map<std::string, std::string> secrets;
    std::ifstream file(LORVANE_VAULT_SECRETS_FILE);
    EXPECT_TRUE(file) << LORVANE_VAULT_SECRETS_FILE;
    std::string line;
    while (std::getline(file, line)) {
        const size_t equals = line.find(" = ");
        if (!line.empty() && line[0] != '#' && equals != std::string::npos)
            secrets[line.substr(0, equals)] = line.substr(equals + 3);
    }
    return secrets;
}

Data hexBytes(const std::string& text)
{
    Data bytes;
    EXPECT_TRUE(parseHex(text, bytes)) << text;
    return bytes;
}

struct Entry {
    Data opening;
    Data body;
    Data seal;
};

// An entry made by the openssl tool as the vault reads it: key = SHA-256 of
// the key material, AES-256-CBC with PKCS#7 padding, seal = the first 4 bytes
// of SHA-256 of the secret followed by 12 bytes nobody checks.
Entry opensslEntry(const OpensslPeer& peer, const Data& keyMaterial, const Data& secret, const Data& opening)
{
    peer.write("material", keyMaterial);
    peer.write("secret", secret);
    EXPECT_TRUE(peer.run("dgst -sha256 -binary -out key material")) << peer.lastFailure();
    EXPECT_TRUE(peer.run("dgst -sha256 -binary -out secret-digest secret")) << peer.lastFailure();
    const std::string key = hexString(peer.read("key"));
    EXPECT_TRUE(peer.run("enc -aes-256-cbc -K " + key + " -iv " + hexString(opening) + " -in secret -out body"))
        << peer.lastFailure();
    Data seal = peer.read("secret-digest");
    seal.resize(4);
    seal.insert(seal.end(), 12, 0xA5);
    return Entry { opening, peer.read("body"), seal };
}

std::optional<SecureData> unwrap(const Entry& entry)
{
    return QVTSecretVault::unwrapOpening(std::span<const uint8_t, 16>(entry.opening.data(), 16), entry.body,
        std::span<const uint8_t, 16>(entry.seal.data(), 16));
}

class QVTSecretVaultTest : public testing_support::SettingsTest {
protected:
    std::map<std::string, std::string> secrets_ = buildSecrets();
    Data keyMaterial_ = hexBytes(secrets_["vaultKeyMaterial"]);
    OpensslPeer peer_;
};

TEST_F(QVTSecretVaultTest, BuiltInSecretsAreTheProvisionedOnes)
{
    std::optional<SecureData> logPassword = QVTSecretVault::builtInLogPassword();
    ASSERT_TRUE(logPassword);
    EXPECT_EQ(std::string(logPassword->begin(), logPassword->end()), secrets_["builtInLogPassword"]);

    std::optional<SecureData> payloadKey = QVTSecretVault::launchPayloadKey();
    ASSERT_TRUE(payloadKey);
    EXPECT_EQ(payloadKey->size(), 8u);
    EXPECT_EQ(hexString(*payloadKey), secrets_["launchPayloadKey"]);
}

TEST_F(QVTSecretVaultTest, EntriesMadeByOpensslUnwrap)
{
    struct Case {
        const char* name;
        std::string secret;
        size_t bodyLength;
    } kCases[] = {
        { "one byte", "x", 16 },
        { "eight bytes", "8-bytes!", 16 },
        { "fifteen bytes", "fifteen bytes!!", 16 },
        { "UTF-8 text",
            "Pr\xC3\xBC"
            "fung",
            16 },
        { "zero bytes inside", std::string("a\0b\0", 4), 16 },
        { "sixteen bytes take two blocks", "sixteen bytes!!!", 32 },
    };
    const Data opening = hexBytes("000102030405060708090a0b0c0d0e0f");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Entry entry = opensslEntry(peer_, keyMaterial_, toData(c.secret), opening);
        ASSERT_EQ(entry.body.size(), c.bodyLength);
        std::optional<SecureData> secret = unwrap(entry);
        ASSERT_TRUE(secret);
        EXPECT_EQ(std::string(secret->begin(), secret->end()), c.secret);
    }
}

TEST_F(QVTSecretVaultTest, AlteredEntriesGiveNothing)
{
    const Entry good
        = opensslEntry(peer_, keyMaterial_, toData("log-password"), hexBytes("f0e1d2c3b4a5968778695a4b3c2d1e0f"));
    ASSERT_TRUE(unwrap(good));

    // Only the first 4 bytes of the seal are checked.
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE("seal byte " + std::to_string(i));
        Entry altered = good;
        altered.seal[i] ^= 0x01;
        EXPECT_EQ(unwrap(altered).has_value(), i >= 4);
    }
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE("opening byte " + std::to_string(i));
        Entry altered = good;
        altered.opening[i] ^= 0x80;
        EXPECT_FALSE(unwrap(altered));
    }
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE("body byte " + std::to_string(i));
        Entry altered = good;
        altered.body[i] ^= 0x80;
        EXPECT_FALSE(unwrap(altered));
    }
    for (size_t length : { 0u, 8u, 15u, 17u }) {
        SCOPED_TRACE("body of " + std::to_string(length) + " bytes");
        Entry altered = good;
        altered.body.resize(length);
        EXPECT_FALSE(unwrap(altered));
    }
    // Key material other than the built-in one.
    Data otherMaterial = keyMaterial_;
    otherMaterial[31] ^= 0x01;
    EXPECT_FALSE(unwrap(opensslEntry(peer_, otherMaterial, toData("log-password"), good.opening)));
}

TEST_F(QVTSecretVaultTest, WipeZeroesEveryByte)
{
    SecureData secret = toSecureData("secret");
    QVTSecretVault::wipe(secret);
    EXPECT_EQ(secret, SecureData(6, 0));

    SecureData empty;
    QVTSecretVault::wipe(empty);
    EXPECT_TRUE(empty.empty());

    Data plain = toData("abc");
    QVTSecretVault::wipe(plain);
    EXPECT_EQ(plain, Data(3, 0));
}

}
}
