// The Security, User Interface, Browser, Down/Uploads and Applications panes:
// their enable and hide rules, the settings their own actions write, and
// that showing them writes nothing.

#include "PreferencesTestSupport.h"

#include "platform/core/Paths.h"
#include "preferences/ValueTransformers.h"

#include <utility>

namespace lorvane::testing_support {
namespace {

using Flags = std::vector<std::pair<std::string, bool>>;

class PaneRulesTest : public PreferencesTest {
protected:
    // Exam settings with `settings` on top of the defaults, the window built
    // and the pane shown.
    PreferencesViewController& show(const std::string& pane, const Flags& settings = {})
    {
        Value::Dictionary values;
        for (const auto& [name, value] : settings)
            values[name] = Value(value);
        editExamSettings(values);
        prefs().openPreferencesWindow();
        prefs().windowController().changeToModuleWithIdentifier(pane);
        return *dynamic_cast<PreferencesViewController*>(prefs().windowController().currentModule());
    }

    bool setting(const std::string& name) { return store().secureBoolForKey(prefixKey(name)); }
    int64_t number(const std::string& name) { return store().secureIntegerForKey(prefixKey(name)); }

    static void expectStates(const PreferencesViewController& pane, const Flags& enabled, const Flags& hidden)
    {
        for (const auto& [outlet, value] : enabled)
            EXPECT_EQ(pane.control(outlet)->enabled, value) << outlet << " enabled";
        for (const auto& [outlet, value] : hidden)
            EXPECT_EQ(pane.control(outlet)->hidden, value) << outlet << " hidden";
    }
};

// One user action on a check box with the settings before it, and the enabled
// and hidden states that follow.
struct RuleCase {
    std::string name;
    std::string pane;
    Flags settings;
    std::string outlet;
    bool value;
    Flags enabled;
    Flags hidden;
};

TEST_F(PaneRulesTest, CheckBoxesEnableAndHideTheirDependentControls)
{
    const std::vector<RuleCase> cases = {
        { "screen capture on enables window capture and blocking", "SecurityPane",
            { { "allowScreenCapture", false }, { "allowWindowCapture", true } }, "allowScreenCaptureButton", true,
            { { "allowWindowCaptureButton", true }, { "blockScreenShotsButton", true } }, {} },
        { "screen capture on with window capture off", "SecurityPane",
            { { "allowScreenCapture", false }, { "allowWindowCapture", false } }, "allowScreenCaptureButton", true,
            { { "allowWindowCaptureButton", true }, { "blockScreenShotsButton", false } }, {} },
        { "screen capture off disables both", "SecurityPane", { { "allowWindowCapture", true } },
            "allowScreenCaptureButton", false, { { "allowWindowCaptureButton", false }, { "blockScreenShotsButton", false } },
            {} },
        { "window capture off disables blocking", "SecurityPane", {}, "allowWindowCaptureButton", false,
            { { "blockScreenShotsButton", false } }, {} },
        { "window capture on enables blocking", "SecurityPane", { { "allowWindowCapture", false } },
            "allowWindowCaptureButton", true, { { "blockScreenShotsButton", true } }, {} },
        { "assessment mode on disables the capture and sharing switches", "SecurityPane", {}, "enableMacOSAACButton", true,
            { { "allowScreenCaptureButton", false }, { "allowWindowCaptureButton", false },
                { "blockScreenShotsButton", false }, { "allowScreenSharingButton", false },
                { "screenSharingMacEnforceButton", false }, { "enableAppSwitcherButton", false },
                { "allowSiriButton", false }, { "allowDictationButton", false }, { "allowDisplayMirroringButton", false } },
            {} },
        { "assessment mode off enables them again", "SecurityPane", { { "enableMacOSAAC", true } }, "enableMacOSAACButton",
            false,
            { { "allowScreenCaptureButton", true }, { "allowWindowCaptureButton", true }, { "blockScreenShotsButton", true },
                { "allowScreenSharingButton", true }, { "screenSharingMacEnforceButton", true },
                { "enableAppSwitcherButton", true }, { "allowSiriButton", true }, { "allowDictationButton", true },
                { "allowDisplayMirroringButton", true } },
            {} },
        { "assessment mode off keeps window capture off with screen capture off", "SecurityPane",
            { { "enableMacOSAAC", true }, { "allowScreenCapture", false } }, "enableMacOSAACButton", false,
            { { "allowScreenCaptureButton", true }, { "allowWindowCaptureButton", false },
                { "blockScreenShotsButton", false } },
            {} },
        { "logging off disables level and folder", "SecurityPane", {}, "enableLoggingButton", false,
            { { "chooseLogLevelControl", false }, { "chooseLogDirectoryControl", false },
                { "selectStandardDirectoryButton", false } },
            {} },
        { "logging on enables them", "SecurityPane", { { "enableLogging", false } }, "enableLoggingButton", true,
            { { "chooseLogLevelControl", true }, { "chooseLogDirectoryControl", true },
                { "selectStandardDirectoryButton", true } },
            {} },
        { "forced application folder enables the user's folder", "SecurityPane", { { "forceAppFolderInstall", false } },
            "forceAppFolderInstallButton", true, { { "allowUserAppFolderInstallButton", true } }, {} },
        { "no forced application folder disables it", "SecurityPane", {}, "forceAppFolderInstallButton", false,
            { { "allowUserAppFolderInstallButton", false } }, {} },
        { "built-in display off hides both", "SecurityPane", { { "allowedDisplayBuiltinEnforce", true } },
            "allowedDisplayBuiltinButton", false, {},
            { { "allowedDisplayBuiltinEnforceButton", true }, { "allowedDisplayBuiltinExceptDesktopButton", true } } },
        { "built-in display on with enforcement shows both", "SecurityPane",
            { { "allowedDisplayBuiltin", false }, { "allowedDisplayBuiltinEnforce", true } }, "allowedDisplayBuiltinButton",
            true, {},
            { { "allowedDisplayBuiltinEnforceButton", false }, { "allowedDisplayBuiltinExceptDesktopButton", false } } },
        { "built-in display on without enforcement hides the exception", "SecurityPane",
            { { "allowedDisplayBuiltin", false }, { "allowedDisplayBuiltinEnforce", false } }, "allowedDisplayBuiltinButton", true, {},
            { { "allowedDisplayBuiltinEnforceButton", false }, { "allowedDisplayBuiltinExceptDesktopButton", true } } },
        { "enforcement on shows the exception", "SecurityPane", { { "allowedDisplayBuiltinEnforce", false } },
            "allowedDisplayBuiltinEnforceButton", true, {},
            { { "allowedDisplayBuiltinExceptDesktopButton", false } } },
        { "enforcement off hides the exception", "SecurityPane", { { "allowedDisplayBuiltinEnforce", true } },
            "allowedDisplayBuiltinEnforceButton", false, {}, { { "allowedDisplayBuiltinExceptDesktopButton", true } } },
        { "the toolbar box enables hiding the toolbar", "AppearancePane", {}, "enableBrowserWindowToolbar", true,
            { { "hideBrowserWindowToolbar", true } }, {} },
        { "no toolbar disables hiding it", "AppearancePane", { { "enableBrowserWindowToolbar", true } },
            "enableBrowserWindowToolbar", false, { { "hideBrowserWindowToolbar", false } }, {} },
        { "no task bar disables its height", "AppearancePane", {}, "showTaskBar", false, { { "taskBarHeight", false } },
            {} },
        { "the task bar enables its height", "AppearancePane", { { "showTaskBar", false } }, "showTaskBar", true,
            { { "taskBarHeight", true } }, {} },
        { "down/uploads on enables folder, opening, policy and PDF", "DownUploadsPane", {}, "allowDownUploadsButton",
            true,
            { { "chooseDownloadDirectory", true }, { "openDownloadsButton", true },
                { "chooseFileToUploadPolicyControl", true }, { "downloadPDFFilesButton", true } },
            {} },
        { "down/uploads off disables them", "DownUploadsPane", { { "allowDownUploads", true } }, "allowDownUploadsButton",
            false,
            { { "chooseDownloadDirectory", false }, { "openDownloadsButton", false },
                { "chooseFileToUploadPolicyControl", false }, { "downloadPDFFilesButton", false } },
            {} },
        { "downloading PDF files disables the PDF plug-in", "DownUploadsPane", { { "allowDownUploads", true } },
            "downloadPDFFilesButton", true, { { "allowPDFPlugInButton", false } }, {} },
        { "showing PDF files enables the PDF plug-in", "DownUploadsPane",
            { { "allowDownUploads", true }, { "downloadPDFFiles", true } }, "downloadPDFFilesButton", false,
            { { "allowPDFPlugInButton", true } }, {} },
        { "switching off disables plug-in full screen", "ApplicationsPane", { { "allowSwitchToApplications", true } },
            "allowSwitchToApplicationsButton", false, { { "allowFlashFullscreen", false } }, {} },
    };
    for (const RuleCase& rule : cases) {
        SCOPED_TRACE(rule.name);
        PreferencesViewController& pane = show(rule.pane, rule.settings);
        ASSERT_TRUE(pane.userSetState(rule.outlet, rule.value));
        EXPECT_EQ(setting(pane.bindingFor(rule.outlet)->settingKey), rule.value);
        expectStates(pane, rule.enabled, rule.hidden);
        prefs().closePreferencesWindow();
    }
}

// Showing a pane puts its dependent controls in the states the settings call
// for, as the actions would.
TEST_F(PaneRulesTest, ShowingAPaneAppliesItsRulesToTheLoadedSettings)
{
    PreferencesViewController& security = show("SecurityPane",
        { { "enableMacOSAAC", true }, { "enableLogging", false }, { "forceAppFolderInstall", false },
            { "allowedDisplayBuiltin", true }, { "allowedDisplayBuiltinEnforce", false } });
    expectStates(security,
        { { "allowScreenCaptureButton", false }, { "allowWindowCaptureButton", false }, { "blockScreenShotsButton", false },
            { "allowSiriButton", false }, { "chooseLogLevelControl", false }, { "allowUserAppFolderInstallButton", false } },
        { { "allowedDisplayBuiltinEnforceButton", false }, { "allowedDisplayBuiltinExceptDesktopButton", true } });
    prefs().closePreferencesWindow();

    PreferencesViewController& appearance = show("AppearancePane",
        { { "enableMacOSAAC", true }, { "enableBrowserWindowToolbar", false }, { "enableZoomText", false } });
    expectStates(appearance,
        { { "allowDictionaryLookupButton", false }, { "hideBrowserWindowToolbar", false }, { "taskBarHeight", true } }, {});
    EXPECT_EQ(appearance.control("zoomModeMatrix")->itemEnabled, (std::vector<bool> { true, false }));
    prefs().closePreferencesWindow();

    PreferencesViewController& applications
        = show("ApplicationsPane", { { "enableMacOSAAC", true }, { "allowSwitchToApplications", true } });
    expectStates(applications, { { "allowSwitchToApplicationsButton", false }, { "allowFlashFullscreen", false } }, {});
    prefs().closePreferencesWindow();
    PreferencesViewController& switching
        = show("ApplicationsPane", { { "enableMacOSAAC", false }, { "allowSwitchToApplications", true } });
    expectStates(switching, { { "allowSwitchToApplicationsButton", true }, { "allowFlashFullscreen", true } }, {});
}

TEST_F(PaneRulesTest, AssessmentModeKeepsCaptureSwitchesOffWhatEverTheyShow)
{
    PreferencesViewController& pane = show("SecurityPane", { { "enableMacOSAAC", true } });
    EXPECT_FALSE(pane.userSetState("allowScreenCaptureButton", false)) << "a disabled box takes no clicks";
    EXPECT_TRUE(setting("allowScreenCapture"));
    prefs().securityPane()->setEnableScreenCapture();
    prefs().securityPane()->setEnableWindowCapture();
    expectStates(pane, { { "allowWindowCaptureButton", false }, { "blockScreenShotsButton", false } }, {});
}

TEST_F(PaneRulesTest, PrintScreenAndMobileScreenCaptureMirrorEachOther)
{
    PreferencesViewController& pane = show("SecurityPane");
    ASSERT_TRUE(pane.userSetState("allowiOSScreenCaptureButton", true));
    EXPECT_TRUE(pane.control("enablePrintScreenButton")->state);
    EXPECT_TRUE(setting("enablePrintScreen"));
    ASSERT_TRUE(pane.userSetState("enablePrintScreenButton", false));
    EXPECT_FALSE(pane.control("allowiOSScreenCaptureButton")->state);
    EXPECT_FALSE(setting("enablePrintScreen"));
}

TEST_F(PaneRulesTest, KioskModeRowsWriteTheirTwoSettingsAndShowFromThem)
{
    const struct {
        int row;
        bool createNewDesktop;
        bool killExplorerShell;
    } kRows[] = { { 0, true, false }, { 1, false, true }, { 2, false, false } };
    PreferencesViewController& pane = show("SecurityPane");
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.row);
        ASSERT_TRUE(pane.userSelect("kioskMode", row.row));
        EXPECT_EQ(setting("createNewDesktop"), row.createNewDesktop);
        EXPECT_EQ(setting("killExplorerShell"), row.killExplorerShell);
    }
    const struct {
        bool createNewDesktop;
        bool killExplorerShell;
        int row;
    } kShown[] = { { true, false, 0 }, { false, true, 1 }, { false, false, 2 }, { true, true, 0 } };
    for (const auto& shown : kShown) {
        SCOPED_TRACE(shown.row);
        prefs().closePreferencesWindow();
        PreferencesViewController& again = show("SecurityPane",
            { { "createNewDesktop", shown.createNewDesktop }, { "killExplorerShell", shown.killExplorerShell } });
        EXPECT_EQ(again.control("kioskMode")->selectedIndex, shown.row);
        EXPECT_EQ(setting("createNewDesktop"), shown.createNewDesktop);
        EXPECT_EQ(setting("killExplorerShell"), shown.killExplorerShell);
    }
}

TEST_F(PaneRulesTest, LogFolderIsChosenStoredWithTildeAndCanGoBackToTheStandardFolder)
{
    PreferencesViewController& pane = show("SecurityPane");
    EXPECT_EQ(pane.control("logDirectory")->text, "");
    EXPECT_EQ(pane.control("logDirectory")->imageName, "");
    EXPECT_TRUE(pane.control("selectStandardDirectoryButton")->state);
    EXPECT_FALSE(pane.control("chooseLogDirectoryControl")->enabled);

    ASSERT_TRUE(pane.userSetState("selectStandardDirectoryButton", false));
    EXPECT_TRUE(pane.control("chooseLogDirectoryControl")->enabled);
    EXPECT_EQ(PaneRulesTest::PreferencesTest::setting("logDirectoryOSX"), "") << "nothing stored until one is chosen";

    // Cancelled: item 0 again, nothing stored.
    user_.cancelFileDialog(FileDialogKind::ChooseFolder);
    ASSERT_TRUE(pane.userSelect("chooseLogDirectoryControl", 1));
    EXPECT_EQ(pane.control("chooseLogDirectoryControl")->selectedIndex, 0);
    EXPECT_EQ(PaneRulesTest::PreferencesTest::setting("logDirectoryOSX"), "");

    const std::string folder = Paths::homeFolder() + "/exam logs";
    user_.answerFileDialog(folder, FileDialogKind::ChooseFolder);
    ASSERT_TRUE(pane.userSelect("chooseLogDirectoryControl", 1));
    ASSERT_EQ(user_.fileDialogsShown().size(), 2u);
    EXPECT_EQ(user_.fileDialogsShown().back().title, "Select");
    EXPECT_EQ(PaneRulesTest::PreferencesTest::setting("logDirectoryOSX"), "~/exam logs");
    EXPECT_EQ(pane.control("logDirectory")->text, "exam logs");
    EXPECT_EQ(pane.control("logDirectory")->imageName, "folder");
    EXPECT_EQ(pane.control("chooseLogDirectoryControl")->selectedIndex, 0);
    EXPECT_FALSE(pane.control("selectStandardDirectoryButton")->state);

    ASSERT_TRUE(pane.userSetState("selectStandardDirectoryButton", true));
    EXPECT_EQ(PaneRulesTest::PreferencesTest::setting("logDirectoryOSX"), "");
    EXPECT_EQ(pane.control("logDirectory")->text, "");
    EXPECT_FALSE(pane.control("chooseLogDirectoryControl")->enabled);
}

TEST_F(PaneRulesTest, ViewModeRowsEnableTheirControlsAndWriteTouchSettings)
{
    const struct {
        int row;
        bool windowControls;
        bool touchExit;
        bool touch;
    } kRows[] = { { 0, true, false, false }, { 1, false, false, false }, { 2, false, true, true } };
    PreferencesViewController& pane = show("AppearancePane", { { "createNewDesktop", false } });
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.row);
        ASSERT_TRUE(pane.userSelect("browserViewModeMatrix", row.row));
        for (const char* outlet : { "mainBrowserWindowWidth", "mainBrowserWindowHeight", "mainBrowserWindowPositioning" })
            EXPECT_EQ(pane.control(outlet)->enabled, row.windowControls) << outlet;
        EXPECT_EQ(pane.control("enableTouchExit")->enabled, row.touchExit);
        EXPECT_EQ(setting("touchOptimized"), row.touch);
        EXPECT_EQ(setting("browserScreenKeyboard"), row.touch);
        EXPECT_EQ(number("browserViewMode"), row.row);
    }
}

TEST_F(PaneRulesTest, TouchWarningShowsOncePerPaneAndOnlyOnAShownWindowWithANewDesktop)
{
    // The window is built but not on screen: no warning.
    editExamSettings({ { "createNewDesktop", Value(true) } });
    prefs().initPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("AppearancePane");
    PreferencesViewController& pane = *prefs().appearancePane();
    ASSERT_FALSE(prefs().preferencesWindowIsVisible());
    ASSERT_TRUE(pane.userSelect("browserViewModeMatrix", 2));
    EXPECT_EQ(alertsShown(std::string(PrefsAppearanceViewController::kTouchOptimizedWarning)), 0u);

    prefs().showPreferencesWindow();
    ASSERT_TRUE(prefs().preferencesWindowIsVisible());
    user_.answerAlert(kAlertFirstButtonReturn, std::string(PrefsAppearanceViewController::kTouchOptimizedWarning));
    ASSERT_TRUE(pane.userSelect("browserViewModeMatrix", 0));
    ASSERT_TRUE(pane.userSelect("browserViewModeMatrix", 2));
    ASSERT_TRUE(pane.userSelect("browserViewModeMatrix", 2));
    EXPECT_EQ(alertsShown(std::string(PrefsAppearanceViewController::kTouchOptimizedWarning)), 1u);
    const auto& dialog = user_.dialogsShown().back();
    EXPECT_EQ(dialog.informativeText,
        "Touch optimization will not work when kiosk mode is set to 'Create new desktop', please change kiosk mode to "
        "'Disable Explorer Shell' in the Security pane.");
    EXPECT_EQ(dialog.buttons, std::vector<std::string> { "OK" });
    EXPECT_EQ(dialog.alertStyle, AlertStyle::Critical);

    // Another kiosk mode: no warning for a new pane either.
    prefs().closePreferencesWindow();
    PreferencesViewController& other = show("AppearancePane", { { "createNewDesktop", false } });
    ASSERT_TRUE(other.userSelect("browserViewModeMatrix", 2));
    EXPECT_EQ(alertsShown(std::string(PrefsAppearanceViewController::kTouchOptimizedWarning)), 1u);
}

TEST_F(PaneRulesTest, ZoomBoxesEnableTheirRowAndMoveTheModeToTheZoomStillOn)
{
    const struct {
        const char* name;
        bool page;
        bool text;
        int64_t mode;
        const char* box;
        bool value;
        int64_t modeAfter;
        std::vector<bool> rowsEnabled;
    } kCases[] = {
        { "text zoom off while text mode", true, true, 1, "enableTextZoomButton", false, 0, { true, false } },
        { "page zoom off while page mode", true, true, 0, "enablePageZoomButton", false, 1, { false, true } },
        { "page zoom off while text mode", true, true, 1, "enablePageZoomButton", false, 1, { false, true } },
        { "page zoom on alone while text mode", false, false, 1, "enablePageZoomButton", true, 0, { true, false } },
        { "text zoom on alone while page mode", false, false, 0, "enableTextZoomButton", true, 1, { false, true } },
        { "text zoom on beside page zoom", true, false, 0, "enableTextZoomButton", true, 0, { true, true } },
        { "both off: the mode stays", true, false, 0, "enablePageZoomButton", false, 0, { false, false } },
    };
    for (const auto& zoom : kCases) {
        SCOPED_TRACE(zoom.name);
        PreferencesViewController& pane
            = show("AppearancePane", { { "enableZoomPage", zoom.page }, { "enableZoomText", zoom.text } });
        store().setSecureInteger(zoom.mode, prefixKey("zoomMode"));
        prefs().windowController().changeToModuleWithIdentifier("SecurityPane");
        prefs().windowController().changeToModuleWithIdentifier("AppearancePane");
        ASSERT_TRUE(pane.userSetState(zoom.box, zoom.value));
        EXPECT_EQ(number("zoomMode"), zoom.modeAfter);
        EXPECT_EQ(pane.control("zoomModeMatrix")->selectedIndex, zoom.modeAfter);
        EXPECT_EQ(pane.control("zoomModeMatrix")->itemEnabled, zoom.rowsEnabled);
        prefs().closePreferencesWindow();
    }
}

TEST_F(PaneRulesTest, NumberAndWindowSizeFieldsStoreTheirKindAndRefuseWhatTheyCannotTake)
{
    registerPreferencesValueTransformers();
    PreferencesViewController& pane = show("AppearancePane");
    ASSERT_TRUE(pane.userSetText("taskBarHeight", "55"));
    EXPECT_EQ(store().secureObjectForKey(prefixKey("taskBarHeight")), Value(int64_t(55)));
    ASSERT_TRUE(pane.userSetText("taskBarHeight", "tall"));
    EXPECT_EQ(store().secureObjectForKey(prefixKey("taskBarHeight")), Value(int64_t(55)));
    EXPECT_EQ(pane.control("taskBarHeight")->text, "55");

    const struct {
        const char* typed;
        const char* stored;
        const char* shown;
    } kSizes[] = { { "Screen", "0", "Screen" }, { "75%", "75%", "75%" }, { " 1024 ", "1024", "1024" } };
    for (const auto& size : kSizes) {
        SCOPED_TRACE(size.typed);
        ASSERT_TRUE(pane.userSetText("mainBrowserWindowWidth", size.typed));
        EXPECT_EQ(store().secureObjectForKey(prefixKey("mainBrowserWindowWidth")), Value(std::string(size.stored)));
        prefs().windowController().changeToModuleWithIdentifier("SecurityPane");
        prefs().windowController().changeToModuleWithIdentifier("AppearancePane");
        EXPECT_EQ(pane.control("mainBrowserWindowWidth")->text, size.shown);
    }

    prefs().windowController().changeToModuleWithIdentifier("SecurityPane");
    PreferencesViewController& security = *prefs().securityPane();
    ASSERT_TRUE(security.userSetText("maxNumberDisplays", "2"));
    EXPECT_EQ(number("allowedDisplaysMaxNumber"), 2);
}

TEST_F(PaneRulesTest, NewWindowPoliciesAndUserAgentEnvironments)
{
    MyGlobals::sharedMyGlobals().setDefaultUserAgent("Lorvane-Test-Agent/1.0");
    PreferencesViewController& pane = show("BrowserPane");
    EXPECT_EQ(pane.control("defaultUserAgentMac")->text, "Lorvane-Test-Agent/1.0");
    EXPECT_EQ(pane.control("userAgentiOSMacDesktop")->text, "Lorvane-Test-Agent/1.0");
    EXPECT_EQ(pane.control("userAgentWinTouchiPad")->text, PrefsBrowserViewController::kUserAgentWinTouchiPad);
    for (const char* policy : { "newBrowserWindowByLinkPolicy", "newBrowserWindowByScriptPolicy" }) {
        SCOPED_TRACE(policy);
        const std::string blockForeign
            = std::string(policy).replace(std::string(policy).find("Policy"), 6, "BlockForeignButton");
        ASSERT_TRUE(pane.userSelect(policy, 0));
        EXPECT_FALSE(pane.control(blockForeign)->enabled);
        ASSERT_TRUE(pane.userSelect(policy, 1));
        EXPECT_TRUE(pane.control(blockForeign)->enabled);
        EXPECT_EQ(number(policy), 1);
    }
    const std::vector<std::string> tabFirsts
        = { "browserUserAgentMac", "browserUserAgentWinDesktopMode", "browserUserAgentWinTouchMode", "browserUserAgentiOS" };
    for (int tab = 0; tab < 4; ++tab) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(pane.userSelect("browserUserAgentEnvironment", tab));
        EXPECT_EQ(pane.control("userAgentEnvironmentTabView")->selectedIndex, tab);
        for (int other = 0; other < 4; ++other)
            EXPECT_EQ(pane.control(tabFirsts[static_cast<size_t>(other)])->hidden, other != tab);
    }

    MyGlobals::sharedMyGlobals().setDefaultUserAgent(std::nullopt);
    prefs().windowController().changeToModuleWithIdentifier("SecurityPane");
    prefs().windowController().changeToModuleWithIdentifier("BrowserPane");
    EXPECT_EQ(pane.control("defaultUserAgentMac")->text, "");
}

TEST_F(PaneRulesTest, DownloadFolderShowsTheDefaultAndStoresAChosenOne)
{
    editExamSettings();
    store().setSecureObject(std::nullopt, prefixKey("downloadDirectoryOSX"));
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("DownUploadsPane");
    PreferencesViewController& pane = *prefs().downUploadsPane();
    EXPECT_EQ(pane.control("downloadDirectory")->text, "Downloads");
    EXPECT_EQ(pane.control("chooseDownloadDirectory")->items[0], "Downloads");
    EXPECT_EQ(pane.control("downloadDirectory")->imageName, "folder");

    // An empty folder stays empty.
    store().setSecureString("", prefixKey("downloadDirectoryOSX"));
    prefs().windowController().changeToModuleWithIdentifier("SecurityPane");
    prefs().windowController().changeToModuleWithIdentifier("DownUploadsPane");
    EXPECT_EQ(pane.control("downloadDirectory")->text, "");
    EXPECT_EQ(PaneRulesTest::PreferencesTest::setting("downloadDirectoryOSX"), "");

    ASSERT_TRUE(pane.userSetState("allowDownUploadsButton", true));
    user_.answerFileDialog(Paths::homeFolder() + "/exam files", FileDialogKind::ChooseFolder);
    ASSERT_TRUE(pane.userSelect("chooseDownloadDirectory", 1));
    EXPECT_EQ(PaneRulesTest::PreferencesTest::setting("downloadDirectoryOSX"), "~/exam files");
    EXPECT_EQ(pane.control("downloadDirectory")->text, "exam files");
    EXPECT_EQ(pane.control("chooseDownloadDirectory")->selectedIndex, 0);
}

TEST_F(PaneRulesTest, SwitchingToApplicationsWarnsEveryTime)
{
    PreferencesViewController& pane = show("ApplicationsPane");
    for (int time = 0; time < 2; ++time) {
        user_.answerAlert(kAlertFirstButtonReturn, std::string(PrefsApplicationsViewController::kSecurityWarning));
        ASSERT_TRUE(pane.userSetState("allowSwitchToApplicationsButton", true));
        EXPECT_TRUE(pane.control("allowFlashFullscreen")->enabled);
        ASSERT_TRUE(pane.userSetState("allowSwitchToApplicationsButton", false));
        EXPECT_FALSE(pane.control("allowFlashFullscreen")->enabled);
    }
    EXPECT_EQ(alertsShown(std::string(PrefsApplicationsViewController::kSecurityWarning)), 2u);
    EXPECT_EQ(user_.dialogsShown().back().alertStyle, AlertStyle::Critical);
}

// Showing a pane sets control states only: settings that disagree with what
// a pane would write keep their values, and nothing reads as changed.
TEST_F(PaneRulesTest, ShowingEveryPaneWritesNoSetting)
{
    editExamSettings({ { "browserScreenKeyboard", Value(true) }, { "touchOptimized", Value(false) },
        { "createNewDesktop", Value(true) }, { "killExplorerShell", Value(true) }, { "zoomMode", Value(int64_t(7)) },
        { "enableZoomPage", Value(false) }, { "enableZoomText", Value(false) } });
    store().setSecureObject(std::nullopt, prefixKey("downloadDirectoryOSX"));
    prefs().openPreferencesWindow();
    prefs().showPreferencesWindow();
    const Value::Dictionary before = store().privateUserDefaults();
    for (MBPreferencesModule* module : prefs().windowController().modules()) {
        SCOPED_TRACE(module->identifier());
        prefs().windowController().changeToModuleWithIdentifier(module->identifier());
        EXPECT_EQ(store().privateUserDefaults(), before);
    }
    EXPECT_TRUE(setting("browserScreenKeyboard"));
    EXPECT_FALSE(setting("touchOptimized"));
    EXPECT_EQ(prefs().appearancePane()->control("zoomModeMatrix")->selectedIndex, -1);
    EXPECT_EQ(prefs().appearancePane()->control("zoomModeMatrix")->text, "7");
}


TEST_F(PaneRulesTest, ProcessTablesAddEditAndRemoveEntries)
{
    PreferencesViewController& pane = show("ApplicationsPane");
    const size_t presets = pane.control("prohibitedProcesses")->items.size();
    ASSERT_GT(presets, 0u);
    EXPECT_TRUE(pane.control("permittedProcesses")->items.empty());
    EXPECT_FALSE(pane.control("permittedProcessExecutable")->enabled) << "no entry selected";

    ASSERT_TRUE(pane.userClick("addPermittedProcess"));
    ASSERT_TRUE(pane.userSetText("permittedProcessExecutable", "calculator"));
    ASSERT_TRUE(pane.userSelect("permittedProcessOS", 1));
    const Value::Array permitted = store().secureArrayForKey(prefixKey("permittedProcesses")).value_or(Value::Array {});
    ASSERT_EQ(permitted.size(), 1u);
    EXPECT_EQ(permitted[0].asDictionary().at("executable"), Value(std::string("calculator")));
    EXPECT_EQ(permitted[0].asDictionary().at("os"), Value(int64_t(1)));
    EXPECT_EQ(permitted[0].asDictionary().at("active"), Value(true)) << "the item template's default";
    // A row: the executable, then the identifier, the system and whether it is active.
    EXPECT_EQ(pane.control("permittedProcesses")->items, std::vector<std::string> { "calculator" });
    EXPECT_EQ(pane.control("permittedProcesses")->cells,
        (std::vector<std::vector<std::string>> { { "", "Windows", "yes" } }));
    EXPECT_EQ(pane.control("permittedProcesses")->columns,
        (std::vector<std::string> { "Executable", "Identifier", "System", "Active" }));

    ASSERT_TRUE(pane.userClick("removePermittedProcess"));
    EXPECT_TRUE(store().secureArrayForKey(prefixKey("permittedProcesses")).value_or(Value::Array { Value(int64_t(1)) }).empty());
    EXPECT_FALSE(pane.control("removePermittedProcess")->enabled);

    // A preset is switched off, not removed; removed again, the alert.
    ASSERT_TRUE(pane.userSelect("prohibitedProcesses", 0));
    ASSERT_TRUE(pane.control("prohibitedProcessActive")->state);
    ASSERT_TRUE(pane.userClick("removeProhibitedProcess"));
    EXPECT_EQ(pane.control("prohibitedProcesses")->items.size(), presets);
    EXPECT_EQ(pane.control("prohibitedProcesses")->cells[0][2], "no");
    EXPECT_EQ(pane.control("prohibitedProcesses")->cells[0][1], "Linux") << "a preset for this system";
    ASSERT_TRUE(pane.userSelect("prohibitedProcesses", 0));
    user_.answerAlert(kAlertFirstButtonReturn, std::string(PrefsApplicationsViewController::kCannotRemoveProcess));
    ASSERT_TRUE(pane.userClick("removeProhibitedProcess"));
    EXPECT_EQ(alertsShown(std::string(PrefsApplicationsViewController::kCannotRemoveProcess)), 1u);
    EXPECT_EQ(pane.control("prohibitedProcesses")->items.size(), presets);
}

// Several rows selected: exactly the own entries go, the presets among them
// are switched off and stay.
TEST_F(PaneRulesTest, RemovingSeveralProcessesRemovesOnlyTheOwnEntries)
{
    PreferencesViewController& pane = show("ApplicationsPane");
    PrefsApplicationsViewController& applications = *prefs().applicationsPane();
    const size_t presets = pane.control("prohibitedProcesses")->items.size();
    for (const char* executable : { "first-own", "second-own" }) {
        ASSERT_TRUE(pane.userClick("addProhibitedProcess"));
        ASSERT_TRUE(pane.userSetText("prohibitedProcessExecutable", executable));
    }
    applications.selectProcesses("prohibitedProcesses", { 0, presets, presets + 1 });
    ASSERT_TRUE(pane.userClick("removeProhibitedProcess"));
    const std::vector<std::string>& rows = pane.control("prohibitedProcesses")->items;
    ASSERT_EQ(rows.size(), presets);
    EXPECT_EQ(pane.control("prohibitedProcesses")->cells[0][2], "no");
    for (const std::string& row : rows)
        EXPECT_EQ(row.find("-own"), std::string::npos) << row;
}
}
}
