#include "settings/QVTKeychainManager.h"

#include "SettingsTestSupport.h"
#include "platform/core/BuildInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace lorvane {
namespace {

using namespace keychain;
using testing_support::SettingsTest;

std::span<const uint8_t> bytes(const std::string& text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string text(const std::optional<SecureData>& data)
{
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

class FakeIdentity : public KeychainIdentity {
public:
    explicit FakeIdentity(Data publicKeyHash) : publicKeyHash(std::move(publicKeyHash)) { }
    Data publicKeyHash;
};

// An identity store that knows fake identities and records deletions.
class FakeIdentityStore : public QVTKeychainManagerDelegate {
public:
    std::vector<KeychainIdentityRef> getIdentitiesAndNames(std::vector<std::string>* names) override
    {
        if (names)
            *names = { "one" };
        return identities;
    }
    std::vector<KeychainCertificateRef> getCertificatesAndNames(std::vector<std::string>*) override { return {}; }
    std::vector<KeychainCertificateEntry> getCertificatesOfType(uint32_t type) override
    {
        KeychainCertificateEntry entry;
        entry.name = "type " + std::to_string(type);
        return { entry };
    }
    std::optional<Data> getPublicKeyHashFromIdentity(const KeychainIdentity& identity) override
    {
        if (deleted.count(&identity))
            return std::nullopt;
        return static_cast<const FakeIdentity&>(identity).publicKeyHash;
    }
    std::optional<Data> getPublicKeyHashFromCertificate(const KeychainCertificate&) override { return std::nullopt; }
    KeychainKeyRef getPrivateKeyFromPublicKeyHash(const Data&) override { return nullptr; }
    KeychainIdentityRef getIdentityRefFromPublicKeyHash(const Data& hash) override
    {
        for (const auto& identity : identities) {
            if (static_cast<const FakeIdentity&>(*identity).publicKeyHash == hash)
                return identity;
        }
        return nullptr;
    }
    KeychainKeyRef copyPrivateKeyRefFromIdentityRef(const KeychainIdentity&) override { return nullptr; }
    KeychainKeyRef copyPublicKeyFromCertificate(const KeychainCertificate&) override { return nullptr; }
    KeychainCertificateRef copyCertificateFromIdentity(const KeychainIdentity&) override { return nullptr; }
    std::optional<Data> getDataForCertificate(const KeychainCertificate&) override { return std::nullopt; }
    bool importCertificateFromData(const Data&) override { return false; }
    std::optional<Data> getDataForIdentity(const KeychainIdentity&) override { return std::nullopt; }
    bool importIdentityFromData(const Data& data) override { return !data.empty(); }
    std::optional<Data> encryptData(const Data& data, const KeychainCertificate&) override { return data; }
    std::optional<SecureData> decryptData(const Data& data, KeychainKeyRef) override
    {
        return SecureData(data.begin(), data.end());
    }
    KeychainStatus deleteIdentity(const KeychainIdentity& identity) override
    {
        if (refuseDeletion)
            return KeychainStatus::ItemNotFound;
        deleted.insert(&identity);
        return KeychainStatus::Success;
    }
    KeychainStatus deleteCertificate(const KeychainCertificate&) override { return KeychainStatus::ItemNotFound; }

    std::vector<KeychainIdentityRef> identities;
    std::set<const KeychainIdentity*> deleted;
    bool refuseDeletion = false;
};

class QVTKeychainManagerTest : public SettingsTest { };

TEST_F(QVTKeychainManagerTest, PasswordHashIsLowerCaseHexSha256OfTheWholeUtf8Text)
{
    struct Case {
        const char* text;
        const char* hash;
    } cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\xf0\x9d\x84\x9e",
            "316d5e27fa78db3853f56f9da2523fd3cace26b70ac271229af78140a3a52547" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QVTKeychainManager::generateSHAHashString(c.text), c.hash);
    }
}

TEST_F(QVTKeychainManagerTest, ChallengesAreDecimalBelowTheBoundAndResponsesHashChallengeAndSecret)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string challenge = QVTKeychainManager::generateChallenge();
        ASSERT_FALSE(challenge.empty());
        ASSERT_EQ(challenge.find_first_not_of("0123456789"), std::string::npos) << challenge;
        EXPECT_TRUE(challenge == "0" || challenge[0] != '0') << challenge;
        EXPECT_LT(std::stol(challenge), 999999);
        seen.insert(challenge);
    }
    EXPECT_GT(seen.size(), 190u);
    EXPECT_EQ(QVTKeychainManager::generateResponseForChallenge("123456", "secret"),
        "da023f7090dd831097f8a534475b1c4fba2a9a6419968e52be7459e2533ac819");
}

TEST_F(QVTKeychainManagerTest, TheLocalKeyIsAnInvisibleGenericPasswordOfThisProgram)
{
    QVTKeychainManager manager;
    // No key yet: an answer, not an error of the key store (every first start asks).
    EXPECT_FALSE(manager.retrieveKey());
    EXPECT_EQ(countLogged("SecItemCopyMatching failed"), 0u);

    const std::string key(32, 'k');
    ASSERT_TRUE(manager.storeKey(bytes(key)));
    EXPECT_EQ(text(manager.retrieveKey()), key);

    KeychainItem item;
    ASSERT_EQ(Keychain::defaultKeychain().copyFirstMatching(
                  { std::string(kClassGenericPassword), { { std::string(kAttributeAccount), Value("5978693881") } } },
                  &item, nullptr),
        KeychainStatus::Success);
    EXPECT_TRUE(item.attributes == (Value::Dictionary {
                                       { "service", Value(buildinfo::kBundleIdentifier) },
                                       { "generic", Value("5978693881") },
                                       { "account", Value("5978693881") },
                                       { "invisible", Value(true) },
                                   }));
    EXPECT_EQ(Keychain::defaultKeychain().path(), (root_ / "data/lorvane/keychain/items.plist").string());
}

TEST_F(QVTKeychainManagerTest, StoringAnExistingIdentifierReplacesItsValueAfterOneLoggedAddFailure)
{
    QVTKeychainManager manager;
    ASSERT_TRUE(manager.storeKeyWithID("id", bytes("first")));
    ASSERT_TRUE(manager.storeKeyWithID("id", bytes("second")));
    EXPECT_EQ(text(manager.retrieveKeyWithID("id")), "second");
    EXPECT_EQ(countLogged("-[QVTKeychainManager storeKeyWithID:keyData:]: SecItemAdd failed with error: "
                          "NSOSStatusErrorDomain -25299"),
        1u);
    EXPECT_EQ(countLogged("Will now try SecItemUpdate."), 1u);
    EXPECT_EQ(countLogged("SecItemUpdate failed"), 0u);
}

TEST_F(QVTKeychainManagerTest, UpdatingAMissingKeyAddsIt)
{
    QVTKeychainManager manager;
    EXPECT_FALSE(manager.updateKeyWithID("id", bytes("x")));
    EXPECT_EQ(countLogged("-[QVTKeychainManager updateKeyWithID:keyData:]: SecItemUpdate failed with error: "), 1u);
    EXPECT_FALSE(manager.retrieveKeyWithID("id"));

    // The local key is always kept, item or not: otherwise every setting
    // encrypted with it would be lost at the next start.
    ASSERT_TRUE(manager.updateKey(bytes("new local key")));
    EXPECT_EQ(text(manager.retrieveKey()), "new local key");
    ASSERT_TRUE(manager.updateKey(bytes("newer local key")));
    EXPECT_EQ(text(manager.retrieveKey()), "newer local key");
}

TEST_F(QVTKeychainManagerTest, RemovingAKeyLeavesOtherServicesItemsAlone)
{
    QVTKeychainManager manager;
    ASSERT_TRUE(manager.storeKeyWithID("shared-id", bytes("ours")));
    KeychainItem foreign { std::string(kClassGenericPassword),
        { { std::string(kAttributeService), Value("org.example.other") },
            { std::string(kAttributeGeneric), Value("shared-id") },
            { std::string(kAttributeAccount), Value("shared-id") } },
        SecureData { 'x' } };
    ASSERT_EQ(Keychain::defaultKeychain().add(foreign, nullptr), KeychainStatus::Success);

    ASSERT_TRUE(manager.removeKeyWithID("shared-id"));
    EXPECT_FALSE(manager.retrieveKeyWithID("shared-id"));
    EXPECT_EQ(Keychain::defaultKeychain().copyFirstMatching(
                  { std::string(kClassGenericPassword), { { std::string(kAttributeService), Value("org.example.other") } } },
                  nullptr, nullptr),
        KeychainStatus::Success);

    // Removed already: nothing is left to remove, which is no failure.
    EXPECT_TRUE(manager.removeKeyWithID("shared-id"));
    EXPECT_EQ(countLogged("SecItemCopyDelete failed"), 0u);
}

TEST_F(QVTKeychainManagerTest, ADamagedStoreIsLoggedAndActsAsEmpty)
{
    std::filesystem::create_directories(root_ / "data/lorvane/keychain");
    std::ofstream(root_ / "data/lorvane/keychain/items.plist") << "<plist><dict><key>items";
    QVTKeychainManager manager;
    EXPECT_FALSE(manager.retrieveKey());
    EXPECT_EQ(countLogged("The key store could not be read and is treated as empty"), 1u);
    ASSERT_TRUE(manager.storeKey(bytes("fresh")));
    EXPECT_EQ(text(manager.retrieveKey()), "fresh");
    EXPECT_TRUE(std::filesystem::exists(root_ / "data/lorvane/keychain/items.plist.damaged"));
}

TEST_F(QVTKeychainManagerTest, InternetPasswordsAreStoredUpdatedAndFound)
{
    QVTKeychainManager manager;
    EXPECT_FALSE(manager.retrieveInternetPasswordsForServer("exam.example.org"));
    ASSERT_TRUE(manager.storeInternetPassword("pw1", "alice", "exam.example.org", false));
    ASSERT_TRUE(manager.storeInternetPassword("pw2", "bob", "exam.example.org", true));
    ASSERT_TRUE(manager.storeInternetPassword("pw3", "alice", "other.example.org", false));
    // Storing again replaces.
    ASSERT_TRUE(manager.storeInternetPassword("pw1b", "alice", "exam.example.org", false));
    EXPECT_EQ(countLogged("storeInternetPassword:account:server:synchronizable:]: SecItemAdd failed"), 1u);

    auto password = manager.retrieveInternetPasswordForAccount("alice", "exam.example.org", false);
    ASSERT_TRUE(password);
    EXPECT_EQ(password->view(), "pw1b");
    EXPECT_FALSE(manager.retrieveInternetPasswordForAccount("alice", "exam.example.org", true));
    ASSERT_TRUE(manager.updateInternetPassword("pw2b", "bob", "exam.example.org", true));
    EXPECT_FALSE(manager.updateInternetPassword("x", "carol", "exam.example.org", false));

    auto items = manager.retrieveInternetPasswordsForServer("exam.example.org");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[1].attributes.at("account").asString(), "bob");
    EXPECT_TRUE((*items)[1].attributes.at("synchronizable").asBoolean());
    EXPECT_EQ(std::string((*items)[1].valueData.begin(), (*items)[1].valueData.end()), "pw2b");
}

TEST_F(QVTKeychainManagerTest, IdentityKeysAreNamedByTheBase64OfThePublicKeyHash)
{
    auto store = std::make_shared<FakeIdentityStore>();
    Data publicKeyHash(20);
    for (size_t i = 0; i < publicKeyHash.size(); ++i)
        publicKeyHash[i] = static_cast<uint8_t>(i);
    auto identity = std::make_shared<FakeIdentity>(publicKeyHash);
    store->identities = { identity };
    QVTKeychainManager manager(store, Keychain::defaultKeychain());

    ASSERT_TRUE(manager.storeKeyWithID("AAECAwQFBgcICQoLDA0ODxAREhM=", bytes("identity key")));
    EXPECT_EQ(text(manager.retrieveKeyForIdentity(*identity)), "identity key");

    // Forwarded calls return the store's results unchanged.
    std::vector<std::string> names;
    EXPECT_EQ(manager.getIdentitiesAndNames(&names).size(), 1u);
    EXPECT_EQ(names, std::vector<std::string> { "one" });
    ASSERT_EQ(manager.getCertificatesOfType(2).size(), 1u);
    EXPECT_EQ(manager.getCertificatesOfType(2)[0].name, "type 2");
    EXPECT_EQ(manager.getIdentityRefFromPublicKeyHash(publicKeyHash), identity);
    EXPECT_TRUE(manager.importIdentityFromData(Data { 1 }));

    store->refuseDeletion = true;
    EXPECT_FALSE(manager.removeIdentityFromKeychain(*identity));
    EXPECT_EQ(countLogged("Removing identity from Keychain failed with OSStatus error code -25300!"), 1u);
    EXPECT_TRUE(manager.retrieveKeyForIdentity(*identity));

    store->refuseDeletion = false;
    ASSERT_TRUE(manager.removeIdentityFromKeychain(*identity));
    EXPECT_TRUE(store->deleted.count(identity.get()));
    EXPECT_EQ(countLogged("-[QVTKeychainManager removeIdentityFromKeychain:]: Removing identity from Keychain "
                          "succeeded."),
        1u);
    // The key item went with it, found by the hash taken before the deletion.
    EXPECT_FALSE(manager.retrieveKeyWithID("AAECAwQFBgcICQoLDA0ODxAREhM="));
}

TEST_F(QVTKeychainManagerTest, WithoutAnIdentityStoreNothingIsFoundAndNoIdentityIsMade)
{
    QVTKeychainManager manager(nullptr, Keychain::defaultKeychain());
    std::vector<std::string> names { "stale" };
    EXPECT_TRUE(manager.getIdentitiesAndNames(&names).empty());
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(manager.importCertificateFromData(Data { 1 }));
    EXPECT_FALSE(manager.generateIdentityWithName("candidate"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "data/lorvane/keychain/items.plist"));
}

}
}
