#include "settings/QVTSettings.h"

#include "settings/QVTPresetSettings.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

Value::Dictionary rootContribution(Value::Dictionary root)
{
    return { { "rootSettings", Value(std::move(root)) } };
}

QVTExtension extensionWith(
    std::string name, Value::Dictionary settings, std::optional<Value::Dictionary> examSettings = {})
{
    QVTExtension extension { std::move(name), [settings] { return settings; }, {} };
    if (examSettings)
        extension.defaultExamSettings = [examSettings] { return *examSettings; };
    return extension;
}

const Value::Dictionary& root(const Value::Dictionary& defaults)
{
    return defaults.at("rootSettings").asDictionary();
}

TEST(QVTSettingsExtensionTest, ListEntriesAreCompletedWithTheirTemplate)
{
    Value::Dictionary rule { { "expression", Value("example.org") }, { "action", Value(0) } };
    QVTSettings settings(
        { extensionWith("Rules", rootContribution({ { "URLFilterRules", Value(Value::Array { Value(rule) }) } })) });

    const auto client = settings.defaultClientSettings();
    const Value::Dictionary expected {
        { "action", Value(0) }, // the entry's own value wins over the template's 1
        { "active", Value(true) },
        { "expression", Value("example.org") },
        { "regex", Value(false) },
    };
    EXPECT_TRUE(root(client).at("URLFilterRules") == Value(Value::Array { Value(expected) }));
}

TEST(QVTSettingsExtensionTest, ContributionsOverrideAndAdd)
{
    Value::Dictionary contribution
        = rootContribution({ { "allowQuit", Value(false) }, { "extraSetting", Value("x") } });
    contribution.emplace("proxies", Value(Value::Dictionary { { "HTTPPort", Value(8080) } }));
    contribution.emplace("widgets", Value(Value::Dictionary { { "size", Value(1) } }));
    QVTSettings settings({ extensionWith("Overrides", contribution) });

    const auto builtIn = QVTSettings::defaultQVTSettings();
    const auto client = settings.defaultClientSettings();
    EXPECT_EQ(client.size(), builtIn.size() + 1);
    EXPECT_EQ(root(client).size(), root(builtIn).size() + 1);
    EXPECT_TRUE(root(client).at("allowQuit") == Value(false));
    EXPECT_TRUE(root(client).at("extraSetting") == Value("x"));
    EXPECT_TRUE(root(client).at("logLevel") == Value(3));
    const auto& proxies = client.at("proxies").asDictionary();
    EXPECT_EQ(proxies.size(), 37u);
    EXPECT_TRUE(proxies.at("HTTPPort") == Value(8080));
    EXPECT_TRUE(proxies.at("HTTPSPort") == Value(443));
    EXPECT_TRUE(client.at("widgets") == Value(Value::Dictionary { { "size", Value(1) } }));
}

TEST(QVTSettingsExtensionTest, ExtensionsApplyInOrder)
{
    // The first adds a list template and a value; the second builds on both.
    Value::Dictionary first = rootContribution({ { "logLevel", Value(1) } });
    first.emplace("widgets", Value(Value::Dictionary { { "size", Value(1) }, { "colour", Value("red") } }));
    Value::Dictionary widget { { "colour", Value("blue") } };
    Value::Dictionary second
        = rootContribution({ { "logLevel", Value(2) }, { "widgets", Value(Value::Array { Value(widget) }) } });
    QVTSettings settings({ extensionWith("First", first), extensionWith("Second", second) });

    const auto client = settings.defaultClientSettings();
    EXPECT_TRUE(root(client).at("logLevel") == Value(2));
    const Value::Dictionary completed { { "size", Value(1) }, { "colour", Value("blue") } };
    EXPECT_TRUE(root(client).at("widgets") == Value(Value::Array { Value(completed) }));
}

TEST(QVTSettingsExtensionTest, ExamDefaultsExtendTheClientDefaults)
{
    QVTSettings settings({
        extensionWith("Both", rootContribution({ { "quitURL", Value("https://example.org/quit") } }),
            rootContribution({ { "allowQuit", Value(false) } })),
        extensionWith("ClientOnly", rootContribution({ { "logLevel", Value(4) } })),
    });

    const auto client = settings.defaultClientSettings();
    const auto exam = settings.defaultExamSettings();
    EXPECT_TRUE(root(client).at("allowQuit") == Value(true));
    EXPECT_TRUE(root(exam).at("allowQuit") == Value(false));
    for (const auto* defaults : { &client, &exam }) {
        EXPECT_TRUE(root(*defaults).at("quitURL") == Value("https://example.org/quit"));
        EXPECT_TRUE(root(*defaults).at("logLevel") == Value(4));
    }
}

TEST(QVTSettingsExtensionTest, OddContributionsLoseNothing)
{
    struct Case {
        const char* name;
        Value::Dictionary contribution;
        const char* key; // the root setting to look at afterwards
        Value expected;
    } const kCases[] = {
        // An empty contribution to an existing entry leaves it as it was.
        { "empty root contribution", rootContribution({}), "allowQuit", Value(true) },
        // A list of plain values has no template to complete its entries with.
        { "list of plain values",
            rootContribution({ { "allowedCameraNames", Value(Value::Array { Value("Desk Camera") }) } }),
            "allowedCameraNames", Value(Value::Array { Value("Desk Camera") }) },
        // An entry that is no dictionary is kept as given.
        { "entry without keys", rootContribution({ { "URLFilterRules", Value(Value::Array { Value("odd") }) } }),
            "URLFilterRules", Value(Value::Array { Value("odd") }) },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QVTSettings settings({ extensionWith("Odd", c.contribution) });
        const auto client = settings.defaultClientSettings();
        EXPECT_EQ(root(client).size(), 230u);
        EXPECT_TRUE(root(client).at(c.key) == c.expected);
    }
}

TEST(QVTSettingsExtensionTest, UnknownIdentifierAndNoExtensionsChangeNothing)
{
    QVTSettings preset(QVTSettings::extensionsNamed({ QVTPresetSettings::kName }));
    const auto builtIn = QVTSettings::defaultQVTSettings();
    EXPECT_TRUE(Value(preset.extendDefaultSettings(builtIn, "defaultOtherSettings")) == Value(builtIn));

    QVTSettings plain({});
    EXPECT_TRUE(Value(plain.defaultClientSettings()) == Value(builtIn));
    EXPECT_TRUE(Value(plain.defaultExamSettings()) == Value(builtIn));
    EXPECT_TRUE(root(plain.defaultClientSettings()).at("prohibitedProcesses") == Value(Value::Array {}));
}

TEST(QVTSettingsExtensionTest, VariantsAreBuiltOnceAndReplaceable)
{
    int clientCalls = 0;
    int examCalls = 0;
    QVTSettings settings({ QVTExtension {
        "Counting",
        [&] {
            ++clientCalls;
            return rootContribution({ { "logLevel", Value(clientCalls) } });
        },
        [&] {
            ++examCalls;
            return rootContribution({});
        },
    } });

    EXPECT_TRUE(root(settings.defaultExamSettings()).at("logLevel") == Value(1));
    EXPECT_TRUE(root(settings.defaultClientSettings()).at("logLevel") == Value(1));
    EXPECT_TRUE(root(settings.defaultSettings(QVTSettingsMode::Persistent)).at("logLevel") == Value(1));
    EXPECT_EQ(clientCalls, 1);
    EXPECT_EQ(examCalls, 1);

    settings.setDefaultSettings(rootContribution({ { "logLevel", Value(9) } }));
    settings.setDefaultExamSettings(rootContribution({ { "logLevel", Value(8) } }));
    EXPECT_TRUE(root(settings.defaultClientSettings()).at("logLevel") == Value(9));
    EXPECT_TRUE(root(settings.defaultSettings(QVTSettingsMode::Private)).at("logLevel") == Value(8));
    const Value::Dictionary examRoot { { "logLevel", Value(8) } };
    EXPECT_TRUE(settings.getDefaultDictionaryForKey("rootSettings", QVTSettingsMode::Private) == examRoot);
    EXPECT_EQ(clientCalls, 1);
    EXPECT_EQ(examCalls, 1);
}

TEST(QVTSettingsExtensionTest, ExtensionsAreFoundByName)
{
    const auto extensions = QVTSettings::extensionsNamed({ "NoSuchExtension", QVTPresetSettings::kName, "" });
    ASSERT_EQ(extensions.size(), 1u);
    const auto& preset = extensions.front();
    EXPECT_EQ(preset.name, QVTPresetSettings::kName);
    ASSERT_NE(preset.operationNamed(QVTExtension::kDefaultSettings), nullptr);
    ASSERT_NE(preset.operationNamed(QVTExtension::kDefaultExamSettings), nullptr);
    EXPECT_EQ(preset.operationNamed("defaultOtherSettings"), nullptr);
    EXPECT_TRUE(Value((*preset.operationNamed(QVTExtension::kDefaultExamSettings))())
        == Value(rootContribution({ { "allowPreferencesWindow", Value(false) } })));

    const QVTExtension withoutExam = extensionWith("ClientOnly", rootContribution({}));
    EXPECT_EQ(withoutExam.operationNamed(QVTExtension::kDefaultExamSettings), nullptr);
}

}
}
