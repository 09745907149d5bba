#include "settings/QVTCryptor.h"

#include "StoreTestSupport.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Hmac.h"
#include "platform/core/PropertyList.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTSettingsKeys.h"
#include "support/PythonLiteral.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace lorvane {
namespace {

using testing_support::StoreTest;
using Dict = Value::Dictionary;
using Array = Value::Array;

constexpr const char* kPython = "/usr/bin/python3";

// Standard output of a shell command; the test fails when it does not exit with 0.
std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

Dict withPrefix(const Dict& settings)
{
    Dict prefixed;
    for (const auto& [name, value] : settings)
        prefixed.emplace(std::string(kExportedKeyPrefix) + name, value);
    return prefixed;
}

class QVTCryptorTest : public StoreTest {
protected:
    // The client settings as the start-up leaves them.
    void startClient()
    {
        (void)store().setQVTDefaults();
        // Everything logged again, whatever the settings said.
        MyGlobals::sharedMyGlobals().setLogLevel(31);
        clearResetFlag();
    }

    Data stored(std::string_view key) { return store().secureDataForKey(key).value_or(Data {}); }

    std::string pythonScriptFile(const std::string& script)
    {
        std::filesystem::path path = root_ / "peer.py";
        std::ofstream(path) << script;
        return path.string();
    }

    // The configuration key's text, as the verbose log shows it.
    std::string lastConfigKeyText()
    {
        std::string text;
        for (const auto& line : logged()) {
            if (line.rfind("JSON for Config Key: ", 0) == 0)
                text = line.substr(std::strlen("JSON for Config Key: "));
        }
        return text;
    }
};

// ---------------------------------------------------------------------------
// Per-key passwords and the local key

TEST_F(QVTCryptorTest, EveryStoredKeyHasItsOwnPasswordFromTheLocalKey)
{
    EXPECT_FALSE(cryptor().passwordForKeyForTesting("org_tarnwick_QVT_allowQuit"));
    ASSERT_FALSE(cryptor().hasDefaultsKey()); // made a new one
    auto a = cryptor().passwordForKeyForTesting("org_tarnwick_QVT_allowQuit");
    auto b = cryptor().passwordForKeyForTesting("org_tarnwick_QVT_startURL");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 44u);
    EXPECT_EQ(a->back(), '=');
    EXPECT_NE(a->view(), b->view());

    // Independently: Base64 of HMAC-SHA256 keyed with the key name over the local key.
    std::optional<SecureData> localKey = QVTKeychainManager().retrieveKey();
    ASSERT_TRUE(localKey);
    ASSERT_EQ(localKey->size(), 32u);
    const std::string name = "org_tarnwick_QVT_allowQuit";
    Data mac = Hmac::compute(DigestAlgorithm::SHA256, std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()),
        *localKey);
    std::string hex = hexString(mac);
    std::string expected = run(std::string(kPython) + " -c \"import base64,sys; print(base64.b64encode(bytes.fromhex('" + hex
        + "')).decode(), end='')\"");
    EXPECT_EQ(a->view(), expected);

    // A new process finds the same key and the same passwords.
    restart();
    EXPECT_TRUE(cryptor().hasDefaultsKey());
    EXPECT_EQ(cryptor().passwordForKeyForTesting("org_tarnwick_QVT_allowQuit")->view(), a->view());
}

TEST_F(QVTCryptorTest, ANewLocalKeyIsKeptEvenWhenItsItemIsGone)
{
    ASSERT_FALSE(cryptor().hasDefaultsKey());
    std::filesystem::remove_all(root_ / "data/lorvane/keychain");
    ASSERT_TRUE(cryptor().updateUDKey());
    auto password = cryptor().passwordForKeyForTesting("k");
    restart();
    EXPECT_TRUE(cryptor().hasDefaultsKey());
    EXPECT_EQ(cryptor().passwordForKeyForTesting("k")->view(), password->view());
}

TEST_F(QVTCryptorTest, WhenTheKeyStoreRefusesANewKeyTheCurrentOneStaysInUse)
{
    ASSERT_FALSE(cryptor().hasDefaultsKey());
    store().setSecureString("before", "org_tarnwick_QVT_startURL");
    // The key store's folder becomes a file: nothing can be written there.
    std::filesystem::rename(root_ / "data/lorvane/keychain", root_ / "data/lorvane/keychain.moved");
    std::ofstream(root_ / "data/lorvane/keychain") << "in the way";
    EXPECT_FALSE(cryptor().updateUDKey());
    EXPECT_EQ(countLogged("The current key stays in use."), 1u);
    EXPECT_EQ(store().secureStringForKey("org_tarnwick_QVT_startURL"), "before");
    EXPECT_FALSE(resetFlag());
}

// ---------------------------------------------------------------------------
// Browser exam key and local checksum against Debian's plistlib

TEST_F(QVTCryptorTest, BrowserExamKeyAndLocalChecksumEqualPlistlibsForDefaultsAndEdits)
{
    ASSERT_TRUE(std::filesystem::exists(kPython)) << "Debian's python3 is needed (scripts/setup installs it)";
    startClient();
    struct Case {
        const char* name;
        Dict edits; // plain names
    } cases[] = {
        { "defaults", {} },
        { "switches and texts",
            { { "allowQuit", Value(false) }, { "startURL", Value("https://exam.example.org/a?b=1&c=<2> \"q\" 'r'") },
                { "quitURL", Value("") }, { "browserUserAgent", Value("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9d\x84\x9e") },
                { "hashedQuitPassword", Value("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") } } },
        { "numbers", { { "examPageServicePort", Value(-1) }, { "taskBarHeight", Value(int64_t { 1 } << 40) } } },
        { "rules",
            { { "URLFilterEnable", Value(true) },
                { "URLFilterRules",
                    Value(Array {
                        Value(Dict { { "action", Value(1) }, { "active", Value(true) },
                            { "expression", Value("exam.example.org/*") }, { "regex", Value(false) } }),
                        Value(Dict { { "action", Value(0) }, { "active", Value(false) }, { "expression", Value("^a&b$") },
                            { "regex", Value(true) } }) }) } } },
        { "nested data and lists",
            { { "embeddedCertificates",
                  Value(Array { Value(Dict { { "type", Value(1) }, { "name", Value("Identity") },
                      { "certificateData", Value(Data(300, 0xa5)) } }) }) },
                { "permittedProcesses", Value(Array {}) },
                { "tenantAlias", Value("tenant-\xc3\xa9") } } },
    };

    struct Expected {
        std::string bek;
        std::string checksum;
    };
    std::vector<Expected> ours;
    std::ostringstream script;
    script << "import hashlib, hmac, plistlib\ncases = [\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, value] : c.edits)
            store().setSecureObject(value, prefixKey(name));
        (void)cryptor().updateEncryptedUserDefaults(/*updateUserDefaults=*/true, /*updateSalt=*/false);
        ASSERT_FALSE(resetFlag()) << allLogged();
        const Dict settings = store().dictionaryRepresentationQVT();
        const Data salt = stored("org_tarnwick_QVT_examKeySalt");
        ASSERT_EQ(salt.size(), 32u);
        ASSERT_EQ(stored("org_tarnwick_currentData").size(), 32u);
        ours.push_back({ hexString(stored("org_tarnwick_currentData")), hexString(stored("org_tarnwick_currentData1")) });
        script << "  (" << testing::pythonLiteral(Value(salt)) << ", " << testing::pythonLiteral(Value(settings)) << "),\n";
    }
    script << "]\n"
              "for salt, settings in cases:\n"
              "    p = {'org_tarnwick_QVT_' + k: v for k, v in settings.items()}\n"
              "    bek = hmac.new(salt, plistlib.dumps(p, fmt=plistlib.FMT_XML, sort_keys=True), hashlib.sha256)\n"
              "    local = {k: v for k, v in settings.items() if k not in ('examKeySalt', 'logDirectoryOSX')}\n"
              "    checksum = hashlib.sha256(plistlib.dumps(local, fmt=plistlib.FMT_XML, sort_keys=True))\n"
              "    print(bek.hexdigest(), checksum.hexdigest())\n";
    auto theirs = lines(run(std::string(kPython) + " " + pythonScriptFile(script.str())));
    ASSERT_EQ(theirs.size(), std::size(cases));
    for (size_t i = 0; i < theirs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(theirs[i], ours[i].bek + " " + ours[i].checksum);
    }
    // The defaults and every edit differ.
    std::set<std::string> distinct;
    for (const auto& e : ours)
        distinct.insert(e.bek);
    EXPECT_EQ(distinct.size(), ours.size());
}

TEST_F(QVTCryptorTest, AnUnchangedStoreGivesNoNewKeyAndStoresNothing)
{
    startClient();
    const Value rawKey = *rawStored("org_tarnwick_currentData");
    Data computed;
    EXPECT_FALSE(cryptor().updateEncryptedUserDefaults(true, false, &computed));
    EXPECT_EQ(computed, stored("org_tarnwick_currentData"));
    EXPECT_TRUE(*rawStored("org_tarnwick_currentData") == rawKey);

    store().setSecureBool(false, "org_tarnwick_QVT_allowQuit");
    EXPECT_TRUE(cryptor().updateEncryptedUserDefaults(false, false));
    EXPECT_TRUE(*rawStored("org_tarnwick_currentData") == rawKey); // not stored without updateUserDefaults
    EXPECT_TRUE(cryptor().updateEncryptedUserDefaults(true, false));
    EXPECT_FALSE(*rawStored("org_tarnwick_currentData") == rawKey);
    EXPECT_FALSE(cryptor().updateEncryptedUserDefaults(true, false));
}

TEST_F(QVTCryptorTest, NewSaltsKeyEveryChangedUpdateAndTheKeyCoversItsSalt)
{
    startClient();
    std::set<Data> salts { stored("org_tarnwick_QVT_examKeySalt") };
    for (int i = 0; i < 3; ++i) {
        store().setSecureInteger(100 + i, "org_tarnwick_QVT_taskBarHeight");
        Data computed;
        ASSERT_TRUE(cryptor().updateEncryptedUserDefaults(true, true, &computed));
        const Data salt = stored("org_tarnwick_QVT_examKeySalt");
        EXPECT_EQ(salt.size(), 32u);
        EXPECT_TRUE(salts.insert(salt).second) << "a new salt each time";
        // The configuration-key salt was emptied.
        EXPECT_EQ(stored("org_tarnwick_QVT_configKeySalt"), Data {});
        // HMAC under the new salt over the settings that hold it.
        std::optional<Data> xml = plist::writeXml(Value(withPrefix(store().dictionaryRepresentationQVT())));
        ASSERT_TRUE(xml);
        EXPECT_EQ(computed, Hmac::compute(DigestAlgorithm::SHA256, salt, *xml));
        EXPECT_EQ(stored("org_tarnwick_currentData"), computed);
    }
}

TEST_F(QVTCryptorTest, AnEmptySaltIsReplacedWhateverTheFlags)
{
    startClient();
    const Data before = stored("org_tarnwick_currentData");
    store().setSecureObject(Value(Data {}), "org_tarnwick_QVT_examKeySalt");
    EXPECT_TRUE(cryptor().updateEncryptedUserDefaults(false, false));
    EXPECT_EQ(stored("org_tarnwick_QVT_examKeySalt").size(), 32u);
    EXPECT_EQ(countLogged("Generated Browser Exam Key salt as there was none defined yet."), 2u); // start-up and now
    EXPECT_EQ(stored("org_tarnwick_currentData"), before);
}

TEST_F(QVTCryptorTest, DifferentSaltsGiveDifferentKeysButTheSameChecksum)
{
    startClient();
    const Data firstKey = stored("org_tarnwick_currentData");
    const Data firstChecksum = stored("org_tarnwick_currentData1");
    store().setSecureObject(Value(Data(32, 1)), "org_tarnwick_QVT_examKeySalt");
    ASSERT_TRUE(cryptor().updateEncryptedUserDefaults(true, false));
    EXPECT_NE(stored("org_tarnwick_currentData"), firstKey);
    EXPECT_EQ(stored("org_tarnwick_currentData1"), firstChecksum);
    EXPECT_TRUE(cryptor().checkExamSettings(firstChecksum));
    EXPECT_FALSE(cryptor().checkExamSettings(Data(32, 0)));
}

// ---------------------------------------------------------------------------
// Faults of the browser exam key update

TEST_F(QVTCryptorTest, AValueOfTheWrongKindResetsTheClientSettingsOnceWithoutDeadlock)
{
    startClient();
    store().setSecureString("yes", "org_tarnwick_QVT_allowQuit");
    EXPECT_TRUE(cryptor().updateEncryptedUserDefaults(true, false));
    EXPECT_TRUE(resetFlag());
    EXPECT_EQ(countLogged("Value for key org_tarnwick_QVT_allowQuit is not having the correct class!"), 1u);
    EXPECT_EQ(countLogged("Triggering present alert for 'Local QVT settings have been reset'"), 1u);
    EXPECT_EQ(countLogged("Client settings have been reset!"), 1u);
    EXPECT_TRUE(store().qvtKeysSet().empty());
    // The reset store has keys of its own again.
    EXPECT_EQ(stored("org_tarnwick_currentData").size(), 32u);
    EXPECT_EQ(stored("org_tarnwick_configKey").size(), 32u);
    EXPECT_FALSE(cryptor().updateEncryptedUserDefaults(true, false));
}

TEST_F(QVTCryptorTest, AWrongKindInExamSettingsResetsOnceAndIsLeftOutOfTheKey)
{
    startClient();
    store().setUserDefaultsPrivate(true);
    store().storeQVTDictionary(Dict {});
    store().setSecureString("yes", "org_tarnwick_QVT_allowQuit");
    clearResetFlag();
    EXPECT_TRUE(cryptor().updateEncryptedUserDefaults(true, false));
    EXPECT_TRUE(resetFlag());
    EXPECT_EQ(countLogged("Client settings have been reset!"), 1u);
    EXPECT_EQ(countLogged("The browser exam key leaves out the keys that still have the wrong class after the reset"),
        1u);
    // The key covers everything but the bad value.
    Dict covered = withPrefix(store().dictionaryRepresentationQVT());
    covered.erase("org_tarnwick_QVT_allowQuit");
    std::optional<Data> xml = plist::writeXml(Value(covered));
    ASSERT_TRUE(xml);
    EXPECT_EQ(stored("org_tarnwick_currentData"),
        Hmac::compute(DigestAlgorithm::SHA256, stored("org_tarnwick_QVT_examKeySalt"), *xml));
}

TEST_F(QVTCryptorTest, ASettingWrittenAsNothingIsAbsentFromTheKeyNeverAnEmptyKey)
{
    startClient();
    store().setUserDefaultsPrivate(true);
    store().storeQVTDictionary(Dict {});
    store().setSecureObject(std::nullopt, "org_tarnwick_QVT_quitURL");
    EXPECT_TRUE(cryptor().updateEncryptedUserDefaults(true, false));
    const Data key = stored("org_tarnwick_currentData");
    ASSERT_EQ(key.size(), 32u);
    Dict covered = withPrefix(store().dictionaryRepresentationQVT());
    EXPECT_FALSE(covered.count("org_tarnwick_QVT_quitURL"));
    std::optional<Data> xml = plist::writeXml(Value(covered));
    ASSERT_TRUE(xml);
    EXPECT_EQ(key, Hmac::compute(DigestAlgorithm::SHA256, stored("org_tarnwick_QVT_examKeySalt"), *xml));
    EXPECT_FALSE(resetFlag());
}

TEST_F(QVTCryptorTest, UpdatesFromSeveralThreadsRunOneAtATime)
{
    startClient();
    std::vector<std::thread> threads;
    std::atomic<int> changed { 0 };
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                if (t == 0)
                    QVTEncryptedUserDefaults::standardUserDefaults().setSecureInteger(i + 1, "org_tarnwick_QVT_taskBarHeight");
                if (QVTCryptor::sharedQVTCryptor().updateEncryptedUserDefaults(true, false))
                    ++changed;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_GE(changed.load(), 1);
    EXPECT_FALSE(cryptor().updateEncryptedUserDefaults(true, false));
    EXPECT_FALSE(resetFlag());
}

// ---------------------------------------------------------------------------
// Configuration key

TEST_F(QVTCryptorTest, TheConfigurationKeyOfTheExampleIsTheSha256OfItsText)
{
    const std::string text = "{\"allowQuit\":true,\"examKeySalt\":\"\",\"URLFilterRules\":[{\"action\":1,\"active\":true,"
                             "\"expression\":\"a\",\"regex\":false}]}";
    Dict settings {
        { "allowQuit", Value(true) },
        { "examKeySalt", Value(Data {}) },
        { "originatorVersion", Value("x") },
        { "URLFilterRules",
            Value(Array { Value(Dict { { "action", Value(1) }, { "active", Value(true) }, { "expression", Value("a") },
                { "regex", Value(false) } }) }) },
    };
    Dict containedKeys;
    Data key;
    Dict covered = cryptor().updateConfigKeyInSettings(settings, containedKeys, key);
    EXPECT_EQ(lastConfigKeyText(), text);
    std::string sum = run("printf '%s' '" + text + "' | sha256sum");
    EXPECT_EQ(hexString(key), sum.substr(0, 64));
    settings.erase("originatorVersion");
    EXPECT_TRUE(covered == settings);
    EXPECT_TRUE(containedKeys
        == (Dict { { "rootSettings",
                       Value(Array { Value("allowQuit"), Value("examKeySalt"), Value("URLFilterRules") }) },
            { "URLFilterRules",
                Value(Array { Value("action"), Value("active"), Value("expression"), Value("regex") }) } }));
    EXPECT_FALSE(resetFlag());
}

TEST_F(QVTCryptorTest, TheConfigurationKeyTextFollowsItsRules)
{
    struct Case {
        const char* name;
        Dict settings;
        std::string text;
    } cases[] = {
        { "keys sort with ASCII letters folded, character by character",
            { { "b", Value(1) }, { "A", Value(2) }, { "aB", Value(3) }, { "a_b", Value(4) }, { "enableF2", Value(true) },
                { "enableF10", Value(true) }, { "enableF1", Value(false) }, { "URLFilterRules", Value(Array {}) },
                { "urlFilterRegex", Value(false) }, { "URLFilterEnable", Value(true) } },
            "{\"A\":2,\"a_b\":4,\"aB\":3,\"b\":1,\"enableF1\":false,\"enableF10\":true,\"enableF2\":true,"
            "\"URLFilterEnable\":true,\"urlFilterRegex\":false,\"URLFilterRules\":[]}" },
        { "originatorVersion is dropped at every level",
            { { "originatorVersion", Value("r") },
                { "proxies", Value(Dict { { "originatorVersion", Value("p") }, { "HTTPEnable", Value(true) } }) },
                { "URLFilterRules",
                    Value(Array { Value(Dict { { "originatorVersion", Value("u") }, { "active", Value(true) } }) }) } },
            "{\"proxies\":{\"HTTPEnable\":true},\"URLFilterRules\":[{\"active\":true}]}" },
        { "an empty dictionary after the first element loses its brace",
            { { "URLFilterRules", Value(Array { Value(Dict {}), Value(Dict {}) }) } },
            "{\"URLFilterRules\":[{},}]}" },
        { "so does one that held only originatorVersion",
            { { "URLFilterRules",
                Value(Array { Value(Dict { { "active", Value(true) } }),
                    Value(Dict { { "originatorVersion", Value("v") } }) }) } },
            "{\"URLFilterRules\":[{\"active\":true},}]}" },
        { "an empty first element keeps its braces",
            { { "URLFilterRules", Value(Array { Value(Dict {}), Value(Dict { { "active", Value(false) } }) }) } },
            "{\"URLFilterRules\":[{},{\"active\":false}]}" },
        { "an empty nested dictionary is dropped with its key, an empty array is not",
            { { "proxies", Value(Dict { { "originatorVersion", Value("p") } }) }, { "permittedProcesses", Value(Array {}) } },
            "{\"permittedProcesses\":[]}" },
        { "texts go unescaped, data as Base64, numbers bare",
            { { "s", Value("a\"b\\c") }, { "e", Value("") }, { "d0", Value(Data {}) }, { "d3", Value(Data { 1, 2, 3 }) },
                { "n", Value(-1) }, { "z", Value(0) }, { "p", Value(8706) }, { "r", Value(0.5) } },
            "{\"d0\":\"\",\"d3\":\"AQID\",\"e\":\"\",\"n\":-1,\"p\":8706,\"r\":0.5,\"s\":\"a\"b\\c\",\"z\":0}" },
        { "scalars in lists", { { "ExceptionsList", Value(Array { Value("a"), Value(2), Value(true) }) } },
            "{\"ExceptionsList\":[\"a\",2,true]}" },
        { "nothing", {}, "{}" },
    };
    std::ostringstream files;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        Dict containedKeys;
        Data key;
        (void)cryptor().updateConfigKeyInSettings(c.settings, containedKeys, key);
        EXPECT_EQ(lastConfigKeyText(), c.text);
        std::filesystem::path file = root_ / ("text" + std::to_string(i));
        std::ofstream(file, std::ios::binary) << c.text;
        files << " '" << file.string() << "'";
        EXPECT_EQ(hexString(key), hexString(sha256(std::span(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()))));
    }
    auto sums = lines(run("sha256sum" + files.str()));
    ASSERT_EQ(sums.size(), std::size(cases));
    for (size_t i = 0; i < sums.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Dict containedKeys;
        Data key;
        (void)cryptor().updateConfigKeyInSettings(cases[i].settings, containedKeys, key);
        EXPECT_EQ(sums[i].substr(0, 64), hexString(key));
    }
    EXPECT_FALSE(resetFlag());
}

TEST_F(QVTCryptorTest, TheContainedKeysRecordOnlyGrows)
{
    Dict containedKeys;
    Data key;
    (void)cryptor().updateConfigKeyInSettings(Dict { { "b", Value(1) }, { "A", Value(1) } }, containedKeys, key);
    (void)cryptor().updateConfigKeyInSettings(Dict { { "c", Value(1) }, { "a", Value(1) } }, containedKeys, key);
    EXPECT_TRUE(containedKeys.at("rootSettings") == Value(Array { Value("A"), Value("a"), Value("b"), Value("c") }));
}

TEST_F(QVTCryptorTest, TheStoredConfigurationKeyStaysUntilItIsRemoved)
{
    startClient();
    const Data first = stored("org_tarnwick_configKey");
    ASSERT_EQ(first.size(), 32u);
    store().setSecureBool(false, "org_tarnwick_QVT_allowQuit");
    ASSERT_TRUE(cryptor().updateEncryptedUserDefaults(true, false));
    EXPECT_EQ(stored("org_tarnwick_configKey"), first);
    store().setSecureObject(std::nullopt, "org_tarnwick_configKey");
    ASSERT_FALSE(cryptor().updateEncryptedUserDefaults(true, false));
    EXPECT_NE(stored("org_tarnwick_configKey"), first);
    EXPECT_EQ(stored("org_tarnwick_configKey").size(), 32u);
}

TEST_F(QVTCryptorTest, AWrongKindInTheConfigurationKeyResetsAndDropsTheLevel)
{
    startClient();
    Dict containedKeys;
    Data key;
    Dict covered = cryptor().updateConfigKeyInSettings(
        Dict { { "URLFilterRules", Value(Array { Value(Dict { { "active", Value("yes") } }) }) } }, containedKeys, key);
    EXPECT_TRUE(covered == (Dict { { "URLFilterRules", Value(Array { Value(Dict {}) }) } }));
    EXPECT_TRUE(resetFlag());
    EXPECT_EQ(countLogged("Client settings have been reset!"), 1u);
    EXPECT_EQ(lastConfigKeyText(), "{\"URLFilterRules\":[{]}");
}

TEST_F(QVTCryptorTest, SettingsAreValidatedAtEveryLevelWithoutTouchingTheStore)
{
    struct Case {
        const char* name;
        Dict settings;
        bool valid;
        const char* offending;
    } cases[] = {
        { "nothing", {}, true, "" },
        { "right kinds", { { "allowQuit", Value(false) }, { "examPageServicePort", Value(1) },
                             { "startURL", Value("u") }, { "unknownSetting", Value(Data {}) },
                             { "originatorVersion", Value(3) } },
            true, "" },
        { "an integer where a Boolean is expected counts as a number", { { "allowQuit", Value(1) } }, true, "" },
        { "text where a Boolean is expected", { { "allowQuit", Value("YES") } }, false, "allowQuit" },
        { "a rule whose switch is text",
            { { "URLFilterRules", Value(Array { Value(Dict { { "active", Value("yes") } }) }) } }, false,
            "URLFilterRules/active" },
        { "a proxy port as text", { { "proxies", Value(Dict { { "HTTPPort", Value("80") } }) } }, false,
            "proxies/HTTPPort" },
        { "a null value", { { "startURL", Value() } }, false, "startURL" },
        { "a null list entry", { { "prohibitedProcesses", Value(Array { Value() }) } }, false, "prohibitedProcesses" },
        { "a list where a dictionary is expected", { { "proxies", Value(Array {}) } }, false, "proxies" },
    };
    Dict defaults = QVTSettings::sharedQVTSettings()
                        .getDefaultDictionaryForKey("rootSettings", QVTSettingsMode::Persistent)
                        .value();
    EXPECT_TRUE(QVTCryptor::validateSettingsClasses(defaults, QVTSettingsMode::Persistent));
    EXPECT_TRUE(QVTCryptor::validateSettingsClasses(defaults, QVTSettingsMode::Private));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string offending = "stale";
        EXPECT_EQ(QVTCryptor::validateSettingsClasses(c.settings, QVTSettingsMode::Private, &offending), c.valid);
        EXPECT_EQ(offending, c.offending);
    }
    EXPECT_FALSE(resetFlag());
    EXPECT_FALSE(std::filesystem::exists(UserDefaults::standardUserDefaults().path()));
}

}
}
