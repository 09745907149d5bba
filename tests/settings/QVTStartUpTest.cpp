// The start-up of the settings store (setQVTDefaults) over several runs of
// the program: each restart() is a new process on the same files.

#include "StoreTestSupport.h"
#include "platform/core/ValueArchive.h"
#include "settings/QVTKeychainManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace lorvane {
namespace {

using testing_support::StoreTest;
using Dict = Value::Dictionary;
using Array = Value::Array;

constexpr std::string_view kStartURL = "org_tarnwick_QVT_startURL";
constexpr std::string_view kInterrupted = "org_tarnwick_additionalResources";
const Value kInterruptedExams(Array { Value(Dict { { "startURL", Value("https://exam.example.org/1") },
    { "logString", Value(Data { 1, 2, 3 }) } }) });

class QVTStartUpTest : public StoreTest {
protected:
    // A first start, then what a running client does: edit a setting, record
    // an interrupted exam, recompute the keys.
    void firstRunWithEdits()
    {
        ASSERT_TRUE(store().setQVTDefaults());
        store().setSecureString("https://exam.example.org/start", kStartURL);
        store().setSecureObject(kInterruptedExams, kInterrupted);
        (void)cryptor().updateEncryptedUserDefaults(true, false);
        ASSERT_FALSE(resetFlag()) << allLogged();
    }

    // As firstRunWithEdits, with every file of earlier runs gone.
    void firstRunOnANewMachine()
    {
        restart();
        std::filesystem::remove_all(root_ / "config");
        std::filesystem::remove_all(root_ / "data");
        restart();
        clearResetFlag();
        firstRunWithEdits();
    }

    Value defaultOf(std::string_view key) { return store().qvtDefaultSettings().at(std::string(key)); }

    // Writes a raw value into the settings file behind the store's back.
    void tamper(std::string_view key, std::optional<Value> raw)
    {
        auto& defaults = UserDefaults::standardUserDefaults();
        if (raw)
            defaults.setObject(*raw, key);
        else
            defaults.removeObjectForKey(key);
        ASSERT_TRUE(defaults.synchronize(nullptr));
    }

    Data encryptedForKey(const Value& value, std::string_view key)
    {
        std::optional<Data> envelope = cryptor().encryptData(valuearchive::archive(value), key, nullptr);
        EXPECT_TRUE(envelope);
        return envelope.value_or(Data {});
    }

    SecureData localKey() { return QVTKeychainManager().retrieveKey().value_or(SecureData {}); }
};

TEST_F(QVTStartUpTest, AFirstStartStoresEveryDefaultEncryptedWithFreshKeys)
{
    EXPECT_TRUE(store().setQVTDefaults());
    EXPECT_FALSE(resetFlag());
    EXPECT_EQ(countLogged("Setting local client settings (NSUserDefaults)"), 1u);
    EXPECT_EQ(countLogged("Local preferences (client settings) set"), 1u);

    const Dict defaults = store().qvtDefaultSettings();
    EXPECT_EQ(defaults.size(), 242u);
    for (const auto& [key, value] : defaults) {
        SCOPED_TRACE(key);
        std::optional<Value> raw = rawStored(key);
        ASSERT_TRUE(raw && raw->isData());
        // The salt and the record of covered keys are made at start-up.
        if (key != "org_tarnwick_QVT_examKeySalt" && key != "org_tarnwick_configKeyContainedKeys")
            EXPECT_TRUE(store().secureObjectForKey(key) == value);
    }
    EXPECT_EQ(store().secureDataForKey("org_tarnwick_QVT_examKeySalt")->size(), 32u);
    EXPECT_EQ(store().secureDataForKey("org_tarnwick_currentData")->size(), 32u);
    EXPECT_EQ(store().secureDataForKey("org_tarnwick_configKey")->size(), 32u);
    EXPECT_TRUE(store().secureDictionaryForKey("org_tarnwick_configKeyContainedKeys"));
    EXPECT_TRUE(cryptor().checkExamSettings(QVTCryptor::checksumForLocalPrefDictionary(store().dictionaryRepresentationQVT())));
    EXPECT_EQ(localKey().size(), 32u);
    // The log mask follows the stored settings (logLevel 3, logging on).
    EXPECT_EQ(MyGlobals::sharedMyGlobals().logLevel(), 15u);

    struct stat status {};
    ASSERT_EQ(::stat(UserDefaults::standardUserDefaults().path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(QVTStartUpTest, LaterStartsKeepTheSettingsUnderANewLocalKey)
{
    firstRunWithEdits();
    const SecureData firstKey = localKey();
    const Data browserExamKey = *store().secureDataForKey("org_tarnwick_currentData");
    // The configuration key stays as computed before the edit until the next
    // start recomputes it.
    const Data staleConfigKey = *store().secureDataForKey("org_tarnwick_configKey");
    std::optional<Data> configKey;

    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE(run);
        restart();
        EXPECT_FALSE(store().setQVTDefaults());
        EXPECT_FALSE(resetFlag()) << allLogged();
        EXPECT_EQ(store().secureStringForKey(kStartURL), "https://exam.example.org/start");
        EXPECT_EQ(store().secureObjectForKey(kInterrupted), kInterruptedExams);
        // The same settings give the same keys; the local key is new.
        EXPECT_EQ(store().secureDataForKey("org_tarnwick_currentData"), browserExamKey);
        if (!configKey) {
            configKey = store().secureDataForKey("org_tarnwick_configKey");
            ASSERT_TRUE(configKey);
            EXPECT_NE(*configKey, staleConfigKey);
            Dict containedKeys;
            Data expected;
            (void)cryptor().updateConfigKeyInSettings(store().dictionaryRepresentationQVT(), containedKeys, expected);
            EXPECT_EQ(*configKey, expected);
        }
        EXPECT_EQ(store().secureDataForKey("org_tarnwick_configKey"), configKey);
        EXPECT_NE(localKey(), firstKey);
    }
}

TEST_F(QVTStartUpTest, TamperedClientSettingsAreResetAndTheInterruptedExamsKept)
{
    struct Case {
        const char* name;
        std::function<void()> tamper;
    } cases[] = {
        { "checksum replaced",
            [&] { store().setSecureObject(Value(Data(32, 0)), "org_tarnwick_currentData1"); } },
        { "value replaced behind the store's back",
            [&] { tamper(kStartURL, Value(encryptedForKey(Value("https://evil.example.org"), kStartURL))); } },
        { "value removed", [&] { tamper(kStartURL, std::nullopt); } },
        { "value damaged", [&] { tamper(kStartURL, Value(Data(90, 7))); } },
        { "setting added",
            [&] { tamper("org_tarnwick_QVT_extra", Value(encryptedForKey(Value(true), "org_tarnwick_QVT_extra"))); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        firstRunOnANewMachine();
        restart();
        c.tamper();

        restart();
        const size_t before = countLogged("Initial Exam Settings Key check failed: Local preferences have been reset!");
        EXPECT_FALSE(store().setQVTDefaults());
        EXPECT_TRUE(resetFlag());
        EXPECT_EQ(countLogged("Initial Exam Settings Key check failed: Local preferences have been reset!"), before + 1);
        EXPECT_EQ(store().secureObjectForKey(kStartURL), defaultOf(kStartURL));
        EXPECT_FALSE(store().secureObjectForKey("org_tarnwick_QVT_extra"));
        EXPECT_EQ(store().secureObjectForKey(kInterrupted), kInterruptedExams);

        // Reset once: the next start is clean again.
        restart();
        clearResetFlag();
        EXPECT_FALSE(store().setQVTDefaults());
        EXPECT_FALSE(resetFlag());
    }
}

TEST_F(QVTStartUpTest, SettingsWithoutTheirLocalKeyAreDropped)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        const char* logged;
    } cases[] = {
        { "key store gone", [](const std::filesystem::path& keychain) { std::filesystem::remove_all(keychain); }, nullptr },
        { "key store damaged",
            [](const std::filesystem::path& keychain) { std::ofstream(keychain / "items.plist") << "damaged"; },
            "The key store could not be read and is treated as empty" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        firstRunOnANewMachine();
        c.damage(root_ / "data/lorvane/keychain");

        restart();
        EXPECT_FALSE(store().setQVTDefaults());
        EXPECT_TRUE(resetFlag());
        EXPECT_GE(countLogged("There were invalid QVT prefs keys in UserDefaults: Local preferences have been reset!"), 1u);
        if (c.logged)
            EXPECT_GE(countLogged(c.logged), 1u);
        EXPECT_EQ(store().secureObjectForKey(kStartURL), defaultOf(kStartURL));
        // Nothing could be read, so nothing is carried over.
        EXPECT_FALSE(store().secureObjectForKey(kInterrupted));
        EXPECT_EQ(localKey().size(), 32u);
    }
}

TEST_F(QVTStartUpTest, ADamagedSettingsFileStartsFromTheDefaultsWithTheFlagRaised)
{
    firstRunWithEdits();
    const std::string path = UserDefaults::standardUserDefaults().path();
    std::ofstream(path, std::ios::trunc) << "not a property list";
    restart();
    EXPECT_FALSE(store().setQVTDefaults());
    EXPECT_TRUE(resetFlag());
    EXPECT_EQ(store().secureObjectForKey(kStartURL), defaultOf(kStartURL));
    EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
    restart();
    clearResetFlag();
    EXPECT_FALSE(store().setQVTDefaults());
    EXPECT_FALSE(resetFlag());
}

TEST_F(QVTStartUpTest, AnEmptyOriginatorVersionIsStampedWithThisVersion)
{
    ASSERT_TRUE(store().setQVTDefaults());
    // A settings dictionary that carried an empty originator version.
    store().setSecureString("", "org_tarnwick_QVT_originatorVersion");
    restart();
    EXPECT_FALSE(store().setQVTDefaults());
    EXPECT_FALSE(resetFlag());
    const auto& globals = MyGlobals::sharedMyGlobals();
    EXPECT_EQ(store().secureStringForKey("org_tarnwick_originatorVersion"),
        "QVT_OSX_" + *globals.infoValueForKey("CFBundleShortVersionString") + "_"
            + *globals.infoValueForKey("CFBundleVersion"));
}

TEST_F(QVTStartUpTest, ClientSettingsWrittenAfterAnExamStillMatchTheirChecksum)
{
    ASSERT_TRUE(store().setQVTDefaults());
    // An exam, then back to the client settings, where the URL filter learns
    // a rule and the system settings manager keeps a value.
    store().setUserDefaultsPrivate(true);
    store().storeQVTDictionary(Dict { { "allowQuit", Value(false) } });
    store().setPersistedSecureObject(Value(Array { Value("learned during the exam") }), "org_tarnwick_QVT_URLFilterIgnoreList");
    store().setUserDefaultsPrivate(false);
    store().setSecureString("https://learned.example.org", kStartURL);
    (void)cryptor().updateEncryptedUserDefaults(true, false);

    restart();
    EXPECT_FALSE(store().setQVTDefaults());
    EXPECT_FALSE(resetFlag()) << allLogged();
    EXPECT_EQ(store().secureStringForKey(kStartURL), "https://learned.example.org");
    EXPECT_EQ(store().secureStringArrayForKey("org_tarnwick_QVT_URLFilterIgnoreList"),
        std::vector<std::string> { "learned during the exam" });
    EXPECT_EQ(store().secureObjectForKey("org_tarnwick_QVT_allowQuit"), defaultOf("org_tarnwick_QVT_allowQuit"));
}

}
}
