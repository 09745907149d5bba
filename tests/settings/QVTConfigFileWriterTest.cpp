// The settings-file writer: which layers it writes for each purpose and
// protection, and that the reader takes every file it writes back to the same
// settings, browser exam key and configuration key.
#include "SettingsFileTestSupport.h"
#include "platform/core/BuildInfo.h"
#include "settings/QVTKeychainManager.h"
#include "settings/RNDecryptor.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing_support::ReadOutcome;
using testing_support::SettingsFileTest;

constexpr const char* kAdminPassword = "admin password";

std::string hashOf(std::string_view password) { return QVTKeychainManager::generateSHAHashString(password); }

// An identity of no key store: nothing can be encrypted for it.
class ForeignIdentity final : public KeychainIdentity { };

class QVTConfigFileWriterTest : public SettingsFileTest {
protected:
    void SetUp() override
    {
        SettingsFileTest::SetUp();
        // Client settings that differ from the defaults at every level.
        store().setSecureString("https://exam.example.org/start", prefixKey("startURL"));
        store().setSecureBool(false, prefixKey("allowQuit"));
        store().setSecureString(hashOf(kAdminPassword), prefixKey("hashedAdminPassword"));
        store().setSecureObject(Value(Value::Array {
                                    Value(Value::Dictionary {
                                        { "action", Value(1) },
                                        { "active", Value(true) },
                                        { "expression", Value("exam.example.org") },
                                        { "regex", Value(false) },
                                    }),
                                    Value(Value::Dictionary {
                                        { "action", Value(0) },
                                        { "active", Value(false) },
                                        { "expression", Value("*.example.com") },
                                        { "regex", Value(false) },
                                    }),
                                }),
            prefixKey("URLFilterRules"));
    }

    struct Layers {
        std::string prefix; // the outer prefix after the outer gzip
        Data publicKeyHash; // of a "pkhs" file
        std::string innerPrefix; // below "pkhs", or the outer prefix again
        Value::Dictionary settings;
    };

    // Takes a file apart by hand, opening an envelope with `envelopePassword`
    // and a "pkhs" layer with the identity in the key store.
    Layers peel(const Data& file, std::string_view envelopePassword)
    {
        Layers layers;
        std::optional<Data> layer = NSDataZIPExtension::gzipInflate(file);
        if (!layer) {
            ADD_FAILURE() << "no outer gzip layer";
            return layers;
        }
        layers.prefix = std::string(layer->begin(), layer->begin() + 4);
        Data rest(layer->begin() + 4, layer->end());
        if (layers.prefix == "pkhs") {
            layers.publicKeyHash = Data(rest.begin(), rest.begin() + 20);
            QVTKeychainManager keychainManager;
            std::optional<SecureData> inner = keychainManager.decryptData(Data(rest.begin() + 20, rest.end()),
                keychainManager.getPrivateKeyFromPublicKeyHash(layers.publicKeyHash));
            if (!inner) {
                ADD_FAILURE() << "the identity layer does not decrypt";
                return layers;
            }
            rest = Data(inner->begin() + 4, inner->end());
            layers.innerPrefix = std::string(inner->begin(), inner->begin() + 4);
        } else {
            layers.innerPrefix = layers.prefix;
        }
        Data compressedXml = rest;
        if (layers.innerPrefix == "pswd" || layers.innerPrefix == "pwcc") {
            Error error;
            std::optional<Data> plaintext = RNDecryptor::decryptData(rest, envelopePassword, &error);
            if (!plaintext) {
                ADD_FAILURE() << "the envelope does not open: " << error.summary();
                return layers;
            }
            compressedXml = *plaintext;
        }
        std::optional<Value> root = plist::readXml(NSDataZIPExtension::gzipInflate(compressedXml).value_or(Data {}));
        if (!root || !root->isDictionary()) {
            ADD_FAILURE() << "no property list inside";
            return layers;
        }
        layers.settings = root->asDictionary();
        return layers;
    }
};

TEST_F(QVTConfigFileWriterTest, EveryPurposeAndProtectionReadsBackToTheSameSettingsAndKeys)
{
    const KeychainIdentityRef identity = importIdentity("Settings Writer");
    ASSERT_TRUE(identity);
    const std::string originatorVersion
        = std::string("QVT_iOS_") + buildinfo::kShortVersion + "_" + buildinfo::kBuildNumber;

    struct Case {
        const char* name;
        uint64_t purpose;
        std::string password;
        bool passwordIsHash;
        bool withIdentity;
        // What the file must be made of.
        const char* prefix;
        const char* innerPrefix;
        std::string envelopePassword;
        // The answers reading it needs, and whether it configures the client.
        std::vector<std::string> passwordsToType;
        bool configuresClient;
    } cases[] = {
        { "exam, password", 0, "exam pässword", false, false, "pswd", "pswd", "exam pässword", { "exam pässword" },
            false },
        { "exam, password and identity", 0, "exam pässword", false, true, "pkhs", "pswd", "exam pässword",
            { "exam pässword" }, false },
        { "exam, identity only", 0, "", false, true, "pkhs", "plnd", "", {}, false },
        { "client, settings password", 1, "settings password", false, false, "pwcc", "pwcc",
            hashOf("settings password"), { "settings password" }, true },
        { "client, administrator password hash", 1, hashOf(kAdminPassword), true, false, "pwcc", "pwcc",
            hashOf(kAdminPassword), {}, true },
        { "client, no password", 1, "", false, false, "pwcc", "pwcc", "", {}, true },
        { "client, no password and identity", 1, "", false, true, "pkhs", "pwcc", "", {}, true },
        { "client, settings password and identity", 1, "settings password", false, true, "pkhs", "pwcc",
            hashOf("settings password"), { "settings password" }, true },
        { "another purpose, settings password", 7, "settings password", false, false, "pwcc", "pwcc",
            hashOf("settings password"), { "settings password" }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(store().userDefaultsPrivate());
        store().setSecureInteger(static_cast<int64_t>(c.purpose), prefixKey("qvtConfigPurpose"));
        (void)cryptor().updateEncryptedUserDefaults(/*updateUserDefaults=*/true, /*updateSalt=*/false);
        const Value::Dictionary settings = currentSettings();
        const std::optional<Data> browserExamKey = store().secureDataForKey(kBrowserExamKeyKey);
        ASSERT_TRUE(browserExamKey);
        Value::Dictionary containedKeys;
        Data configKey;
        (void)cryptor().updateConfigKeyInSettings(settings, containedKeys, configKey);

        std::optional<Data> file = controller_->encryptQVTSettingsWithPassword(
            c.password, c.passwordIsHash, c.withIdentity ? identity : nullptr, c.purpose);
        ASSERT_TRUE(file);
        Layers layers = peel(*file, c.envelopePassword);
        EXPECT_EQ(layers.prefix, c.prefix);
        EXPECT_EQ(layers.innerPrefix, c.innerPrefix);
        if (c.withIdentity)
            EXPECT_EQ(layers.publicKeyHash, publicKeyHashOf(identity));
        EXPECT_EQ(layers.settings["originatorVersion"], Value(originatorVersion));
        layers.settings.erase("originatorVersion");
        EXPECT_EQ(layers.settings, settings);

        if (c.configuresClient) {
            // The read must bring the client back to the written settings.
            store().setSecureString("https://elsewhere.example.org/", prefixKey("startURL"));
            (void)cryptor().updateEncryptedUserDefaults(/*updateUserDefaults=*/true, /*updateSalt=*/true);
        }
        for (const auto& password : c.passwordsToType)
            user_.answerPassword(password);
        if (c.configuresClient)
            user_.answerAlert(kAlertFirstButtonReturn, "QVT Re-Configured");
        ReadOutcome outcome = read(*file);
        ASSERT_TRUE(outcome.succeeded()) << (outcome.error ? outcome.error->summary() : "no callback");
        EXPECT_EQ(store().userDefaultsPrivate(), !c.configuresClient);
        EXPECT_EQ(currentSettings(), settings) << testing_support::differingSettings(currentSettings(), settings);
        EXPECT_EQ(store().secureDataForKey(kBrowserExamKeyKey), browserExamKey);
        EXPECT_EQ(store().secureDataForKey(kConfigKeyKey), configKey);
        store().setUserDefaultsPrivate(false);
    }
}

TEST_F(QVTConfigFileWriterTest, PlainXMLNeverAsksAndIsNeitherCompressedNorEncrypted)
{
    const KeychainIdentityRef identity = importIdentity("Settings Writer");
    store().setSecureInteger(2, prefixKey("qvtConfigPurpose"));
    (void)cryptor().updateEncryptedUserDefaults(/*updateUserDefaults=*/true, /*updateSalt=*/false);
    const Value::Dictionary settings = currentSettings();
    for (const char* password : { "", "a password" }) {
        SCOPED_TRACE(password);
        std::optional<Data> file
            = controller_->encryptQVTSettingsWithPassword(password, /*passwordIsHash=*/false, identity, 2);
        ASSERT_TRUE(file);
        ASSERT_GE(file->size(), 5u);
        EXPECT_EQ(std::string(file->begin(), file->begin() + 5), "<?xml");
        std::optional<Value> root = plist::readXml(*file);
        ASSERT_TRUE(root && root->isDictionary());
        Value::Dictionary written = root->asDictionary();
        written.erase("originatorVersion");
        EXPECT_EQ(written, settings);
    }
    // A plain file with purpose 2 configures the client.
    const Data file = controller_->encryptQVTSettingsWithPassword("", false, nullptr, 2).value();
    store().setSecureString("https://elsewhere.example.org/", prefixKey("startURL"));
    user_.answerAlert(kAlertFirstButtonReturn, "QVT Re-Configured");
    ReadOutcome outcome = read(file);
    ASSERT_TRUE(outcome.succeeded());
    EXPECT_FALSE(store().userDefaultsPrivate());
    EXPECT_EQ(currentSettings(), settings) << testing_support::differingSettings(currentSettings(), settings);
}

TEST_F(QVTConfigFileWriterTest, UnprotectedExamSettingsAreWrittenOnlyWithConsent)
{
    store().setSecureInteger(0, prefixKey("qvtConfigPurpose"));
    user_.answerAlert(kAlertSecondButtonReturn, "No Encryption Credentials Chosen");
    std::optional<Data> file = controller_->encryptQVTSettingsWithPassword("", false, nullptr, 0);
    ASSERT_TRUE(file);
    EXPECT_EQ(std::string(file->begin(), file->begin() + 5), "<?xml");

    user_.answerAlert(kAlertFirstButtonReturn, "No Encryption Credentials Chosen");
    EXPECT_FALSE(controller_->encryptQVTSettingsWithPassword("", false, nullptr, 0));
    // Any other way out of the dialog writes nothing either.
    user_.answerAlert(kModalResponseAbort, "No Encryption Credentials Chosen");
    EXPECT_FALSE(controller_->encryptQVTSettingsWithPassword("", false, nullptr, 0));
}

TEST_F(QVTConfigFileWriterTest, AFailingIdentityLayerWritesNothingInsteadOfABarePrefix)
{
    const KeychainIdentityRef foreign = std::make_shared<ForeignIdentity>();
    for (uint64_t purpose : { 0, 1 }) {
        SCOPED_TRACE(purpose);
        EXPECT_FALSE(controller_->encryptQVTSettingsWithPassword("password", false, foreign, purpose));
        EXPECT_FALSE(controller_->encryptQVTSettingsWithPassword("", false, foreign, purpose));
    }
    EXPECT_FALSE(controller_->encryptDataUsingIdentity(toData("layer"), *foreign));
}

TEST_F(QVTConfigFileWriterTest, PasswordLayers)
{
    const Data data = toData("compressed settings");
    struct Case {
        const char* name;
        uint64_t purpose;
        const char* password;
        bool passwordIsHash;
        const char* prefix;
        std::string envelopePassword;
    } cases[] = {
        { "exam, password as typed", 0, "Pässword", false, "pswd", "Pässword" },
        { "exam, a hash is taken as typed", 0, "ABCDEF", true, "pswd", "ABCDEF" },
        { "client, hashed", 1, "Pässword", false, "pwcc", hashOf("Pässword") },
        { "client, already a hash", 1, "ABCDEF", true, "pwcc", "ABCDEF" },
        { "client, empty", 1, "", false, "pwcc", "" },
        { "other purpose, hashed", 5, "x", false, "pwcc", hashOf("x") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Data> layer
            = controller_->encryptDataUsingPassword(data, c.password, c.passwordIsHash, c.purpose);
        ASSERT_TRUE(layer);
        EXPECT_EQ(std::string(layer->begin(), layer->begin() + 4), c.prefix);
        Error error;
        EXPECT_EQ(RNDecryptor::decryptData(Data(layer->begin() + 4, layer->end()), c.envelopePassword, &error), data)
            << error.summary();
    }
}

}
}
