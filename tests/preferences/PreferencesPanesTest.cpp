// The General, Config File and Exam panes.

#include "PreferencesTestSupport.h"

#include <functional>

namespace lorvane::testing_support {
namespace {

class PreferencesPanesTest : public PreferencesTest {
protected:
    void type(PreferencesViewController& pane, const char* outlet, const char* text)
    {
        ASSERT_TRUE(pane.userSetText(outlet, text)) << outlet;
    }
};

TEST_F(PreferencesPanesTest, AStoredHashShowsAsPlaceholderAndStaysWhenUntouched)
{
    const std::string hash = QVTKeychainManager::generateSHAHashString("secret");
    setSetting("hashedAdminPassword", hash);
    prefs().openPreferencesWindow();
    EXPECT_EQ(general().control("adminPasswordField")->secureText.view(), PrefsGeneralViewController::kPlaceholder);
    EXPECT_TRUE(general().closeButtonEnabled());
    prefs().windowController().changeToModuleWithIdentifier("ExamPane");
    EXPECT_EQ(setting("hashedAdminPassword"), hash);
}

TEST_F(PreferencesPanesTest, PasswordEntries)
{
    struct Case {
        const char* name;
        const char* stored;
        std::vector<std::pair<const char*, const char*>> typing;
        bool confirmed;
        std::string expectedHash; // after hiding the pane
    } kCases[] = {
        { "typed twice", "", { { "adminPasswordField", "pw" }, { "confirmAdminPasswordField", "pw" } }, true,
            QVTKeychainManager::generateSHAHashString("pw") },
        { "mismatch is not stored", "", { { "adminPasswordField", "pw" }, { "confirmAdminPasswordField", "px" } },
            false, "" },
        { "typed over the placeholder once is not yet a password", "abc", { { "adminPasswordField", "new" } },
            false, "" },
        { "typed over the placeholder in either entry, then confirmed", "abc",
            { { "confirmAdminPasswordField", "new" }, { "adminPasswordField", "new" } }, true,
            QVTKeychainManager::generateSHAHashString("new") },
        { "over the placeholder, then a new password", "abc",
            { { "adminPasswordField", "new" }, { "adminPasswordField", "n2" }, { "confirmAdminPasswordField", "n2" } },
            true, QVTKeychainManager::generateSHAHashString("n2") },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        setSetting("hashedAdminPassword", c.stored);
        prefs().openPreferencesWindow();
        prefs().windowController().changeToModuleWithIdentifier("GeneralPane");
        for (const auto& [outlet, text] : c.typing)
            type(general(), outlet, text);
        EXPECT_EQ(general().closeButtonEnabled(), c.confirmed);
        EXPECT_EQ(prefs().windowController().closeButtonEnabled(), c.confirmed);
        if (c.confirmed) {
            prefs().windowController().changeToModuleWithIdentifier("ExamPane");
            EXPECT_EQ(setting("hashedAdminPassword"), c.expectedHash);
        } else {
            EXPECT_EQ(general().control("adminPasswordMessage")->text, "Please enter correct confirm password");
            EXPECT_EQ(setting("hashedAdminPassword"), c.stored) << "the stored password stays";
        }
        prefs().closePreferencesWindow();
    }
}

TEST_F(PreferencesPanesTest, EveryGateStoresTheLatestConfirmedPasswordWhileThePaneShows)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    type(general(), "adminPasswordField", "one");
    type(general(), "confirmAdminPasswordField", "one");
    ASSERT_TRUE(prefs().passwordsConfirmedAndSaved());
    EXPECT_EQ(setting("hashedAdminPassword"), QVTKeychainManager::generateSHAHashString("one"));
    type(general(), "adminPasswordField", "two");
    type(general(), "confirmAdminPasswordField", "two");
    ASSERT_TRUE(prefs().passwordsConfirmedAndSaved());
    EXPECT_EQ(setting("hashedAdminPassword"), QVTKeychainManager::generateSHAHashString("two"));
}

TEST_F(PreferencesPanesTest, UnconfirmedPasswordsStopEveryActionWithOneAlertEach)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    type(general(), "adminPasswordField", "a");
    type(general(), "quitPasswordField", "q");
    user_.answerAlert(kAlertFirstButtonReturn, "Unconfirmed Password");
    user_.answerAlert(kAlertFirstButtonReturn, "Unconfirmed Password");
    prefs().saveQVTPrefsAs();
    ASSERT_EQ(user_.dialogsShown().size(), 2u);
    EXPECT_EQ(user_.dialogsShown()[0].informativeText, "Please confirm the administrator password first.");
    EXPECT_EQ(user_.dialogsShown()[1].informativeText, "Please confirm the quit password first.");
    EXPECT_TRUE(fileDialogsShown(FileDialogKind::Save).empty());
    EXPECT_EQ(setting("hashedAdminPassword"), "");
}

TEST_F(PreferencesPanesTest, PastingTheSavedClipboardSetsTheStartURL)
{
    MyGlobals::sharedMyGlobals().setPasteboardString(std::string("https://exam.example/start"));
    prefs().openPreferencesWindow();
    ASSERT_TRUE(general().userClick("pasteSavedStringFromPasteboardButton"));
    EXPECT_EQ(setting("startURL"), "https://exam.example/start");
    EXPECT_EQ(general().control("startURL")->text, "https://exam.example/start");

    MyGlobals::sharedMyGlobals().setPasteboardString(std::string());
    prefs().releasePreferencesWindow();
    prefs().initPreferencesWindow();
    EXPECT_FALSE(general().control("pasteSavedStringFromPasteboardButton")->enabled);
}

// A text a settings file cannot hold is refused where it is typed: the
// setting and the field keep what they had, and a sheet on the window names
// the setting.
TEST_F(PreferencesPanesTest, TextASettingsFileCannotHoldIsRefusedWhereItIsTyped)
{
    editExamSettings({ { "startURL", Value(std::string("https://exam.example/")) } });
    prefs().openPreferencesWindow();
    struct Case {
        const char* name;
        std::function<bool()> act;
        const char* says;
    } const kCases[] = {
        { "typed", [&] { return general().userSetText("startURL", "https://exam.example/\x01"); },
            "The text for startURL holds the character U+0001, which a settings file cannot hold." },
        { "typed beyond U+FFFD", [&] { return general().userSetText("startURL", "https://exam.example/\xef\xbf\xbe"); },
            "The text for startURL holds the character U+FFFE" },
        { "pasted from the saved clipboard",
            [&] {
                MyGlobals::sharedMyGlobals().setPasteboardString(std::string("https://other.example/\x1b[2J"));
                prefs().releasePreferencesWindow();
                prefs().initPreferencesWindow();
                prefs().openPreferencesWindow();
                (void)general().userClick("pasteSavedStringFromPasteboardButton");
                return false;
            },
            "The text for startURL holds the character U+001B" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        user_.forgetShownDialogs();
        user_.answerAlert(kAlertFirstButtonReturn, "Text Not Taken");
        EXPECT_FALSE(c.act());
        ASSERT_EQ(user_.dialogsShown().size(), 1u);
        EXPECT_NE(user_.dialogsShown()[0].informativeText.find(c.says), std::string::npos)
            << user_.dialogsShown()[0].informativeText;
        EXPECT_EQ(setting("startURL"), "https://exam.example/");
        EXPECT_EQ(general().control("startURL")->text, "https://exam.example/");
    }
    EXPECT_EQ(user_.unusedAnswers(), 0u);
    // Tabs, line breaks and every other character are taken.
    EXPECT_TRUE(general().userSetText("startURL", "https://exam.example/\u00e9preuve\t"));
    EXPECT_EQ(setting("startURL"), "https://exam.example/\u00e9preuve\t");
}

// What reached the settings another way is not written into a file that
// could not be opened again: the save stops and names the setting.
TEST_F(PreferencesPanesTest, ASaveWithTextAFileCannotHoldWritesNothing)
{
    editExamSettings({ { "quitURL", Value(std::string("https://exam.example/quit\x02")) } });
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("ConfigFilePane");
    ASSERT_TRUE(configFile().userSetText("settingsPasswordField", "pw"));
    ASSERT_TRUE(configFile().userSetText("confirmSettingsPasswordField", "pw"));
    user_.answerAlert(kAlertFirstButtonReturn, "Saving Settings Failed");
    prefs().saveQVTPrefsAs();
    EXPECT_TRUE(fileDialogsShown(FileDialogKind::Save).empty());
    ASSERT_EQ(user_.dialogsShown().size(), 1u);
    EXPECT_EQ(user_.dialogsShown()[0].informativeText,
        "The setting quitURL holds the character U+0002, which a settings file cannot hold.");
}

TEST_F(PreferencesPanesTest, ExamPaneShowsKeysOfSavedSettingsAndAMessageForEditedOnes)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("ExamPane");
    const std::string shown = exam().control("examKeyTextField")->text;
    EXPECT_EQ(shown.size(), 64u);
    EXPECT_EQ(shown, PrefsExamViewController::displayKeyHash(storedBrowserExamKey()));

    const std::optional<Data> storedBefore = storedBrowserExamKey();
    setSetting("startURL", "https://changed.example");
    exam().displayMessageOrReGenerateKey();
    EXPECT_EQ(exam().control("examKeyTextField")->text, PrefsExamViewController::kSaveForBrowserExamKey);
    EXPECT_EQ(exam().control("configKeyTextField")->text, PrefsExamViewController::kSaveForConfigKey);
    // Showing the pane stored nothing: the edit is still unsaved.
    EXPECT_EQ(storedBrowserExamKey(), storedBefore);
    EXPECT_TRUE(prefs().hasUnsavedChanges());
}

TEST_F(PreferencesPanesTest, ExamPaneShowsNewKeysOfEditedClientSettingsAtOnce)
{
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("ExamPane");
    const std::string before = exam().control("examKeyTextField")->text;
    setSetting("startURL", "https://client.example");
    exam().displayMessageOrReGenerateKey();
    const std::string after = exam().control("examKeyTextField")->text;
    EXPECT_EQ(after.size(), 64u);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, PrefsExamViewController::displayKeyHash(storedBrowserExamKey()));
    EXPECT_EQ(exam().control("configKeyTextField")->text.size(), 64u);
}

TEST_F(PreferencesPanesTest, KeyDisplayNeverReadsPastAShortKey)
{
    EXPECT_EQ(PrefsExamViewController::displayKeyHash(std::nullopt), "");
    EXPECT_EQ(PrefsExamViewController::displayKeyHash(Data(31, 0xab)), "");
    Data key(40, 0);
    key[0] = 0x0f;
    const std::string text = PrefsExamViewController::displayKeyHash(key);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 4), "0f00");
}

TEST_F(PreferencesPanesTest, TheKeyCheckBoxEnablesTheKeyFields)
{
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("ExamPane");
    for (bool on : { false, true }) {
        ASSERT_TRUE(exam().userSetState("sendBrowserExamKey", on));
        EXPECT_EQ(exam().control("examKeyTextField")->enabled, on);
        EXPECT_EQ(store().secureBoolForKey(prefixKey("sendBrowserExamKey")), on);
    }
}

TEST_F(PreferencesPanesTest, ShowingAPaneWritesNoSetting)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    const Value::Dictionary before = store().privateUserDefaults();
    for (const char* pane : { "ConfigFilePane", "ExamPane", "GeneralPane" })
        prefs().windowController().changeToModuleWithIdentifier(pane);
    EXPECT_EQ(store().privateUserDefaults(), before);
}

TEST_F(PreferencesPanesTest, AnIndexTheListLacksShowsItsNumberAndSelectsNothing)
{
    editExamSettings();
    store().setSecureInteger(7, prefixKey("qvtConfigPurpose"));
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("ConfigFilePane");
    EXPECT_EQ(configFile().control("qvtPurpose")->selectedIndex, -1);
    EXPECT_EQ(configFile().control("qvtPurpose")->text, "7");
    EXPECT_EQ(store().secureIntegerForKey(prefixKey("qvtConfigPurpose")), 7);
}

TEST_F(PreferencesPanesTest, ChangingThePurposeDropsARememberedHash)
{
    editExamSettings();
    prefs().setCurrentConfigPassword(SecureString(QVTKeychainManager::generateSHAHashString("pw")));
    prefs().setCurrentConfigPasswordIsHash(true);
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("ConfigFilePane");
    EXPECT_EQ(configFile().control("settingsPasswordField")->secureText.view(), PrefsConfigFileViewController::kPlaceholder);
    ASSERT_TRUE(configFile().userSelect("qvtPurpose", 1));
    EXPECT_TRUE(configFile().control("settingsPasswordField")->secureText.empty());
    EXPECT_TRUE(configFile().hasNoCredentials());
}

// The remembered hash of the file being edited shows as a placeholder; a new
// password typed over it (arriving whole when its edit ends) stays as the
// first entry, the hash is given up, and the confirmation is asked for.
TEST_F(PreferencesPanesTest, ANewSettingsPasswordTypedOverThePlaceholderIsKept)
{
    editExamSettings();
    prefs().setCurrentConfigPassword(SecureString(QVTKeychainManager::generateSHAHashString("old")));
    prefs().setCurrentConfigPasswordIsHash(true);
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("ConfigFilePane");
    ASSERT_EQ(configFile().control("confirmSettingsPasswordField")->secureText.view(), PrefsConfigFileViewController::kPlaceholder);
    type(configFile(), "settingsPasswordField", "new");
    EXPECT_EQ(configFile().control("settingsPasswordField")->secureText.view(), "new");
    EXPECT_TRUE(configFile().control("confirmSettingsPasswordField")->secureText.empty());
    EXPECT_EQ(configFile().control("settingsPasswordMessage")->text, "Please enter correct confirm password");
    EXPECT_TRUE(configFile().compareSettingsPasswords());
    type(configFile(), "confirmSettingsPasswordField", "new");
    EXPECT_FALSE(configFile().compareSettingsPasswords());
    EXPECT_FALSE(configFile().hasNoCredentials());
}

}
}
