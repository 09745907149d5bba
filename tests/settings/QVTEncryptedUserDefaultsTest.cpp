#include "settings/QVTEncryptedUserDefaults.h"

#include "StoreTestSupport.h"
#include "platform/core/ValueArchive.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/RNDecryptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace lorvane {
namespace {

using testing_support::StoreTest;
using Dict = Value::Dictionary;
using Array = Value::Array;

class QVTEncryptedUserDefaultsTest : public StoreTest {
protected:
    // A local key in the key store, as setQVTDefaults makes it.
    void makeLocalKey() { (void)cryptor().hasDefaultsKey(); }

    std::string fileContents(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
};

// ---------------------------------------------------------------------------
// Typed readers

TEST_F(QVTEncryptedUserDefaultsTest, TypedReadersAnswerAsThePlatformsNumbersAndStrings)
{
    struct Case {
        const char* name;
        std::optional<Value> stored; // nullopt: never written
        std::optional<std::string> string;
        bool boolean;
        int64_t integer;
        double real;
    } cases[] = {
        { "missing", std::nullopt, std::nullopt, false, 0, 0 },
        { "written as nothing", Value(), std::nullopt, false, 0, 0 },
        { "YES", Value(true), "1", true, 1, 1 },
        { "NO", Value(false), "0", false, 0, 0 },
        { "integer", Value(8706), "8706", true, 8706, 8706 },
        { "negative", Value(-3), "-3", true, -3, -3 },
        { "beyond 32 bits keeps the low bits", Value(int64_t { 0x100000005 }), "4294967301", true, 5, 4294967301.0 },
        { "real", Value(2.5), "2.5", true, 2, 2.5 },
        { "text with a number", Value("12abc"), "12abc", true, 12, 12 },
        { "text YES", Value("YES"), "YES", true, 0, 0 },
        { "text beyond 32 bits is clamped", Value("99999999999"), "99999999999", true, INT32_MAX, 99999999999.0 },
        { "data", Value(Data { 1 }), std::nullopt, false, 0, 0 },
        { "array", Value(Array { Value(1) }), std::nullopt, false, 0, 0 },
    };
    store().setUserDefaultsPrivate(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("org_tarnwick_QVT_case") + c.name;
        if (c.stored)
            store().setSecureObject(c.stored->isNull() ? std::nullopt : c.stored, key);
        EXPECT_EQ(store().secureStringForKey(key), c.string);
        EXPECT_EQ(store().secureBoolForKey(key), c.boolean);
        EXPECT_EQ(store().secureIntegerForKey(key), c.integer);
        EXPECT_DOUBLE_EQ(store().secureDoubleForKey(key), c.real);
        EXPECT_FLOAT_EQ(store().secureFloatForKey(key), static_cast<float>(c.real));
        // With defaults: the default for what has no value, a value below 1
        // counts as absent for integers.
        const bool hasScalar = c.stored && !c.stored->isNull() && (c.stored->isNumber() || c.stored->isString());
        EXPECT_EQ(store().secureBoolForKey(key, true), hasScalar ? c.boolean : true);
        EXPECT_EQ(store().secureIntegerForKey(key, 77), c.integer < 1 ? 77 : c.integer);
    }
}

TEST_F(QVTEncryptedUserDefaultsTest, ContainerReadersCheckTheKind)
{
    store().setUserDefaultsPrivate(true);
    store().setSecureObject(Value(Array { Value("a"), Value("b") }), "org_tarnwick_QVT_strings");
    store().setSecureObject(Value(Array {}), "org_tarnwick_QVT_empty");
    store().setSecureObject(Value(Array { Value("a"), Value(1) }), "org_tarnwick_QVT_mixed");
    store().setSecureObject(Value(Dict { { "k", Value(1) } }), "org_tarnwick_QVT_dictionary");
    store().setSecureObject(Value(Data { 9 }), "org_tarnwick_QVT_data");

    EXPECT_EQ(store().secureStringArrayForKey("org_tarnwick_QVT_strings"), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(store().secureStringArrayForKey("org_tarnwick_QVT_empty"), std::vector<std::string> {});
    EXPECT_FALSE(store().secureStringArrayForKey("org_tarnwick_QVT_mixed"));
    EXPECT_TRUE(store().secureArrayForKey("org_tarnwick_QVT_mixed"));
    EXPECT_FALSE(store().secureArrayForKey("org_tarnwick_QVT_dictionary"));
    EXPECT_TRUE(store().secureDictionaryForKey("org_tarnwick_QVT_dictionary"));
    EXPECT_FALSE(store().secureDictionaryForKey("org_tarnwick_QVT_data"));
    EXPECT_EQ(store().secureDataForKey("org_tarnwick_QVT_data"), Data { 9 });
    EXPECT_FALSE(store().secureDataForKey("org_tarnwick_QVT_strings"));
}

// ---------------------------------------------------------------------------
// Private mode

TEST_F(QVTEncryptedUserDefaultsTest, PrivateModeHoldsNothingAsTheNullObjectAndIgnoresThePersistentStore)
{
    makeLocalKey();
    store().setSecureString("persistent", "org_tarnwick_QVT_startURL");
    store().setUserDefaultsPrivate(true);
    EXPECT_FALSE(store().secureObjectForKey("org_tarnwick_QVT_startURL"));
    EXPECT_EQ(store().persistedSecureObjectForKey("org_tarnwick_QVT_startURL"), Value("persistent"));
    EXPECT_TRUE(store().userDefaultsPrivate());

    store().setSecureObject(std::nullopt, "org_tarnwick_QVT_quitURL");
    EXPECT_TRUE(store().secureObjectForKey("org_tarnwick_QVT_quitURL")->isNull());
    EXPECT_FALSE(store().secureStringForKey("org_tarnwick_QVT_quitURL"));
    EXPECT_TRUE(store().secureBoolForKey("org_tarnwick_QVT_quitURL", true));
    EXPECT_TRUE(store().privateUserDefaults().at("org_tarnwick_QVT_quitURL").isNull());
    // Private values never reach the disk.
    store().setSecureString("exam only", "org_tarnwick_QVT_startURL");
    EXPECT_EQ(fileContents(UserDefaults::standardUserDefaults().path()).find("exam only"), std::string::npos);
    EXPECT_FALSE(resetFlag());
}

TEST_F(QVTEncryptedUserDefaultsTest, PersistedAccessorsReachTheClientSettingsAndKeepTheMode)
{
    makeLocalKey();
    store().setUserDefaultsPrivate(true);
    store().setSecureBool(true, "org_tarnwick_QVT_allowQuit");
    EXPECT_FALSE(store().cachedUserDefaults().empty());
    store().setPersistedSecureBool(true, "cachedSiriSettingKey");
    store().setPersistedSecureObject(Value("kept"), "org_tarnwick_startURLDeepLink");
    EXPECT_TRUE(store().userDefaultsPrivate());
    EXPECT_TRUE(store().cachedUserDefaults().empty());
    EXPECT_FALSE(store().secureObjectForKey("cachedSiriSettingKey"));
    EXPECT_TRUE(store().persistedSecureBoolForKey("cachedSiriSettingKey"));

    restart();
    EXPECT_TRUE(store().secureBoolForKey("cachedSiriSettingKey"));
    EXPECT_EQ(store().secureStringForKey("org_tarnwick_startURLDeepLink"), "kept");
    EXPECT_FALSE(resetFlag());
}

// ---------------------------------------------------------------------------
// Persistent mode: encryption on disk

TEST_F(QVTEncryptedUserDefaultsTest, EveryKindSurvivesARestartEncrypted)
{
    makeLocalKey();
    const Dict values {
        { "org_tarnwick_QVT_b", Value(true) },
        { "org_tarnwick_QVT_i", Value(-42) },
        { "org_tarnwick_QVT_r", Value(0.25) },
        { "org_tarnwick_QVT_s", Value("plain words in the clear") },
        { "org_tarnwick_QVT_d", Value(Data { 0, 1, 2 }) },
        { "org_tarnwick_QVT_t", Value(Date { 86400 }) },
        { "org_tarnwick_QVT_a", Value(Array { Value(1), Value("two") }) },
        { "org_tarnwick_QVT_m", Value(Dict { { "k", Value(false) } }) },
        { "org_tarnwick_configKey", Value(Data(32, 7)) },
        { "fontDownloadAttempted", Value(true) },
    };
    for (const auto& [key, value] : values)
        store().setSecureObject(value, key);
    // Keys are visible, values are not.
    const std::string file = fileContents(UserDefaults::standardUserDefaults().path());
    EXPECT_NE(file.find("org_tarnwick_QVT_s"), std::string::npos);
    EXPECT_EQ(file.find("plain words"), std::string::npos);

    restart();
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        EXPECT_EQ(store().secureObjectForKey(key), value);
    }
    EXPECT_FALSE(resetFlag());
}

TEST_F(QVTEncryptedUserDefaultsTest, ClientKeysUseThePerKeyPasswordOtherKeysTheStorePassphrase)
{
    makeLocalKey();
    store().setSecureInteger(5, "org_tarnwick_QVT_taskBarHeight");
    store().setSecureInteger(6, "cachedTouchBarGlobalSettingsKey");

    auto decrypt = [&](std::string_view key, const RNCryptorSettings& settings, std::string_view password) {
        std::optional<Value> raw = rawStored(key);
        EXPECT_TRUE(raw && raw->isData());
        std::optional<Data> plain = RNDecryptor::decryptData(raw->asData(), settings, password, nullptr);
        return plain ? valuearchive::unarchive(*plain) : std::nullopt;
    };
    auto password = cryptor().passwordForKeyForTesting("org_tarnwick_QVT_taskBarHeight");
    ASSERT_TRUE(password);
    EXPECT_EQ(decrypt("org_tarnwick_QVT_taskBarHeight", kQVTCryptorAES256Settings, password->view()), Value(5));
    EXPECT_EQ(decrypt("cachedTouchBarGlobalSettingsKey", kRNCryptorAES256Settings, kUserDefaultsMasala), Value(6));
    EXPECT_FALSE(decrypt("cachedTouchBarGlobalSettingsKey", kQVTCryptorAES256Settings, password->view()));

    // A new local key without storing again: the client key is lost (and
    // reported), the other key is not.
    ASSERT_TRUE(cryptor().updateUDKey());
    EXPECT_FALSE(store().secureObjectForKey("org_tarnwick_QVT_taskBarHeight"));
    EXPECT_TRUE(resetFlag());
    EXPECT_EQ(countLogged("PREFERENCES CORRUPTED ERROR in [self _objectForKey:org_tarnwick_QVT_taskBarHeight]"), 1u);
    clearResetFlag();
    EXPECT_EQ(store().secureIntegerForKey("cachedTouchBarGlobalSettingsKey"), 6);
    EXPECT_FALSE(resetFlag());
}

TEST_F(QVTEncryptedUserDefaultsTest, UnreadableStoredValuesReadAsNothing)
{
    makeLocalKey();
    store().setSecureString("https://exam.example.org", "org_tarnwick_QVT_startURL");
    store().setSecureBool(true, "fontDownloadAttempted");
    struct Case {
        const char* name;
        std::string key;
        Value raw;
        bool raisesFlag;
        const char* message;
    } cases[] = {
        { "text where an envelope belongs", "org_tarnwick_QVT_startURL", Value("https://evil.example.org"), true,
            "PREFERENCES CORRUPTED ERROR in [self _objectForKey:org_tarnwick_QVT_startURL]" },
        { "damaged envelope", "org_tarnwick_QVT_startURL", Value(Data(100, 3)), true,
            "PREFERENCES CORRUPTED ERROR in [self _objectForKey:org_tarnwick_QVT_startURL]" },
        { "damaged envelope of another key", "fontDownloadAttempted", Value(Data(100, 3)), false,
            "Error in [RNDecryptor decryptData:encrypted withPassword:userDefaultsMasala error:&error]" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearResetFlag();
        size_t before = countLogged(c.message);
        UserDefaults::standardUserDefaults().setObject(c.raw, c.key);
        EXPECT_FALSE(store().secureObjectForKey(c.key));
        EXPECT_EQ(resetFlag(), c.raisesFlag);
        EXPECT_EQ(countLogged(c.message), before + 1);
    }
}

TEST_F(QVTEncryptedUserDefaultsTest, ValuesTheStoreCannotHoldAreRefusedAndTheOldValueStays)
{
    makeLocalKey();
    store().setSecureString("old", "org_tarnwick_QVT_startURL");
    const Dict cacheBefore = store().cachedUserDefaults();
    struct Case {
        const char* name;
        Value value;
    } cases[] = {
        { "the null object", Value() },
        { "a null inside an array", Value(Array { Value("a"), Value() }) },
        { "text that is not UTF-8", Value(std::string("\xff\xfe")) },
        { "a date that is no time", Value(Date { NAN }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().setSecureObject(c.value, "org_tarnwick_QVT_startURL");
        EXPECT_EQ(store().secureStringForKey("org_tarnwick_QVT_startURL"), "old");
        EXPECT_TRUE(store().cachedUserDefaults() == cacheBefore);
    }
    EXPECT_EQ(countLogged("*** -[NSUserDefaults setSecureObject:forKey:]: Attempt to insert non-property value"),
        std::size(cases));
    EXPECT_FALSE(resetFlag());
}

TEST_F(QVTEncryptedUserDefaultsTest, WithoutALocalKeyNothingIsWrittenAndTheFlagIsRaised)
{
    store().setSecureString("x", "org_tarnwick_QVT_startURL");
    EXPECT_FALSE(rawStored("org_tarnwick_QVT_startURL"));
    EXPECT_TRUE(resetFlag());
    EXPECT_EQ(countLogged("PREFERENCES CORRUPTED ERROR in [self setObject:(encrypted x) forKey:org_tarnwick_QVT_startURL]"),
        1u);
}

TEST_F(QVTEncryptedUserDefaultsTest, ADamagedSettingsFileIsLoggedRaisesTheFlagAndIsKeptAside)
{
    const std::string path = UserDefaults::standardUserDefaults().path();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "<?xml version=\"1.0\"?><plist><dict><key>org_tarnwick_QVT_allowQuit";
    restart();
    EXPECT_FALSE(store().secureObjectForKey("org_tarnwick_QVT_allowQuit"));
    EXPECT_TRUE(resetFlag());
    EXPECT_EQ(countLogged("The local settings could not be read and were dropped"), 1u);
    EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
}

// ---------------------------------------------------------------------------
// Cache, checksum and log level

TEST_F(QVTEncryptedUserDefaultsTest, EveryExportedWriteStoresTheChecksumOfTheCache)
{
    makeLocalKey();
    store().setSecureBool(true, "org_tarnwick_QVT_allowQuit");
    store().setSecureString("u", "org_tarnwick_QVT_startURL");
    store().setSecureString("client", "org_tarnwick_startURLDeepLink");
    const Dict expected { { "allowQuit", Value(true) }, { "startURL", Value("u") } };
    EXPECT_TRUE(store().cachedUserDefaults() == expected);
    EXPECT_EQ(store().secureDataForKey("org_tarnwick_currentData1"), QVTCryptor::checksumForLocalPrefDictionary(expected));

    store().setSecureObject(std::nullopt, "org_tarnwick_QVT_startURL");
    EXPECT_FALSE(rawStored("org_tarnwick_QVT_startURL"));
    EXPECT_TRUE(store().cachedUserDefaults() == (Dict { { "allowQuit", Value(true) } }));

    // Entering private mode empties the cache.
    store().setUserDefaultsPrivate(true);
    EXPECT_TRUE(store().cachedUserDefaults().empty());
}

TEST_F(QVTEncryptedUserDefaultsTest, EnableLoggingSwitchesTheLogMaskOffAndBackToTheStoredLevel)
{
    store().setUserDefaultsPrivate(true);
    auto& globals = MyGlobals::sharedMyGlobals();
    store().setSecureInteger(2, "org_tarnwick_QVT_logLevel");
    EXPECT_EQ(globals.logLevel(), 7u);
    store().setSecureBool(false, "org_tarnwick_QVT_enableLogging");
    EXPECT_EQ(globals.logLevel(), 0u);
    store().setSecureBool(true, "org_tarnwick_QVT_enableLogging");
    EXPECT_EQ(globals.logLevel(), 7u);
    EXPECT_EQ(store().logLevel(), Value(2));
}

// ---------------------------------------------------------------------------
// Storing settings dictionaries

TEST_F(QVTEncryptedUserDefaultsTest, StoredDictionariesGetDefaultsFirstAndTheirPrefixes)
{
    store().setUserDefaultsPrivate(true);
    store().storeQVTDictionary(Dict {
        { "allowQuit", Value(false) },
        { "originatorVersion", Value("QVT_iOS_3.0_1") },
        { "copyBrowserExamKeyToClipboardWhenQuitting", Value(true) },
        { "tenantAlias", Value("tenant") },
    });
    const Dict memory = store().privateUserDefaults();
    EXPECT_EQ(memory.at("org_tarnwick_originatorVersion"), Value("QVT_iOS_3.0_1"));
    EXPECT_EQ(memory.at("org_tarnwick_copyBrowserExamKeyToClipboardWhenQuitting"), Value(true));
    EXPECT_EQ(memory.at("org_tarnwick_QVT_allowQuit"), Value(false));
    EXPECT_EQ(memory.at("org_tarnwick_QVT_tenantAlias"), Value("tenant"));
    EXPECT_FALSE(memory.count("org_tarnwick_QVT_originatorVersion"));
    // Every default of the mode is there too.
    for (const auto& [key, value] : store().qvtDefaultSettings()) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(memory.count(key));
    }
    EXPECT_EQ(memory.at("org_tarnwick_QVT_allowPreferencesWindow"), Value(false)); // the exam default
    EXPECT_EQ(store().dictionaryRepresentationQVT().at("tenantAlias"), Value("tenant"));
}

Value process(Dict entry) { return Value(std::move(entry)); }

TEST_F(QVTEncryptedUserDefaultsTest, TheProhibitedProcessesMergeFollowsItsRules)
{
    const Array presets {
        process({ { "executable", Value("Other OS") }, { "identifier", Value("com.example.other") }, { "os", Value(1) } }),
        process({ { "executable", Value("zoom.us") }, { "identifier", Value("us.zoom.xos") }, { "description", Value("") },
            { "active", Value(true) }, { "currentUser", Value(false) }, { "ignoreInAAC", Value(true) },
            { "strongKill", Value(false) } }),
        process({ { "executable", Value("Safari Networking") }, { "identifier", Value("com.apple.WebKit.Networking") },
            { "description", Value("Preset text.") }, { "strongKill", Value(true) } }),
        process({ { "executable", Value("vncserver") }, { "identifier", Value("") }, { "strongKill", Value(true) } }),
        process({ { "executable", Value("Untouched") }, { "identifier", Value("") } }),
    };
    struct Case {
        const char* name;
        Array incoming;
        Array expected;
    } cases[] = {
        { "an empty new list keeps the presets of this system", {},
            { presets[1], presets[2], presets[3], presets[4] } },
        { "an identifier differing in case and diacritics replaces the preset at its place",
            { process({ { "executable", Value("zoom") }, { "identifier", Value("US.Z\xc3\x93OM.xos") },
                { "strongKill", Value(true) }, { "description", Value("mine") } }) },
            { process({ { "executable", Value("zoom") }, { "identifier", Value("US.Z\xc3\x93OM.xos") },
                  { "strongKill", Value(true) }, { "description", Value("") }, { "active", Value(true) },
                  { "currentUser", Value(false) }, { "ignoreInAAC", Value(true) } }),
                presets[2], presets[3], presets[4] } },
        { "a new entry with a description of its own ends with the preset's",
            { process({ { "identifier", Value("com.apple.webkit.networking") }, { "description", Value("mine") } }) },
            { presets[1],
                process({ { "identifier", Value("com.apple.webkit.networking") }, { "description", Value("Preset text.") },
                    { "strongKill", Value(true) } }),
                presets[3], presets[4] } },
        { "an empty description stays empty",
            { process({ { "identifier", Value("com.apple.WebKit.Networking") }, { "description", Value("") },
                { "strongKill", Value(false) } }) },
            { presets[1],
                process({ { "identifier", Value("com.apple.WebKit.Networking") }, { "description", Value("") },
                    { "strongKill", Value(false) } }),
                presets[3], presets[4] } },
        { "a preset matched by executable prefers a new entry without identifier",
            { process({ { "executable", Value("VNCServer") }, { "identifier", Value("org.example.vnc") } }),
                process({ { "executable", Value("vncserver") }, { "identifier", Value("") }, { "active", Value(false) } }) },
            { presets[1], presets[2],
                process({ { "executable", Value("vncserver") }, { "identifier", Value("") }, { "active", Value(false) },
                    { "strongKill", Value(true) } }),
                presets[4], process({ { "executable", Value("VNCServer") }, { "identifier", Value("org.example.vnc") } }) } },
        { "when every candidate has an identifier the first one is taken",
            { process({ { "executable", Value("vncserver") }, { "identifier", Value("a") } }),
                process({ { "executable", Value("vncserver") }, { "identifier", Value("b") } }) },
            { presets[1], presets[2],
                process({ { "executable", Value("vncserver") }, { "identifier", Value("a") }, { "strongKill", Value(true) } }),
                presets[4], process({ { "executable", Value("vncserver") }, { "identifier", Value("b") } }) } },
        { "unmatched new entries follow in their order, duplicates of a match go with it",
            { process({ { "executable", Value("Second") } }), process({ { "identifier", Value("us.zoom.xos") } }),
                process({ { "executable", Value("First") } }), process({ { "identifier", Value("us.zoom.xos") } }) },
            { process({ { "identifier", Value("us.zoom.xos") }, { "active", Value(true) }, { "currentUser", Value(false) },
                  { "ignoreInAAC", Value(true) }, { "strongKill", Value(false) } }),
                presets[2], presets[3], presets[4], process({ { "executable", Value("Second") } }),
                process({ { "executable", Value("First") } }) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Array merged = QVTEncryptedUserDefaults::mergeProhibitedProcesses(presets, c.incoming);
        ASSERT_EQ(merged.size(), c.expected.size());
        for (size_t i = 0; i < merged.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(merged[i] == c.expected[i]);
        }
    }
}

TEST_F(QVTEncryptedUserDefaultsTest, StoringProhibitedProcessesMergesThemIntoTheShippedPresets)
{
    store().setUserDefaultsPrivate(true);
    store().storeQVTDictionary(Dict { { "prohibitedProcesses",
        Value(Array { process({ { "executable", Value("zoom.us") }, { "identifier", Value("US.ZOOM.XOS") },
                          { "description", Value("own text") }, { "os", Value(0) } }),
            process({ { "executable", Value("Extra") }, { "os", Value(0) } }) }) } });
    Array stored = *store().secureArrayForKey("org_tarnwick_QVT_prohibitedProcesses");
    Array presets = store().qvtDefaultSettings().at("org_tarnwick_QVT_prohibitedProcesses").asArray();
    ASSERT_EQ(stored.size(), presets.size() + 1);
    // The preset without a description of its own takes the new entry's place
    // and empties its description.
    EXPECT_EQ(stored[0].find("identifier")->asString(), "US.ZOOM.XOS");
    EXPECT_EQ(stored[0].find("description")->asString(), "");
    EXPECT_EQ(*stored[0].find("strongKill"), Value(false));
    EXPECT_EQ(stored.back().find("executable")->asString(), "Extra");
    for (size_t i = 1; i < presets.size(); ++i)
        EXPECT_TRUE(stored[i] == presets[i]);
}

// ---------------------------------------------------------------------------
// Other applications' preferences

TEST_F(QVTEncryptedUserDefaultsTest, OtherDomainsAreWrittenAndReadThroughTheSearchList)
{
    EXPECT_FALSE(store().valueForDefaultsDomain("com.example.assistant", "StatusMenuVisible"));
    store().setValue(Value(false), "StatusMenuVisible", "com.example.assistant");
    EXPECT_EQ(store().valueForDefaultsDomain("com.example.assistant", "StatusMenuVisible"), Value(false));
    EXPECT_GE(countLogged("addSuiteNamed: com.example.assistant"), 1u);
    store().setValue(Value(1), "k", "../outside");
    EXPECT_EQ(countLogged("Could not write k of the preferences of ../outside"), 1u);
}

}
}
