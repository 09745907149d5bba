// What the administrator types in the preferences window reaches the panes
// when the edit ends, however it ends; the Exam pane's keys go to the
// clipboard; a settings file dropped on the window opens; the window keeps
// its width when the user resizes it.

#include "OpensInThePreferences.h"
#include "PreferencesTestSupport.h"

#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "preferences/PrefsNetworkViewController.h"

namespace lorvane::testing_support {
namespace {

class PreferencesTypingTest : public PreferencesTest {
protected:
    // The panes' later turns run on the test's runtime.
    void SetUp() override
    {
        PreferencesTest::SetUp();
        previousRuntime_ = Runtime::install(&runtime_);
    }
    void TearDown() override
    {
        PreferencesTest::TearDown();
        Runtime::install(previousRuntime_);
    }

    // Types into a field of the window as the user does (the edit goes on).
    void type(const std::string& field, const std::string& text)
    {
        ASSERT_TRUE(user_.type(window(), field, text)) << user_.lastRefusal();
    }
    void click(const std::string& view) { ASSERT_TRUE(user_.click(window(), view)) << user_.lastRefusal(); }

    Runtime* previousRuntime_ = nullptr;
};

// The start URL (a bound field) and the administrator password (the
// General pane's own entries), typed and left in every way an edit ends.
TEST_F(PreferencesTypingTest, TypedTextReachesThePaneWhenTheEditEndsWhateverEndsIt)
{
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case kCases[] = {
        { "Tab: the next field takes the focus", [&] { click("allowQuit"); } },
        { "Return", [&] { ASSERT_TRUE(user_.pressEnter(window(), "startURL")); } },
        { "a click elsewhere in the window", [&] { click(""); } },
        { "another pane", [&] { click("toolbar/ExamPane"); } },
        { "an action of the settings menu",
            [&] {
                user_.chooseMenuItem("Open Settings...");
                user_.answerAlert(kAlertThirdButtonReturn, "Unsaved Changes");
                click("settingsMenuButton");
            } },
        { "the close button",
            [&] {
                user_.answerAlert(kAlertSecondButtonReturn, "Unsaved Changes");
                user_.answerAlert(kAlertSecondButtonReturn, "Apply Edited Settings?");
                ASSERT_TRUE(user_.clickCloseButton(window())) << user_.lastRefusal();
            } },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        editExamSettings({ { "startURL", Value(std::string("https://before.example/")) } });
        prefs().openPreferencesWindow();
        prefs().windowController().changeToModuleWithIdentifier("GeneralPane");
        type("adminPasswordField", "secret");
        type("confirmAdminPasswordField", "secret");
        type("startURL", "https://typed.example/");
        EXPECT_EQ(setting("startURL"), "https://before.example/") << "nothing is taken while the edit goes on";
        c.end();
        EXPECT_EQ(setting("startURL"), "https://typed.example/");
        if (prefs().preferencesAreOpen())
            ASSERT_TRUE(prefs().passwordsConfirmedAndSaved()) << "both entries were taken: the password is confirmed";
        EXPECT_EQ(setting("hashedAdminPassword"), QVTKeychainManager::generateSHAHashString("secret"));
        prefs().closePreferencesWindow();
        setSetting("hashedAdminPassword", "");
    }
}

// The case of the report: the password and its confirmation typed, left by
// Tab, saved from the settings menu: the file holds the password's hash.
TEST_F(PreferencesTypingTest, PasswordsLeftByTabAreInTheSavedFile)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("ConfigFilePane");
    type("settingsPasswordField", "file-pw");
    type("confirmSettingsPasswordField", "file-pw");
    click("toolbar/GeneralPane");
    type("adminPasswordField", "secret");
    type("confirmAdminPasswordField", "secret");
    type("quitPasswordField", "leave");
    type("confirmQuitPasswordField", "leave");
    const std::string path = documents() + "/typed.qvt";
    user_.chooseMenuItem("Save Settings As...");
    user_.answerFileDialog(path, FileDialogKind::Save);
    user_.answerAlert(kAlertFirstButtonReturn, "Settings for Starting Exam");
    click("settingsMenuButton");
    ASSERT_TRUE(std::filesystem::exists(path));

    // A new process reads the file with its settings password.
    store().setUserDefaultsPrivate(false);
    QVTEncryptedUserDefaults::resetForTesting();
    (void)store().setQVTDefaults();
    user_.answerPassword("file-pw");
    QVTOSXConfigFileController reader(qvtController_, center_);
    bool read = false;
    reader.storeNewQVTSettings(fileData(path), false, [&](const Error* error) {
        EXPECT_EQ(error, nullptr) << (error ? error->summary() : "");
        read = !error;
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(setting("hashedAdminPassword"), QVTKeychainManager::generateSHAHashString("secret"));
    EXPECT_EQ(setting("hashedQuitPassword"), QVTKeychainManager::generateSHAHashString("leave"));
}

// A password typed once and left unconfirmed by closing the window: the
// window stays and says which one.
TEST_F(PreferencesTypingTest, ClosingWithAPasswordTypedOnceAsksForItsConfirmation)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    type("quitPasswordField", "once");
    user_.answerAlert(kAlertFirstButtonReturn, "Unconfirmed Password");
    ASSERT_TRUE(user_.clickCloseButton(window())) << user_.lastRefusal();
    EXPECT_TRUE(prefs().preferencesAreOpen());
    ASSERT_EQ(user_.dialogsShown().size(), 1u);
    EXPECT_EQ(user_.dialogsShown()[0].informativeText, "Please confirm the quit password first.");
    EXPECT_TRUE(posted_.empty());
    EXPECT_EQ(setting("hashedQuitPassword"), "");
}

// The Network pane's rule expressions are list entries edited in place.
TEST_F(PreferencesTypingTest, ARuleExpressionEditedInItsRowIsTaken)
{
    editExamSettings({ { "URLFilterEnable", Value(true) },
        { "URLFilterRules",
            Value(Value::Array { Value(Value::Dictionary { { "active", Value(true) },
                { "expression", Value(std::string("exam.example")) }, { "regex", Value(false) },
                { "action", Value(int64_t(1)) } }) }) } });
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("NetworkPane");
    runtime_.runUntilIdle();
    ASSERT_TRUE(user_.editTableCell(window(), "filterTableView", 0, "expression", TableCell { "quiz.example/*" }))
        << user_.lastRefusal();
    ASSERT_TRUE(user_.editTableCell(window(), "filterTableView", 0, "regex", TableCell { {}, true })) << user_.lastRefusal();
    runtime_.runUntilIdle();
    const Value::Array rules = store().secureArrayForKey(prefixKey("URLFilterRules")).value_or(Value::Array {});
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].find("expression")->asString(), "quiz.example/*");
}

// A part field's edit ends the moment the next field takes the focus; the
// parts are split again from the joined expression on a later turn, while
// the user already types in that next field: the typing stays.
TEST_F(PreferencesTypingTest, TypingInAPartFieldSurvivesTheSplitOfTheLastOne)
{
    editExamSettings({ { "URLFilterEnable", Value(true) } });
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("NetworkPane");
    click("addExpression");
    runtime_.runUntilIdle();
    type("host", "parts.example");
    type("port", "84");
    runtime_.runUntilIdle();
    auto* port = window().contentView().find<TextField>("port");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->stringValue().view(), "84");
    type("path", "exam");
    runtime_.runUntilIdle();
    EXPECT_EQ(prefs().networkPane()->control("port")->text, "84");
    click("removeExpression");
    runtime_.runUntilIdle();
}

TEST_F(PreferencesTypingTest, TheExamPaneCopiesTheBrowserExamKeyToTheClipboard)
{
    editExamSettings({ { "sendBrowserExamKey", Value(true) } });
    prefs().openPreferencesWindow();
    click("toolbar/ExamPane");
    const std::string key = exam().control("examKeyTextField")->text;
    ASSERT_EQ(key.size(), 64u);
    auto* shown = window().contentView().find<Label>("examKeyTextField");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isSelectable()) << "the key can be selected and copied by hand";
    EXPECT_TRUE(window().contentView().find<Label>("configKeyTextField")->isSelectable());

    (void)machine_.pasteboard().writeString("earlier text");
    click("copyBEKToClipboard");
    EXPECT_EQ(machine_.pasteboard().strings(), std::vector<std::string> { key });

    // Edited exam settings show no key until saved: nothing to copy.
    type("quitURL", "https://quit.example/");
    click("generateKeys");
    EXPECT_EQ(exam().control("examKeyTextField")->text, PrefsExamViewController::kSaveForBrowserExamKey);
    EXPECT_FALSE(exam().control("copyBEKToClipboard")->enabled);
    // Without the key check box neither the keys nor the button.
    setSetting("quitURL", "");
    ASSERT_TRUE(user_.tick(window(), "sendBrowserExamKey", false));
    EXPECT_FALSE(exam().control("copyBEKToClipboard")->enabled);
    EXPECT_FALSE(window().contentView().find<Label>("examKeyTextField")->isSelectable());
}

TEST_F(PreferencesTypingTest, ASettingsFileDroppedOnTheWindowOpensForEditing)
{
    const std::string path
        = writeExamFile("dropped.qvt", { { "startURL", Value(std::string("https://dropped.example/")) } }, "drop-pw");
    editExamSettings();
    OpensInThePreferences delegate(prefs());
    machine_.application().setDelegate(&delegate);
    machine_.application().launch();
    prefs().openPreferencesWindow();

    struct Refused {
        const char* name;
        std::vector<std::string> paths;
    } const kRefused[] = {
        { "two files", { path, path } },
        { "another extension", { files_.string() + "/notes.txt" } },
    };
    for (const Refused& c : kRefused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(user_.dropFiles(window(), c.paths));
        runtime_.runUntilIdle();
        EXPECT_TRUE(delegate.opened.empty());
    }

    // An edit not yet saved is offered for saving first.
    type("startURL", "https://unsaved.example/");
    ASSERT_TRUE(user_.dropFiles(window(), { path })) << user_.lastRefusal();
    user_.answerAlert(kAlertSecondButtonReturn, "Unsaved Changes");
    user_.answerPassword("drop-pw");
    runtime_.runUntilIdle();
    EXPECT_EQ(delegate.opened, std::vector<std::string> { path });
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), path);
    EXPECT_EQ(setting("startURL"), "https://dropped.example/");
    ASSERT_TRUE(prefs().windowController().window());
    EXPECT_EQ(window().title().substr(0, 13), "dropped.qvt  ");
    machine_.application().setDelegate(nullptr);
}

TEST_F(PreferencesTypingTest, TheUserMayMakeTheWindowTallerButNotWider)
{
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("ExamPane");
    const Rect before = window().frame();
    ASSERT_EQ(before.size, prefs().windowController().newWindowSize());

    machine_.windowSystem().userMovesWindow(
        window(), Rect(before.origin.x, before.origin.y - 100, before.size.width + 80, before.size.height + 100));
    EXPECT_EQ(window().frame(), before) << "a wider window snaps back to the pane";

    machine_.windowSystem().userMovesWindow(
        window(), Rect(before.origin.x, before.origin.y - 100, before.size.width, before.size.height + 100));
    EXPECT_EQ(window().frame().size, (Size { before.size.width, before.size.height + 100 }));
    EXPECT_EQ(window().frame().maxY(), before.maxY());
    runtime_.runUntilIdle();
    // The toolbar and the pane stay at the top of the taller window.
    const View& content = window().contentView();
    const View* toolbar = window().contentView().findView(MBPreferencesController::kToolbarIdentifier);
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->frame().maxY(), content.bounds().maxY());
    const View* examKey = window().contentView().findView("examKeyTextField");
    ASSERT_NE(examKey, nullptr);
    EXPECT_GT(examKey->convertToWindow(examKey->bounds()).origin.y, 100) << "the pane moved up with the top edge";
}

}
}
