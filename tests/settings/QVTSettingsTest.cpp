#include "settings/QVTSettings.h"

#include "global/MyGlobals.h"
#include "platform/core/BuildInfo.h"
#include "settings/QVTSettingsKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lorvane {
namespace {

constexpr const char* kTestHome = "/home/candidate";

// One line of the expected-defaults fixture.
struct ExpectedEntry {
    std::string name;
    std::string kind;
    std::string value;
};

struct ExpectedPreset {
    std::string executable;
    std::string identifier;
    bool strongKill = false;
    std::string description;
};

struct ExpectedDefaults {
    std::map<std::string, std::vector<ExpectedEntry>> sections;
    std::vector<ExpectedPreset> presets;
};

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, '\t'))
        fields.push_back(field);
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

const ExpectedDefaults& expectedDefaults()
{
    static const ExpectedDefaults expected = [] {
        ExpectedDefaults result;
        std::ifstream file(LORVANE_FIXTURES_DIR "/settings/defaults.txt");
        EXPECT_TRUE(file.good());
        std::string line;
        std::string section;
        while (std::getline(file, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            if (line.front() == '[' && line.back() == ']') {
                section = line.substr(1, line.size() - 2);
                continue;
            }
            auto fields = splitTabs(line);
            if (section == "presetProhibitedProcesses") {
                EXPECT_EQ(fields.size(), 4u) << line;
                fields.resize(4);
                result.presets.push_back({ fields[0], fields[1], fields[2] == "YES", fields[3] });
            } else {
                EXPECT_EQ(fields.size(), 3u) << line;
                fields.resize(3);
                result.sections[section].push_back({ fields[0], fields[1], fields[2] });
            }
        }
        return result;
    }();
    return expected;
}

const std::vector<ExpectedEntry>& expectedSection(const std::string& name)
{
    static const std::vector<ExpectedEntry> kNone;
    auto found = expectedDefaults().sections.find(name);
    EXPECT_NE(found, expectedDefaults().sections.end()) << name;
    return found == expectedDefaults().sections.end() ? kNone : found->second;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Checks one default against its fixture line: kind first, then value.
void expectDefault(const Value& actual, const ExpectedEntry& expected)
{
    SCOPED_TRACE(expected.name);
    if (expected.kind == "boolean") {
        ASSERT_TRUE(actual.isBoolean()) << actual.kindName();
        EXPECT_EQ(actual.asBoolean(), expected.value == "YES");
    } else if (expected.kind == "integer") {
        ASSERT_TRUE(actual.isInteger()) << actual.kindName();
        EXPECT_EQ(actual.asInteger(), std::stoll(expected.value));
    } else if (expected.kind == "string") {
        ASSERT_TRUE(actual.isString()) << actual.kindName();
        if (expected.value == "{ANY}") {
            EXPECT_FALSE(actual.asString().empty());
        } else {
            std::string value = replaceAll(expected.value, "{HOME}", kTestHome);
            value = replaceAll(value, "{SHORT}", buildinfo::kShortVersion);
            value = replaceAll(value, "{BUILD}", buildinfo::kBuildNumber);
            EXPECT_EQ(actual.asString(), value);
        }
    } else if (expected.kind == "data") {
        ASSERT_TRUE(actual.isData()) << actual.kindName();
        EXPECT_TRUE(actual.asData().empty());
    } else if (expected.kind == "array") {
        ASSERT_TRUE(actual.isArray()) << actual.kindName();
        EXPECT_TRUE(actual.asArray().empty());
    } else if (expected.kind == "dictionary") {
        ASSERT_TRUE(actual.isDictionary()) << actual.kindName();
        EXPECT_TRUE(actual.asDictionary().empty());
    } else {
        ADD_FAILURE() << "unknown kind " << expected.kind;
    }
}

// `actual` holds exactly the fixture's keys, each with its kind and value.
void expectDefaults(
    const Value::Dictionary& actual, const std::vector<ExpectedEntry>& expected, const std::string& prefix = {})
{
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto& entry : expected) {
        auto found = actual.find(prefix + entry.name);
        if (found == actual.end()) {
            ADD_FAILURE() << "missing " << prefix + entry.name;
            continue;
        }
        expectDefault(found->second, entry);
    }
}

const Value::Dictionary& dictionaryAt(const Value::Dictionary& dictionary, const std::string& key)
{
    static const Value::Dictionary kNone;
    auto found = dictionary.find(key);
    EXPECT_TRUE(found != dictionary.end() && found->second.isDictionary()) << key;
    return found != dictionary.end() && found->second.isDictionary() ? found->second.asDictionary() : kNone;
}

const Value::Array& arrayAt(const Value::Dictionary& dictionary, const std::string& key)
{
    static const Value::Array kNone;
    auto found = dictionary.find(key);
    EXPECT_TRUE(found != dictionary.end() && found->second.isArray()) << key;
    return found != dictionary.end() && found->second.isArray() ? found->second.asArray() : kNone;
}

constexpr const char* kTemplateNames[] = { "additionalResources", "permittedProcesses", "prohibitedProcesses",
    "URLFilterRules", "embeddedCertificates", "proxies" };

// Runs every test with a known home folder; the download folder default follows it.
class QVTSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* home = std::getenv("HOME"))
            savedHome_ = home;
        setenv("HOME", kTestHome, 1);
    }
    void TearDown() override
    {
        if (savedHome_)
            setenv("HOME", savedHome_->c_str(), 1);
        else
            unsetenv("HOME");
    }

    // A provider of its own, extended like the program's.
    QVTSettings settings_ { QVTSettings::extensionsNamed(MyGlobals::QVTExtensions()) };

private:
    std::optional<std::string> savedHome_;
};

TEST_F(QVTSettingsTest, BuiltInDefaultsAreRootSettingsAndSixTemplates)
{
    const auto defaults = QVTSettings::defaultQVTSettings();
    std::vector<std::string> names;
    for (const auto& [name, value] : defaults) {
        names.push_back(name);
        EXPECT_TRUE(value.isDictionary()) << name;
    }
    std::vector<std::string> expected(std::begin(kTemplateNames), std::end(kTemplateNames));
    expected.push_back("rootSettings");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(QVTSettingsTest, RootDefaultsMatchTheExpectedTable)
{
    const auto defaults = QVTSettings::defaultQVTSettings();
    const auto& root = dictionaryAt(defaults, "rootSettings");
    EXPECT_EQ(root.size(), 230u);
    expectDefaults(root, expectedSection("rootSettings"));
}

TEST_F(QVTSettingsTest, RootDefaultsCountPerKind)
{
    const auto defaults = QVTSettings::defaultQVTSettings();
    std::map<std::string, int> counts;
    for (const auto& [name, value] : dictionaryAt(defaults, "rootSettings")) {
        if (value.isBoolean())
            ++counts[value.asBoolean() ? "YES" : "NO"];
        else
            ++counts[std::string(value.kindName())];
    }
    const std::map<std::string, int> expected { { "YES", 71 }, { "NO", 82 }, { "integer", 37 }, { "string", 29 },
        { "array", 8 }, { "data", 2 }, { "dict", 1 } };
    EXPECT_EQ(counts, expected);
}

TEST_F(QVTSettingsTest, SampleRootDefaultsKeepTheirKinds)
{
    struct Case {
        const char* name;
        Value value;
    } const kCases[] = {
        { "allowQuit", Value(true) },
        { "logLevel", Value(3) },
        { "qvtConfigPurpose", Value(1) },
        { "enableF10", Value(true) },
        { "URLFilterEnable", Value(false) },
        { "urlFilterRegex", Value(false) },
        { "examPageServicePort", Value(8706) },
        { "browserMessagingSocket", Value("ws:\\localhost:8706") },
        { "newBrowserWindowByLinkWidth", Value("1000") },
        { "downloadDirectoryOSX", Value("/home/candidate/Downloads") },
        { "examKeySalt", Value(Data {}) },
        { "hashedQuitPassword", Value("") },
    };
    const auto defaults = QVTSettings::defaultQVTSettings();
    const auto& root = dictionaryAt(defaults, "rootSettings");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto found = root.find(c.name);
        ASSERT_NE(found, root.end());
        EXPECT_EQ(found->second.kindName(), c.value.kindName());
        EXPECT_TRUE(found->second == c.value);
    }
}

TEST_F(QVTSettingsTest, DownloadFolderFollowsTheHomeFolder)
{
    struct Case {
        const char* home;
        const char* folder;
    } const kCases[] = {
        { "/home/ana", "/home/ana/Downloads" },
        { "/home/ana/", "/home/ana/Downloads" },
        { "/", "/Downloads" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.home);
        setenv("HOME", c.home, 1);
        const auto defaults = QVTSettings::defaultQVTSettings();
        EXPECT_TRUE(dictionaryAt(defaults, "rootSettings").at("downloadDirectoryOSX") == Value(c.folder));
    }
}

TEST_F(QVTSettingsTest, ItemTemplatesMatchTheExpectedTables)
{
    struct Case {
        const char* name;
        size_t size;
    } const kCases[] = {
        { "additionalResources", 9 },
        { "permittedProcesses", 15 },
        { "prohibitedProcesses", 10 },
        { "URLFilterRules", 4 },
        { "embeddedCertificates", 3 },
        { "proxies", 37 },
    };
    const auto defaults = QVTSettings::defaultQVTSettings();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto& itemTemplate = dictionaryAt(defaults, c.name);
        EXPECT_EQ(itemTemplate.size(), c.size);
        expectDefaults(itemTemplate, expectedSection(c.name));
    }
}

TEST_F(QVTSettingsTest, ClientOnlyDefaultsUseTheClientPrefix)
{
    const auto defaults = settings_.qvtDefaultSettings(QVTSettingsMode::Persistent);
    const auto& expected = expectedSection("clientOnly");
    EXPECT_EQ(expected.size(), 12u);
    for (const auto& entry : expected) {
        auto found = defaults.find("org_tarnwick_" + entry.name);
        ASSERT_NE(found, defaults.end()) << entry.name;
        expectDefault(found->second, entry);
        EXPECT_EQ(defaults.count("org_tarnwick_QVT_" + entry.name), 0u) << entry.name;
    }
    EXPECT_TRUE(defaults.at("org_tarnwick_originatorVersion")
        == Value(std::string("QVT_OSX_") + buildinfo::kShortVersion + "_" + buildinfo::kBuildNumber));
}

TEST_F(QVTSettingsTest, StoredDefaultsHoldEveryDefaultUnderItsStoredKey)
{
    for (auto mode : { QVTSettingsMode::Persistent, QVTSettingsMode::Private }) {
        SCOPED_TRACE(mode == QVTSettingsMode::Private ? "private" : "persistent");
        const auto defaults = settings_.qvtDefaultSettings(mode);
        EXPECT_EQ(defaults.size(), 242u);
        for (const auto& entry : expectedSection("rootSettings"))
            EXPECT_EQ(defaults.count(prefixKey(entry.name)), 1u) << entry.name;
        // Handed out by name, the empty "proxies" becomes its template.
        const auto& proxies = dictionaryAt(defaults, "org_tarnwick_QVT_proxies");
        expectDefaults(proxies, expectedSection("proxies"));
        EXPECT_EQ(arrayAt(defaults, "org_tarnwick_QVT_prohibitedProcesses").size(), 79u);
        EXPECT_TRUE(defaults.at("org_tarnwick_QVT_logLevel") == Value(3));
        EXPECT_TRUE(defaults.at("org_tarnwick_configFileShareBrowserExamKey") == Value(true));
    }
}

TEST_F(QVTSettingsTest, ExamDefaultsDifferOnlyInThePreferencesWindow)
{
    auto persistent = settings_.qvtDefaultSettings(QVTSettingsMode::Persistent);
    auto exam = settings_.qvtDefaultSettings(QVTSettingsMode::Private);
    EXPECT_TRUE(persistent.at("org_tarnwick_QVT_allowPreferencesWindow") == Value(true));
    EXPECT_TRUE(exam.at("org_tarnwick_QVT_allowPreferencesWindow") == Value(false));
    exam["org_tarnwick_QVT_allowPreferencesWindow"] = Value(true);
    EXPECT_TRUE(Value(exam) == Value(persistent));

    EXPECT_TRUE(Value(settings_.defaultSettings(QVTSettingsMode::Private)) == Value(settings_.defaultExamSettings()));
    EXPECT_TRUE(
        Value(settings_.defaultSettings(QVTSettingsMode::Persistent)) == Value(settings_.defaultClientSettings()));
}

TEST_F(QVTSettingsTest, PresetProhibitedProcessesMatchTheExpectedList)
{
    const auto client = settings_.defaultClientSettings();
    const auto& processes = arrayAt(dictionaryAt(client, "rootSettings"), "prohibitedProcesses");
    const auto& expected = expectedDefaults().presets;
    ASSERT_EQ(expected.size(), 79u);
    ASSERT_EQ(processes.size(), expected.size());
    const auto& itemTemplate = dictionaryAt(client, "prohibitedProcesses");
    for (size_t i = 0; i < processes.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i + 1) + " " + expected[i].executable);
        ASSERT_TRUE(processes[i].isDictionary());
        const auto& entry = processes[i].asDictionary();
        // Every entry is a complete prohibited process: the template's keys, no others.
        EXPECT_EQ(entry.size(), 10u);
        for (const auto& [key, value] : itemTemplate)
            EXPECT_EQ(entry.count(key), 1u) << key;
        EXPECT_TRUE(entry.at("executable") == Value(expected[i].executable));
        EXPECT_TRUE(entry.at("identifier") == Value(expected[i].identifier));
        EXPECT_TRUE(entry.at("strongKill") == Value(expected[i].strongKill));
        EXPECT_TRUE(entry.at("description") == Value(expected[i].description));
        EXPECT_TRUE(entry.at("os") == Value(0));
        EXPECT_TRUE(entry.at("active") == Value(true));
        EXPECT_TRUE(entry.at("ignoreInAAC") == Value(true));
        EXPECT_TRUE(entry.at("currentUser") == Value(false));
        EXPECT_TRUE(entry.at("user") == Value(""));
        EXPECT_TRUE(entry.at("allowedExecutables") == Value(""));
    }
}

TEST_F(QVTSettingsTest, PresetSpecialEntries)
{
    struct Case {
        size_t number; // 1-based, as the list is numbered
        const char* executable;
        const char* identifier;
        bool strongKill;
        bool hasDescription;
    } const kCases[] = {
        { 1, "zoom.us", "us.zoom.xos", false, false },
        { 17, "vncserver", "", false, true },
        { 21, "Camtasia*", "com.techsmith.camtasia*", false, false },
        { 22, "Alfred*", "com.runningwithcrayons.Alfred*", false, false },
        { 23, "Safari Networking", "com.apple.WebKit.Networking", true, true },
        { 28, "Microsoft Edge Helper", "", true, true },
        { 29, "Discord", "com.hnc.Discord*", false, false },
        { 30, "plugin-container", "org.mozilla.plugincontainer", true, true },
        { 31, "AnyDesk", "com.philandro.anydesk", true, false },
        { 79, "Steam", "", true, false },
    };
    const auto client = settings_.defaultClientSettings();
    const auto& processes = arrayAt(dictionaryAt(client, "rootSettings"), "prohibitedProcesses");
    ASSERT_EQ(processes.size(), 79u);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.executable);
        const auto& entry = processes[c.number - 1].asDictionary();
        EXPECT_TRUE(entry.at("executable") == Value(c.executable));
        EXPECT_TRUE(entry.at("identifier") == Value(c.identifier));
        EXPECT_TRUE(entry.at("strongKill") == Value(c.strongKill));
        EXPECT_EQ(entry.at("description").asString().empty(), !c.hasDescription);
    }
    EXPECT_TRUE(processes[32] == processes[33]);
    EXPECT_TRUE(processes[32].asDictionary().at("executable") == Value("GoToMeeting"));
    // The first GoToMeeting entry is a different one: it does not kill strongly.
    EXPECT_FALSE(processes[9] == processes[32]);
}

TEST_F(QVTSettingsTest, DefaultDictionaryForKey)
{
    struct Case {
        const char* name;
        QVTSettingsMode mode;
        std::optional<size_t> size; // nullopt: no dictionary at all
    } const kCases[] = {
        { "", QVTSettingsMode::Persistent, std::nullopt },
        { "", QVTSettingsMode::Private, std::nullopt },
        { "URLFilterRules", QVTSettingsMode::Persistent, 4 },
        { "proxies", QVTSettingsMode::Private, 37 },
        { "embeddedCertificates", QVTSettingsMode::Persistent, 3 },
        { "rootSettings", QVTSettingsMode::Persistent, 230 },
        { "rootSettings", QVTSettingsMode::Private, 230 },
        { "noSuchList", QVTSettingsMode::Persistent, 0 },
        // A root setting's name is no entry of the defaults.
        { "allowQuit", QVTSettingsMode::Persistent, 0 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto dictionary = settings_.getDefaultDictionaryForKey(c.name, c.mode);
        ASSERT_EQ(dictionary.has_value(), c.size.has_value());
        if (dictionary)
            EXPECT_EQ(dictionary->size(), *c.size);
    }

    auto rules = settings_.getDefaultDictionaryForKey("URLFilterRules", QVTSettingsMode::Persistent);
    expectDefaults(*rules, expectedSection("URLFilterRules"));

    auto root = settings_.getDefaultDictionaryForKey("rootSettings", QVTSettingsMode::Private);
    expectDefaults(dictionaryAt(*root, "proxies"), expectedSection("proxies"));
    EXPECT_TRUE(root->at("allowPreferencesWindow") == Value(false));
    // The built-in root still holds the empty dictionary.
    EXPECT_TRUE(
        dictionaryAt(QVTSettings::defaultQVTSettings(), "rootSettings").at("proxies") == Value(Value::Dictionary {}));
}

TEST_F(QVTSettingsTest, SharedProviderIsExtendedByThePresets)
{
    auto& shared = QVTSettings::sharedQVTSettings();
    EXPECT_EQ(&shared, &QVTSettings::sharedQVTSettings());
    auto defaults = shared.qvtDefaultSettings(QVTSettingsMode::Persistent);
    EXPECT_EQ(arrayAt(defaults, "org_tarnwick_QVT_prohibitedProcesses").size(), 79u);
    EXPECT_TRUE(shared.qvtDefaultSettings(QVTSettingsMode::Private).at("org_tarnwick_QVT_allowPreferencesWindow")
        == Value(false));
}

}
}
