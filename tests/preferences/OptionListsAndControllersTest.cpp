// Option lists, value transformers and the list controllers.

#include "PreferencesTestSupport.h"

#include "preferences/QVTUIUserDefaultsController.h"
#include "settings/QVTSettings.h"
#include "preferences/RecordListController.h"
#include "preferences/ValueTransformers.h"

#include <algorithm>
#include <map>
#include <set>

namespace lorvane::testing_support {
namespace {

QVTUIUserDefaultsController& lists() { return QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController(); }

TEST(OptionListsTest, EveryListHasItsEnglishTitlesInIndexOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> titles;
    } kCases[] = {
        { "org_tarnwick_QVT_newBrowserWindowByLinkPolicies",
            { "get generally blocked", "open in same window", "open in new window" } },
        { "org_tarnwick_QVT_newBrowserWindowByScriptPolicies",
            { "get generally blocked", "open in same window", "open in new window" } },
        { "org_tarnwick_QVT_browserUserAgentEnvironments",
            { "Standard user agent", "Win: User agent for desktop mode", "Win: User agent for touch/tablet mode",
                "iOS User agent" } },
        { "org_tarnwick_QVT_chooseFileToUploadPolicies",
            { "manually with file requester", "by attempting to upload same file downloaded before",
                "by only allowing to upload the same file downloaded before" } },
        { "org_tarnwick_QVT_certificateTypes", { "SSL Certificate", "Identity", "CA Certificate", "Debug Certificate" } },
        { "org_tarnwick_QVT_SSLCertificateTypes", { "SSL Certificate", "CA Certificate", "Debug Certificate" } },
        { "org_tarnwick_QVT_cryptoIdentities", { "Fetching identities" } },
        { "org_tarnwick_QVT_browserWindowPositionings", { "Left", "Center", "Right" } },
        { "org_tarnwick_QVT_browserWindowShowURLPolicies",
            { "Never", "Only on load error", "Before receiving title", "Always" } },
        { "org_tarnwick_QVT_qvtServicePolicies",
            { "allow to use QVT without service", "warn when service is not running",
                "allow to use QVT only with service" } },
        { "org_tarnwick_QVT_URLFilterRuleActions", { "block", "allow" } },
        { "org_tarnwick_QVT_logLevels", { "Error", "Warning", "Info", "Debug", "Verbose" } },
        { "org_tarnwick_QVT_minMacOSVersions",
            { "OS X 10.7 Lion", "OS X 10.8 Mountain Lion", "OS X 10.9 Mavericks", "OS X 10.10 Yosemite",
                "OS X 10.11 El Capitan", "macOS 10.12 Sierra", "macOS 10.13 High Sierra", "macOS 10.14 Mojave" } },
        { "org_tarnwick_QVT_operatingSystems", { "Linux", "Windows" } },
        { "org_tarnwick_QVT_allowiOSBetaVersions", { "None", "iOS 14" } },
        { "org_tarnwick_QVT_mobileStatusBarAppearances", { "None", "White on Black", "Black on White" } },
        { "org_tarnwick_QVT_mobileStatusBarAppearancesExtended",
            { "None", "White on Black", "Black on White", "None - Black", "None - White" } },
    };
    std::vector<std::string> names;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        names.push_back(c.name);
        EXPECT_EQ(lists().optionList(c.name), c.titles);
    }
    EXPECT_EQ(QVTUIUserDefaultsController::optionListNames(), names);
    const std::vector<std::pair<std::string, std::string>> proxies {
        { "proxyAutoDiscoveryEnable", "Auto Proxy Discovery" },
        { "proxyAutoConfigEnable", "Automatic Proxy Configuration" }, { "HTTPEnable", "Web Proxy (HTTP)" },
        { "HTTPSEnable", "Secure Web Proxy (HTTPS)" }, { "FTPEnable", "FTP Proxy" }, { "SOCKSEnable", "SOCKS Proxy" },
        { "RTSPEnable", "Streaming Proxy (RTSP)" } };
    const auto records = lists().org_tarnwick_QVT_proxyProtocols();
    ASSERT_EQ(records.size(), proxies.size());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(std::make_pair(records[i].keyName, records[i].name), proxies[i]);
    EXPECT_FALSE(lists().optionList("org_tarnwick_QVT_noSuchList"));
}

TEST(OptionListsTest, AnIndexOutOfRangeNamesNoTitle)
{
    EXPECT_EQ(lists().titleAtIndex("org_tarnwick_QVT_minMacOSVersions", 7), "macOS 10.14 Mojave");
    for (int64_t index : { int64_t(8), int64_t(9), int64_t(-1), int64_t(1) << 40 })
        EXPECT_FALSE(lists().titleAtIndex("org_tarnwick_QVT_minMacOSVersions", index)) << index;
}

TEST(ValueTransformersTest, EveryTransformerBothWays)
{
    registerPreferencesValueTransformers();
    struct Case {
        const char* name;
        const char* transformer;
        bool reverse;
        std::optional<Value> input;
        std::optional<Value> expected; // nullopt: nothing (or an error when `fails`)
        bool fails = false;
    } kCases[] = {
        { "bool of a number", "BoolValueTransformer", false, Value(int64_t(5)), Value(true) },
        { "bool of zero", "BoolValueTransformer", false, Value(int64_t(0)), Value(false) },
        { "bool of nothing", "BoolValueTransformer", false, std::nullopt, std::nullopt },
        { "bool of a string", "BoolValueTransformer", false, Value(std::string("yes")), std::nullopt, true },
        { "empty list", "isEmptyCollectionValueTransformer", false, Value(Value::Array {}), Value(true) },
        { "list", "isEmptyCollectionValueTransformer", false, Value(Value::Array { Value(1) }), Value(false) },
        { "count of a number", "isEmptyCollectionValueTransformer", false, Value(int64_t(1)), std::nullopt, true },
        { "colour of true", "NSColorValueTransformer", false, Value(true), Value(std::string("systemRed")) },
        { "colour of false", "NSColorValueTransformer", false, Value(false), Value(std::string("black")) },
        { "nil to empty", "NSTextFieldNilToEmptyStringTransformer", false, std::nullopt, Value(std::string()) },
        { "nil to empty, back", "NSTextFieldNilToEmptyStringTransformer", true, std::nullopt, Value(std::string()) },
        { "text stays", "NSTextFieldNilToEmptyStringTransformer", true, Value(std::string("a")), Value(std::string("a")) },
        { "size 0 is the screen", "QVTWindowSizeTransformer", false, Value(std::string("0")), Value(std::string("Screen")) },
        { "size number", "QVTWindowSizeTransformer", false, Value(int64_t(1000)), Value(std::string("1000")) },
        { "size percent", "QVTWindowSizeTransformer", false, Value(std::string("100%")), Value(std::string("100%")) },
        { "size of a list", "QVTWindowSizeTransformer", false, Value(Value::Array {}), std::nullopt, true },
        { "Screen back", "QVTWindowSizeTransformer", true, Value(std::string("Screen")), Value(std::string("0")) },
        { "percent back stays a string", "QVTWindowSizeTransformer", true, Value(std::string(" 100% ")),
            Value(std::string("100%")) },
        { "number back stays a string", "QVTWindowSizeTransformer", true, Value(std::string("1000")),
            Value(std::string("1000")) },
        { "size back of a number", "QVTWindowSizeTransformer", true, Value(int64_t(3)), std::nullopt, true },
        { "bool does not reverse", "BoolValueTransformer", true, Value(true), std::nullopt, true },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ValueTransformer* transformer = ValueTransformer::valueTransformerForName(c.transformer);
        ASSERT_NE(transformer, nullptr);
        Error error;
        std::optional<Value> result = c.reverse ? transformer->reverseTransformedValue(c.input, &error)
                                                : transformer->transformedValue(c.input, &error);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(!error.domain.empty(), c.fails) << error.localizedDescription;
    }
    Error error;
    (void)ValueTransformer::valueTransformerForName("BoolValueTransformer")->transformedValue(Value(std::string("x")), &error);
    EXPECT_EQ(error.localizedDescription, "Value (string) is not member of class NSNumber.");
}

class ListControllersTest : public PreferencesTest {
protected:
    void SetUp() override
    {
        PreferencesTest::SetUp();
        editExamSettings();
    }
    static std::vector<std::string> expressions(const RecordListController& list)
    {
        std::vector<std::string> result;
        for (const Value& rule : list.arrangedObjects())
            result.push_back(rule.asDictionary().at("expression").asString());
        return result;
    }
};

TEST_F(ListControllersTest, RulesAddAndRemove)
{
    QVTFilterArrayController rules;
    rules.add();
    ASSERT_EQ(rules.count(), 1u);
    const Value::Dictionary expected { { "active", Value(true) }, { "regex", Value(false) },
        { "action", Value(int64_t(1)) }, { "expression", Value(std::string()) } };
    EXPECT_EQ(rules.arrangedObjects()[0].asDictionary(), expected);
    EXPECT_EQ(rules.selectionIndexes(), std::vector<size_t> { 0 });
    for (const char* expression : { "a", "b", "c" }) {
        rules.add();
        ASSERT_TRUE(rules.setValueForKey(rules.selectionIndexes()[0], "expression", Value(std::string(expression))));
    }
    rules.setSelectionIndexes({ 3 });
    rules.remove();
    EXPECT_EQ(expressions(rules), (std::vector<std::string> { "", "a", "b" }));
    EXPECT_EQ(rules.selectionIndexes(), std::vector<size_t> { 2 });
    rules.setSelectionIndexes({ 0 });
    rules.remove();
    EXPECT_TRUE(rules.selectionIndexes().empty());
    rules.setSelectionIndexes({ 7 });
    EXPECT_TRUE(rules.selectionIndexes().empty());
    EXPECT_FALSE(rules.setValueForKey(9, "expression", Value(std::string("x"))));
}

TEST_F(ListControllersTest, TreeChildOnlyBelowATopLevelNode)
{
    EXPECT_FALSE(QVTFilterTreeController::canAddChild({}));
    EXPECT_TRUE(QVTFilterTreeController::canAddChild({ 2 }));
    EXPECT_FALSE(QVTFilterTreeController::canAddChild({ 2, 0 }));
}

TEST_F(ListControllersTest, PresetProcessesAreSwitchedOffNeverRemoved)
{
    int alerts = 0;
    ProhibitedProcessesArrayController processes([&] { ++alerts; });
    const size_t presets = processes.count();
    ASSERT_GT(presets, 2u);
    processes.add();
    const size_t mine = processes.count() - 1;
    ASSERT_TRUE(processes.setValueForKey(mine, "executable", Value(std::string("myapp"))));
    EXPECT_EQ(processes.arrangedObjects()[mine].asDictionary().at("active"), Value(true));

    // A preset matched by identifier ignoring case, the user's own entry, and
    // a second preset: both presets are switched off, only the own one goes.
    ASSERT_TRUE(processes.setValueForKey(0, "identifier", Value(std::string("US.ZOOM.XOS"))));
    processes.setSelectionIndexes({ 0, 1, mine });
    processes.remove();
    EXPECT_EQ(processes.count(), presets);
    EXPECT_EQ(processes.arrangedObjects()[0].asDictionary().at("active"), Value(false));
    EXPECT_EQ(processes.arrangedObjects()[1].asDictionary().at("active"), Value(false));
    EXPECT_EQ(alerts, 0);

    // Switched off already: the alert, once, and nothing removed.
    processes.setSelectionIndexes({ 0, 1 });
    processes.remove();
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(processes.count(), presets);

    EXPECT_TRUE(processes.defaultProhibitedProcessWithKey("executable", "ZOOM.US"));
    EXPECT_FALSE(processes.defaultProhibitedProcessWithKey("executable", "nothing-like-it"));
}

TEST_F(ListControllersTest, AProcessMatchingAPresetOnAnotherSystemIsRemoved)
{
    ProhibitedProcessesArrayController processes([] { });
    processes.add();
    const size_t row = processes.count() - 1;
    ASSERT_TRUE(processes.setValueForKey(row, "executable", Value(std::string("zoom.us"))));
    ASSERT_TRUE(processes.setValueForKey(row, "os", Value(int64_t(1))));
    const size_t before = processes.count();
    processes.setSelectionIndexes({ row });
    processes.remove();
    EXPECT_EQ(processes.count(), before - 1);
}

// Settings the program reads as NO while the settings do not hold them: they
// have no entry in the defaults.
const std::set<std::string, std::less<>> kReadAsNoWhenAbsent
    = { "enableMacOSAAC", "allowedDisplayBuiltinEnforce", "allowedDisplayBuiltinExceptDesktop" };

// Every binding of every pane names a known setting of the kind its control
// shows, an existing option list and a registered transformer.
TEST_F(ListControllersTest, EveryBindingNamesAKnownSettingOfTheRightKind)
{
    registerPreferencesValueTransformers();
    prefs().initPreferencesWindow();
    const Value::Dictionary root = QVTSettings::defaultQVTSettings().at("rootSettings").asDictionary();
    size_t checked = 0;
    for (MBPreferencesModule* module : prefs().windowController().modules()) {
        auto* pane = dynamic_cast<PreferencesViewController*>(module);
        ASSERT_NE(pane, nullptr);
        for (const Binding& binding : pane->bindings()) {
            SCOPED_TRACE(module->identifier() + ": " + binding.outlet + " " + binding.settingKey);
            ++checked;
            EXPECT_NE(pane->control(binding.outlet), nullptr);
            auto found = root.find(binding.settingKey);
            if (found == root.end()) {
                EXPECT_TRUE(kReadAsNoWhenAbsent.contains(binding.settingKey)) << "unknown setting";
                EXPECT_TRUE(binding.byPane || binding.kind == ControlKind::CheckBox);
                continue;
            }
            const Value& value = found->second;
            if (binding.byPane) {
                // The pane reads and writes it itself: a switch, a folder or a list.
                EXPECT_TRUE(value.isBoolean() || value.isString() || value.isArray()) << "pane setting of another kind";
                continue;
            }
            switch (binding.kind) {
            case ControlKind::CheckBox:
                EXPECT_TRUE(value.isBoolean());
                break;
            case ControlKind::TextField:
            case ControlKind::ComboBox:
                EXPECT_TRUE(value.isString() || value.isInteger());
                break;
            case ControlKind::PopUpButton:
            case ControlKind::RadioGroup:
                EXPECT_TRUE(value.isInteger());
                break;
            case ControlKind::Table:
                EXPECT_TRUE(value.isArray() || value.isDictionary());
                break;
            default:
                ADD_FAILURE() << "a control of this kind is not bound";
            }
            if (!binding.optionList.empty()) {
                std::optional<std::vector<std::string>> list
                    = QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController().optionList(binding.optionList);
                ASSERT_TRUE(list);
                EXPECT_EQ(pane->control(binding.outlet)->items, *list) << "the control shows another list";
            }
            if (!binding.transformer.empty())
                EXPECT_NE(ValueTransformer::valueTransformerForName(binding.transformer), nullptr);
        }
    }
    EXPECT_GT(checked, 0u);
}

// The settings each pane stands for: those its own actions read and write and
// those its switches name; each is in the pane's binding table.
TEST_F(ListControllersTest, EveryPaneBindsTheSettingsItEdits)
{
    const std::map<std::string, std::vector<std::string>> kSettings = {
        { "SecurityPane",
            { "enableMacOSAAC", "createNewDesktop", "killExplorerShell", "logDirectoryOSX", "allowScreenCapture",
                "allowWindowCapture", "blockScreenShotsLegacy", "allowScreenSharing", "screenSharingMacEnforceBlocked",
                "enableAppSwitcherCheck", "allowSiri", "allowDictation", "enableLogging", "logLevel",
                "forceAppFolderInstall", "allowUserAppFolderInstall", "allowedDisplaysMaxNumber", "allowDisplayMirroring",
                "allowedDisplayBuiltin", "allowedDisplayBuiltinEnforce", "allowedDisplayBuiltinExceptDesktop",
                "allowiOSVersionNumberMajor", "allowiOSVersionNumberMinor", "allowiOSVersionNumberPatch",
                "allowiOSBetaVersionNumber", "enablePrintScreen" } },
        { "AppearancePane",
            { "touchOptimized", "browserScreenKeyboard", "zoomMode", "enableMacOSAAC", "browserViewMode",
                "mainBrowserWindowWidth", "mainBrowserWindowHeight", "mainBrowserWindowPositioning",
                "enableBrowserWindowToolbar", "hideBrowserWindowToolbar", "showTaskBar", "taskBarHeight", "enableTouchExit",
                "enableZoomPage", "enableZoomText", "allowDictionaryLookup" } },
        { "BrowserPane",
            { "newBrowserWindowByLinkPolicy", "newBrowserWindowByLinkBlockForeign", "newBrowserWindowByScriptPolicy",
                "newBrowserWindowByScriptBlockForeign", "enablePlugIns", "browserUserAgentMac",
                "browserUserAgentWinDesktopMode", "browserUserAgentWinTouchMode", "browserUserAgentiOS" } },
        { "DownUploadsPane",
            { "downloadDirectoryOSX", "allowDownUploads", "openDownloads", "chooseFileToUploadPolicy", "downloadPDFFiles",
                "allowPDFPlugIn" } },
        { "ApplicationsPane",
            { "enableMacOSAAC", "allowSwitchToApplications", "allowFlashFullscreen", "permittedProcesses",
                "prohibitedProcesses" } },
    };
    prefs().initPreferencesWindow();
    for (const auto& [identifier, settings] : kSettings) {
        auto* pane = dynamic_cast<PreferencesViewController*>(prefs().windowController().moduleWithIdentifier(identifier));
        ASSERT_NE(pane, nullptr) << identifier;
        for (const std::string& setting : settings) {
            const bool bound = std::any_of(pane->bindings().begin(), pane->bindings().end(),
                [&setting](const Binding& binding) { return binding.settingKey == setting; });
            EXPECT_TRUE(bound) << identifier << " lacks " << setting;
        }
    }
}
}
}
