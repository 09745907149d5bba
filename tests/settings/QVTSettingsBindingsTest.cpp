// The bindings controller, the settings snapshot and the dictionary helpers.

#include "settings/NSDictionaryExtensions.h"
#include "settings/QVTEncapsulatedSettings.h"
#include "settings/QVTEncryptedUserDefaultsController.h"

#include "StoreTestSupport.h"
#include "platform/core/ValueArchive.h"
#include "settings/RNDecryptor.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lorvane {
namespace {

using testing_support::StoreTest;
using Dict = Value::Dictionary;
using Array = Value::Array;

class QVTSettingsBindingsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        controller().resetForTesting();
    }
    void TearDown() override
    {
        controller().resetForTesting();
        StoreTest::TearDown();
    }

    QVTEncryptedUserDefaultsController& controller()
    {
        return QVTEncryptedUserDefaultsController::sharedQVTEncryptedUserDefaultsController();
    }

    // Records what an observer hears.
    struct Heard {
        std::vector<std::optional<Value>> values;
        QVTEncryptedUserDefaultsController::Observer observer()
        {
            return [this](const std::optional<Value>& value) { values.push_back(value); };
        }
    };
};

TEST_F(QVTSettingsBindingsTest, BoundValuesGoThroughTheStoreInItsCurrentMode)
{
    (void)cryptor().hasDefaultsKey();
    controller().setSecureValue(Value(false), "values.org_tarnwick_QVT_allowQuit");
    EXPECT_EQ(store().secureObjectForKey("org_tarnwick_QVT_allowQuit"), Value(false));
    EXPECT_EQ(controller().secureValueForKeyPath("values.org_tarnwick_QVT_allowQuit"), Value(false));
    EXPECT_EQ(controller().secureValueForKeyPath("org_tarnwick_QVT_allowQuit"), Value(false));
    // An exported setting written through a binding is in the checksum.
    EXPECT_EQ(store().cachedUserDefaults().at("allowQuit"), Value(false));
    EXPECT_EQ(store().secureDataForKey("org_tarnwick_currentData1"),
        QVTCryptor::checksumForLocalPrefDictionary(store().cachedUserDefaults()));

    store().setUserDefaultsPrivate(true);
    EXPECT_FALSE(controller().secureValueForKeyPath("values.org_tarnwick_QVT_allowQuit"));
    controller().setSecureValue(std::nullopt, "values.org_tarnwick_QVT_quitURL");
    std::optional<Value> held = controller().secureValueForKeyPath("values.org_tarnwick_QVT_quitURL");
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->isNull());
    // A key path without a key reaches nothing.
    controller().setSecureValue(Value(1), "values.");
    EXPECT_FALSE(controller().secureValueForKeyPath("values."));
    EXPECT_FALSE(store().privateUserDefaults().count(""));
}

TEST_F(QVTSettingsBindingsTest, BoundKeysWithoutThePrefixUseTheStoresPassphraseToo)
{
    (void)cryptor().hasDefaultsKey();
    controller().setSecureValue(Value(true), "values.fontDownloadAttempted");
    EXPECT_TRUE(store().secureBoolForKey("fontDownloadAttempted"));
    std::optional<Value> raw = rawStored("fontDownloadAttempted");
    ASSERT_TRUE(raw && raw->isData());
    std::optional<Data> plain = RNDecryptor::decryptData(raw->asData(), kRNCryptorAES256Settings, kUserDefaultsMasala, nullptr);
    ASSERT_TRUE(plain);
    EXPECT_EQ(valuearchive::unarchive(*plain), Value(true));
    EXPECT_FALSE(resetFlag());
}

TEST_F(QVTSettingsBindingsTest, ABoundWriteThatCannotBeEncryptedKeepsTheOldValue)
{
    (void)cryptor().hasDefaultsKey();
    controller().setSecureValue(Value("kept"), "values.org_tarnwick_QVT_startURL");
    const std::optional<Value> before = rawStored("org_tarnwick_QVT_startURL");
    // No local key any more, in memory or in the key store.
    cryptor().resetForTesting();
    std::filesystem::remove_all(root_ / "data/lorvane/keychain");
    controller().setSecureValue(Value("lost?"), "values.org_tarnwick_QVT_startURL");
    EXPECT_TRUE(rawStored("org_tarnwick_QVT_startURL") == before);
    EXPECT_TRUE(resetFlag());
    EXPECT_EQ(countLogged("PREFERENCES CORRUPTED ERROR in [self setObject:(encrypted lost?) forKey:org_tarnwick_QVT_startURL]"),
        1u);
}

TEST_F(QVTSettingsBindingsTest, LogLevelBindingsSetTheLogMask)
{
    store().setUserDefaultsPrivate(true);
    controller().setSecureValue(Value(4), "values.org_tarnwick_QVT_logLevel");
    EXPECT_EQ(MyGlobals::sharedMyGlobals().logLevel(), 31u);
    controller().setSecureValue(Value(false), "values.org_tarnwick_QVT_enableLogging");
    EXPECT_EQ(MyGlobals::sharedMyGlobals().logLevel(), 0u);
    controller().setSecureValue(Value(true), "values.org_tarnwick_QVT_enableLogging");
    EXPECT_EQ(MyGlobals::sharedMyGlobals().logLevel(), 31u);
}

TEST_F(QVTSettingsBindingsTest, ObserversFollowTheirSettingThroughWritesModeSwitchesAndResets)
{
    (void)cryptor().hasDefaultsKey();
    store().setSecureBool(true, "org_tarnwick_QVT_allowQuit");
    Heard heard;
    auto observation = controller().observeValueForKeyPath("values.org_tarnwick_QVT_allowQuit", heard.observer());

    controller().setSecureValue(Value(false), "values.org_tarnwick_QVT_allowQuit");
    store().setSecureBool(true, "org_tarnwick_QVT_allowQuit");
    store().setSecureBool(true, "org_tarnwick_QVT_enablePlugIns");
    ASSERT_EQ(heard.values.size(), 2u);
    EXPECT_EQ(heard.values[0], Value(false));
    EXPECT_EQ(heard.values[1], Value(true));

    // Into an exam: the exam's value (none yet), then the exam's writes.
    store().setUserDefaultsPrivate(true);
    ASSERT_EQ(heard.values.size(), 3u);
    EXPECT_FALSE(heard.values[2]);
    store().setSecureObject(std::nullopt, "org_tarnwick_QVT_allowQuit");
    ASSERT_EQ(heard.values.size(), 4u);
    EXPECT_TRUE(heard.values[3] && heard.values[3]->isNull());
    // The client settings change behind the exam: not the bound value.
    store().setPersistedSecureObject(Value(false), "org_tarnwick_QVT_allowQuit");
    EXPECT_EQ(heard.values.size(), 4u);

    // Back to the client settings, then a reset of them.
    store().setUserDefaultsPrivate(false);
    ASSERT_EQ(heard.values.size(), 5u);
    EXPECT_EQ(heard.values[4], Value(false));
    store().resetQVTUserDefaults();
    ASSERT_EQ(heard.values.size(), 6u);
    EXPECT_FALSE(heard.values[5]);

    observation.reset();
    store().setSecureBool(true, "org_tarnwick_QVT_allowQuit");
    EXPECT_EQ(heard.values.size(), 6u);
}

TEST_F(QVTSettingsBindingsTest, SeveralObserversOfOneKeyAreEachCalledUntilTheirObservationEnds)
{
    store().setUserDefaultsPrivate(true);
    Heard first;
    Heard second;
    auto a = controller().observeValueForKeyPath("values.org_tarnwick_QVT_startURL", first.observer());
    {
        auto b = controller().observeValueForKeyPath("org_tarnwick_QVT_startURL", second.observer());
        store().setSecureString("u1", "org_tarnwick_QVT_startURL");
    }
    store().setSecureString("u2", "org_tarnwick_QVT_startURL");
    auto moved = std::move(a);
    store().setSecureString("u3", "org_tarnwick_QVT_startURL");
    EXPECT_EQ(first.values.size(), 3u);
    EXPECT_EQ(second.values.size(), 1u);
}

// ---------------------------------------------------------------------------
// Snapshot

TEST_F(QVTSettingsBindingsTest, ASnapshotPutsSettingsKeysAndFileBackAsRecorded)
{
    ASSERT_TRUE(store().setQVTDefaults());
    store().setSecureString("https://before.example.org", "org_tarnwick_QVT_startURL");
    MyGlobals::sharedMyGlobals().setCurrentConfigURL("file:///exams/a.qvt");
    const QVTEncapsulatedSettings snapshot = QVTEncapsulatedSettings::initWithCurrentSettings();
    const Data browserExamKey = *store().secureDataForKey("org_tarnwick_currentData");
    EXPECT_EQ(snapshot.browserExamKey(), browserExamKey);
    EXPECT_EQ(snapshot.configKey()->size(), 32u);
    EXPECT_TRUE(snapshot.configKeyContainedKeys());
    EXPECT_FALSE(snapshot.userDefaultsPrivate());
    EXPECT_EQ(snapshot.settings().at("startURL"), Value("https://before.example.org"));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        store().setSecureString("https://edited.example.org", "org_tarnwick_QVT_startURL");
        store().setSecureBool(false, "org_tarnwick_QVT_allowQuit");
        ASSERT_TRUE(cryptor().updateEncryptedUserDefaults(true, false));
        MyGlobals::sharedMyGlobals().setCurrentConfigURL(std::nullopt);

        snapshot.restoreSettings();
        EXPECT_TRUE(store().dictionaryRepresentationQVT() == snapshot.settings());
        // The browser exam key goes back as recorded, although it was not
        // recomputed for the stored settings.
        EXPECT_EQ(store().secureDataForKey("org_tarnwick_currentData"), browserExamKey);
        EXPECT_EQ(store().secureDataForKey("org_tarnwick_configKey"), snapshot.configKey());
        EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), "file:///exams/a.qvt");
    }
    EXPECT_FALSE(resetFlag());
}

TEST_F(QVTSettingsBindingsTest, RestoringAnExamSnapshotSwitchesBackBeforeWritingAnything)
{
    ASSERT_TRUE(store().setQVTDefaults());
    store().setUserDefaultsPrivate(true);
    store().storeQVTDictionary(Dict { { "startURL", Value("https://exam.example.org") } });
    const QVTEncapsulatedSettings snapshot = QVTEncapsulatedSettings::initWithCurrentSettings();
    EXPECT_TRUE(snapshot.userDefaultsPrivate());
    EXPECT_FALSE(snapshot.browserExamKey()); // none computed for the exam yet

    store().setUserDefaultsPrivate(false);
    const Value clientStartURL = *store().secureObjectForKey("org_tarnwick_QVT_startURL");
    const Value rawBefore = *rawStored("org_tarnwick_QVT_startURL");
    snapshot.restoreSettings();
    EXPECT_TRUE(store().userDefaultsPrivate());
    EXPECT_EQ(store().secureStringForKey("org_tarnwick_QVT_startURL"), "https://exam.example.org");
    EXPECT_TRUE(*rawStored("org_tarnwick_QVT_startURL") == rawBefore);
    EXPECT_EQ(store().persistedSecureObjectForKey("org_tarnwick_QVT_startURL"), clientStartURL);
}

// ---------------------------------------------------------------------------
// Dictionary helpers

TEST(NSDictionaryExtensionsTest, ValuesAreCopiedOnlyWhereEachHelperSays)
{
    using namespace NSDictionaryExtensions;
    const Dict receiver { { "present", Value(1) }, { "null", Value() } };
    const Dict other { { "present", Value(2) }, { "null", Value(3) }, { "new", Value(4) } };
    struct Case {
        const char* name;
        void (*helper)(Dict&, const Dict&, std::string_view);
        const char* key;
        Dict expected;
    } cases[] = {
        { "set: a value the other has", setMatchingValueInDictionary, "new",
            { { "present", Value(1) }, { "null", Value() }, { "new", Value(4) } } },
        { "set: overwrites", setMatchingValueInDictionary, "present", { { "present", Value(2) }, { "null", Value() } } },
        { "set: nothing when the other has none", setMatchingValueInDictionary, "absent", receiver },
        { "update: only what the receiver has", updateMatchingValueInDictionary, "present",
            { { "present", Value(2) }, { "null", Value() } } },
        { "update: nothing new", updateMatchingValueInDictionary, "new", receiver },
        { "nonexisting: adds what is missing", setNonexistingValueInDictionary, "new",
            { { "present", Value(1) }, { "null", Value() }, { "new", Value(4) } } },
        { "nonexisting: keeps a value", setNonexistingValueInDictionary, "present", receiver },
        { "nonexisting: keeps even the null object", setNonexistingValueInDictionary, "null", receiver },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dict changed = receiver;
        c.helper(changed, other, c.key);
        EXPECT_TRUE(changed == c.expected);
    }
}

}
}
