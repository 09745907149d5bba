// The settings-file flows and the close decisions, as ordered checklists on
// the headless machine with the real store, reader and writer.

#include "PreferencesTestSupport.h"

#include "settings/QVTConfigFileManager.h"

#include <functional>
#include <unistd.h>


namespace lorvane::testing_support {
namespace {

constexpr ModalResponse kFirst = kAlertFirstButtonReturn;
constexpr ModalResponse kSecond = kAlertSecondButtonReturn;
constexpr ModalResponse kThird = kAlertThirdButtonReturn;

class PreferencesFlowsTest : public PreferencesTest {
protected:
    // Opens `path` in the window with its exam password.
    void openWithPassword(const std::string& path, const std::string& password)
    {
        user_.answerFileDialog(path, FileDialogKind::Open);
        user_.answerPassword(password, "Enter Exam Password:");
        prefs().openQVTPrefs();
    }

    void typeSettingsPassword(const char* password)
    {
        prefs().windowController().changeToModuleWithIdentifier("ConfigFilePane");
        ASSERT_TRUE(configFile().userSetText("settingsPasswordField", password));
        ASSERT_TRUE(configFile().userSetText("confirmSettingsPasswordField", password));
    }

    // Reads a file with a reader of its own into the store (exam settings).
    Value::Dictionary readBack(const std::string& path, const std::string& password)
    {
        QVTEncryptedUserDefaults::WriteBatch batch(store());
        user_.answerPassword(password);
        QVTOSXConfigFileController reader(qvtController_, center_);
        int calls = 0;
        reader.storeNewQVTSettings(fileData(path), false, [&](const Error* error) {
            ++calls;
            EXPECT_EQ(error, nullptr) << (error ? error->summary() : "");
        });
        EXPECT_EQ(calls, 1);
        Value::Dictionary settings = store().dictionaryRepresentationQVT();
        settings.erase("originatorVersion");
        return settings;
    }
};

TEST_F(PreferencesFlowsTest, SaveAsWritesAFileTheExamRoadOpensWithTheKeysThePaneShowed)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    setSetting("startURL", "https://exam.example/");
    typeSettingsPassword("exam-pw");
    user_.answerFileDialog(documents() + "/exam.qvt", FileDialogKind::Save);
    user_.answerAlert(kFirst, "Settings for Starting Exam");
    prefs().saveQVTPrefsAs();
    const std::string path = (files_ / "Documents" / "exam.qvt").string();
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(fileDialogsShown(FileDialogKind::Save)[0].startFolder, documents()) << "no file yet: the Documents folder";
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), path);
    EXPECT_EQ(window().title(), "exam.qvt  \u2014  Config File");
    EXPECT_FALSE(prefs().hasUnsavedChanges());

    prefs().windowController().changeToModuleWithIdentifier("ExamPane");
    const std::string shownKey = exam().control("examKeyTextField")->text;
    const std::string shownConfigKey = exam().control("configKeyTextField")->text;
    ASSERT_EQ(shownKey.size(), 64u);
    ASSERT_EQ(shownConfigKey.size(), 64u);

    // The exam road: a new process reads the file as an exam starts.
    store().setUserDefaultsPrivate(false);
    QVTEncryptedUserDefaults::resetForTesting();
    (void)store().setQVTDefaults();
    const Value::Dictionary read = readBack(path, "exam-pw");
    EXPECT_EQ(read.at("startURL"), Value(std::string("https://exam.example/")));
    EXPECT_EQ(PrefsExamViewController::displayKeyHash(storedBrowserExamKey()), shownKey);
    EXPECT_EQ(PrefsExamViewController::displayKeyHash(store().secureDataForKey(kConfigKeyKey)), shownConfigKey);
}

TEST_F(PreferencesFlowsTest, OpenThenPlainSaveWritesInPlaceWithTheRememberedPassword)
{
    const std::string path = writeExamFile("exam.qvt", { { "startURL", Value(std::string("https://a.example")) } }, "pw1");
    editExamSettings();
    prefs().openPreferencesWindow();
    openWithPassword(path, "pw1");
    ASSERT_TRUE(prefs().preferencesAreOpen());
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), path);
    EXPECT_EQ(setting("startURL"), "https://a.example");
    EXPECT_TRUE(prefs().revertToLastSavedAvailable());
    EXPECT_TRUE(posted_.empty()) << "a rebuild posts nothing";

    setSetting("startURL", "https://b.example");
    EXPECT_TRUE(prefs().hasUnsavedChanges());
    const std::optional<Data> keyBefore = storedBrowserExamKey();
    prefs().saveQVTPrefs();
    EXPECT_TRUE(fileDialogsShown(FileDialogKind::Save).empty());
    EXPECT_FALSE(prefs().hasUnsavedChanges());
    EXPECT_NE(storedBrowserExamKey(), keyBefore) << "changed exam settings get a new key";
    const std::optional<Data> keyAfter = storedBrowserExamKey();
    prefs().saveQVTPrefs();
    EXPECT_EQ(storedBrowserExamKey(), keyAfter) << "an unchanged save keeps it";

    EXPECT_EQ(readBack(path, "pw1").at("startURL"), Value(std::string("https://b.example")));
}

TEST_F(PreferencesFlowsTest, AFileThatFailsToOpenLeavesThePreviousFileAndSettings)
{
    const std::string first = writeExamFile("first.qvt", { { "startURL", Value(std::string("https://first")) } }, "pw1");
    const std::string second = writeExamFile("second.qvt", {}, "pw2");
    editExamSettings();
    prefs().openPreferencesWindow();
    openWithPassword(first, "pw1");
    const Value::Dictionary before = store().privateUserDefaults();

    user_.answerFileDialog(second, FileDialogKind::Open);
    // The first file's password is not tried on the second: five prompts.
    user_.answerPassword("wrong", "Enter Exam Password:");
    for (int i = 0; i < 4; ++i)
        user_.answerPassword("wrong", "Wrong password! Try again to enter the correct exam password:");
    user_.answerAlert(kFirst);
    prefs().openQVTPrefs();
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), first);
    EXPECT_EQ(store().privateUserDefaults(), before);
    EXPECT_EQ(window().title(), "first.qvt  \u2014  General");
    EXPECT_TRUE(prefs().preferencesAreOpen());
}

// The window holds the limit every other road holds: a file larger than a
// settings file may be is refused, saying so, and changes nothing.
TEST_F(PreferencesFlowsTest, AFileLargerThanASettingsFileMayBeIsRefused)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    const Value::Dictionary before = store().privateUserDefaults();
    for (const size_t size : { kMaximumSettingsFileLength + 1, size_t(20) * 1024 * 1024 }) {
        SCOPED_TRACE(size);
        const std::string large = (files_ / "large.qvt").string();
        std::ofstream(large, std::ios::binary) << std::string(size, '<');
        user_.forgetShownDialogs();
        user_.answerFileDialog(large, FileDialogKind::Open);
        user_.answerAlert(kFirst, "Opening Settings Failed");
        prefs().openQVTPrefs();
        ASSERT_EQ(user_.dialogsShown().size(), 1u);
        EXPECT_EQ(user_.dialogsShown()[0].informativeText,
            "The settings file is larger than 16 MiB, the most a settings file may hold.");
        EXPECT_EQ(user_.unusedAnswers(), 0u);
        EXPECT_FALSE(MyGlobals::sharedMyGlobals().currentConfigURL());
        EXPECT_EQ(store().privateUserDefaults(), before);
        EXPECT_TRUE(prefs().preferencesAreOpen());
    }
}

TEST_F(PreferencesFlowsTest, ReadErrorsAndEmptyFilesChangeNothing)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    const std::string empty = (files_ / "empty.qvt").string();
    std::ofstream(empty).close();
    user_.answerFileDialog(empty, FileDialogKind::Open);
    user_.answerAlert(kFirst, "Opening Settings Failed");
    prefs().openQVTPrefs();
    user_.answerFileDialog((files_ / "missing.qvt").string(), FileDialogKind::Open);
    user_.answerAlert(kFirst);
    prefs().openQVTPrefs();
    EXPECT_FALSE(MyGlobals::sharedMyGlobals().currentConfigURL());
    EXPECT_TRUE(prefs().preferencesAreOpen());
}

TEST_F(PreferencesFlowsTest, AFileOpenedFromOutsideAsksAboutUnsavedChangesFirst)
{
    const std::string path = writeExamFile("exam.qvt", {}, "pw");
    editExamSettings();
    prefs().openPreferencesWindow();
    setSetting("startURL", "https://edited.example");
    user_.answerAlert(kThird, "Unsaved Changes");
    prefs().openQVTPrefsAtURL(path);
    EXPECT_EQ(setting("startURL"), "https://edited.example");
    EXPECT_FALSE(MyGlobals::sharedMyGlobals().currentConfigURL());
}

TEST_F(PreferencesFlowsTest, CancellingOrFailingASaveLeavesSettingsKeysAndDiskAsTheyWere)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    setSetting("startURL", "https://edited.example");
    typeSettingsPassword("pw");
    const Value::Dictionary before = store().dictionaryRepresentationQVT();
    const std::optional<Data> keyBefore = storedBrowserExamKey();

    user_.cancelFileDialog(FileDialogKind::Save);
    prefs().saveQVTPrefsAs();
    EXPECT_EQ(store().dictionaryRepresentationQVT(), before);
    EXPECT_EQ(storedBrowserExamKey(), keyBefore);

    // A folder that cannot take the file (it does not exist).
    const std::filesystem::path missing = files_ / "missing" / "exam.qvt";
    user_.answerFileDialog(missing.string(), FileDialogKind::Save);
    user_.answerAlert(kFirst, "Saving Settings Failed");
    prefs().saveQVTPrefsAs();
    EXPECT_EQ(store().dictionaryRepresentationQVT(), before);
    EXPECT_EQ(storedBrowserExamKey(), keyBefore);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(MyGlobals::sharedMyGlobals().currentConfigURL());
}

// "Saving Settings Failed" tells why, in the system's words, so that the
// administrator knows what to mend.
TEST_F(PreferencesFlowsTest, AFailedSaveSaysTheSystemsReason)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    typeSettingsPassword("pw");
    const std::filesystem::path folder = files_ / "a folder.qvt";
    std::filesystem::create_directories(folder);
    const std::filesystem::path locked = files_ / "locked";
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct Case {
        const char* name;
        std::filesystem::path target;
        const char* reason;
        bool rootWritesIt;
    } const kCases[] = {
        { "missing folder", files_ / "missing" / "exam.qvt", "No such file or directory", false },
        { "a folder in the way", folder, "Is a directory", false },
        { "no permission", locked / "exam.qvt", "Permission denied", true },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.rootWritesIt && ::geteuid() == 0)
            continue;
        user_.forgetShownDialogs();
        user_.answerFileDialog(c.target.string(), FileDialogKind::Save);
        user_.answerAlert(kFirst, "Saving Settings Failed");
        prefs().saveQVTPrefsAs();
        ASSERT_EQ(user_.dialogsShown().size(), 1u);
        EXPECT_NE(user_.dialogsShown()[0].informativeText.find(c.reason), std::string::npos)
            << user_.dialogsShown()[0].informativeText;
        EXPECT_EQ(user_.unusedAnswers(), 0u);
    }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// Every alert of the window is a sheet on it, and the window stays in front
// of the exam, with the keyboard, when the sheet ends and when a close is
// cancelled.
TEST_F(PreferencesFlowsTest, TheWindowsAlertsAreSheetsOnItAndItStaysInFront)
{
    editExamSettings();
    const std::string empty = (files_ / "empty.qvt").string();
    std::ofstream(empty).close();
    struct Case {
        const char* name;
        const char* message;
        ModalResponse answer;
        std::function<void()> act;
    } const kCases[] = {
        { "unconfirmed password", "Unconfirmed Password", kFirst,
            [&] {
                ASSERT_TRUE(general().userSetText("adminPasswordField", "unconfirmed"));
                prefs().saveQVTPrefsAs();
                ASSERT_TRUE(general().userSetText("adminPasswordField", ""));
            } },
        { "saved for starting an exam", "Settings for Starting Exam", kFirst,
            [&] {
                typeSettingsPassword("pw");
                user_.answerFileDialog(documents() + "/exam.qvt", FileDialogKind::Save);
                prefs().saveQVTPrefsAs();
            } },
        { "saving failed", "Saving Settings Failed", kFirst,
            [&] {
                user_.answerFileDialog((files_ / "missing" / "exam.qvt").string(), FileDialogKind::Save);
                prefs().saveQVTPrefsAs();
            } },
        { "opening failed", "Opening Settings Failed", kFirst,
            [&] {
                user_.answerFileDialog(empty, FileDialogKind::Open);
                prefs().openQVTPrefs();
            } },
        { "close, then cancel", "Unsaved Changes", kThird,
            [&] {
                setSetting("startURL", "https://edited.example/");
                ASSERT_TRUE(user_.clickCloseButton(window()));
            } },
    };
    prefs().openPreferencesWindow();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The exam in front, as when the administrator clicked it.
        mainBrowserWindow_->makeKeyAndOrderFront();
        window().makeKeyAndOrderFront();
        user_.forgetShownDialogs();
        user_.answerAlert(c.answer, c.message);
        c.act();
        ASSERT_EQ(alertsShown(c.message), 1u);
        for (const auto& dialog : user_.dialogsShown()) {
            if (dialog.messageText == c.message)
                EXPECT_EQ(dialog.parent, window().handle()) << "not a sheet on the preferences window";
        }
        ASSERT_TRUE(window().isVisible());
        EXPECT_EQ(machine_.windowSystem().keyWindow(), &window());
        ASSERT_FALSE(user_.windows().empty());
        EXPECT_EQ(user_.windows().front(), &window()) << HeadlessOperator::describe(*user_.windows().front());
    }
    EXPECT_TRUE(posted_.empty()) << "the window never closed";
}

TEST_F(PreferencesFlowsTest, ARuleThatDoesNotCompileStopsTheSave)
{
    editExamSettings({ { "URLFilterEnable", Value(true) },
        { "URLFilterRules",
            Value(Value::Array { Value(Value::Dictionary { { "active", Value(true) }, { "regex", Value(true) },
                { "action", Value(int64_t(1)) }, { "expression", Value(std::string("([unclosed")) } }) }) } });
    prefs().openPreferencesWindow();
    typeSettingsPassword("pw");
    const Value::Dictionary before = store().dictionaryRepresentationQVT();
    user_.answerAlert(kFirst, "Saving Settings Failed");
    prefs().saveQVTPrefsAs();
    EXPECT_TRUE(fileDialogsShown(FileDialogKind::Save).empty());
    EXPECT_EQ(store().dictionaryRepresentationQVT(), before);
}

TEST_F(PreferencesFlowsTest, AnExamFileWithoutPasswordOrIdentityIsWrittenUnencryptedOnlyOnRequest)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("GeneralPane");
    const Value::Dictionary before = store().dictionaryRepresentationQVT();
    const std::optional<Data> keyBefore = storedBrowserExamKey();

    // "OK": back to the Config File pane to choose a password or identity.
    user_.answerAlert(kFirst, "No Encryption Credentials Chosen");
    prefs().saveQVTPrefsAs();
    EXPECT_EQ(prefs().windowController().selectedToolbarItemIdentifier(), "ConfigFilePane");
    EXPECT_TRUE(fileDialogsShown(FileDialogKind::Save).empty()) << "nothing is written";
    EXPECT_EQ(store().dictionaryRepresentationQVT(), before);
    EXPECT_EQ(storedBrowserExamKey(), keyBefore);

    // "Save unencrypted": the settings as a plain property list.
    const std::string path = documents() + "/open.qvt";
    user_.answerAlert(kSecond, "No Encryption Credentials Chosen");
    user_.answerFileDialog(path, FileDialogKind::Save);
    user_.answerAlert(kFirst, "Settings for Starting Exam");
    prefs().saveQVTPrefsAs();
    const Data written = fileData(path);
    ASSERT_GT(written.size(), 5u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 5), "<?xml");
}

TEST_F(PreferencesFlowsTest, AProtectedClientFileLosesItsPasswordOnlyWhenTheAdministratorAgrees)
{
    const std::string path = writeExamFile("client.qvt",
        { { "qvtConfigPurpose", Value(int64_t(1)) }, { "startURL", Value(std::string("https://a.example")) } },
        "client-pw", 1);
    const Data original = fileData(path);
    editExamSettings();
    prefs().openPreferencesWindow();
    user_.answerFileDialog(path, FileDialogKind::Open);
    user_.answerPassword("client-pw", "Enter password used to encrypt these settings:");
    prefs().openQVTPrefs();
    ASSERT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), path);

    // Saved again as it came, it keeps its protection without a question.
    prefs().saveQVTPrefs();
    EXPECT_EQ(alertsShown("No Settings Password"), 0u);

    // Switching the purpose away and back drops the remembered password.
    prefs().windowController().changeToModuleWithIdentifier("ConfigFilePane");
    ASSERT_TRUE(configFile().userSelect("qvtPurpose", 0));
    ASSERT_TRUE(configFile().userSelect("qvtPurpose", 1));
    ASSERT_TRUE(configFile().hasNoCredentials());
    prefs().windowController().changeToModuleWithIdentifier("GeneralPane");
    const Data protectedFile = fileData(path);

    user_.answerAlert(kFirst, "No Settings Password");
    prefs().saveQVTPrefs();
    EXPECT_EQ(fileData(path), protectedFile) << "Cancel writes nothing";
    EXPECT_EQ(prefs().windowController().selectedToolbarItemIdentifier(), "ConfigFilePane");

    user_.answerAlert(kSecond, "No Settings Password");
    prefs().saveQVTPrefs();
    EXPECT_NE(fileData(path), protectedFile);
    EXPECT_NE(fileData(path), original);
    // Saved without a password on purpose: the next save does not ask again.
    prefs().saveQVTPrefs();
    EXPECT_EQ(alertsShown("No Settings Password"), 2u);
}

TEST_F(PreferencesFlowsTest, PlainSaveOfClientSettingsAsksWhereWithTheClientFileName)
{
    prefs().openPreferencesWindow();
    user_.cancelFileDialog(FileDialogKind::Save);
    prefs().saveQVTPrefs();
    ASSERT_EQ(fileDialogsShown(FileDialogKind::Save).size(), 1u);
    EXPECT_EQ(fileDialogsShown(FileDialogKind::Save)[0].name, "QvtClientSettings.qvt");
    EXPECT_EQ(fileDialogsShown(FileDialogKind::Save)[0].startFolder, documents());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "QvtClientSettings.qvt"));
    EXPECT_FALSE(MyGlobals::sharedMyGlobals().currentConfigURL());
}

TEST_F(PreferencesFlowsTest, ADuplicateIsUnsavedAndItsFirstSaveAsksWhere)
{
    const std::string path = writeExamFile("exam.qvt", {}, "pw");
    const std::string existing = (files_ / "exam copy.qvt").string();
    std::ofstream(existing) << "earlier copy";
    editExamSettings();
    prefs().openPreferencesWindow();
    openWithPassword(path, "pw");
    prefs().editDuplicate();
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), existing);
    EXPECT_EQ(window().title(), "exam copy.qvt  \u2014  General");
    EXPECT_TRUE(prefs().hasUnsavedChanges());
    EXPECT_FALSE(prefs().revertToLastSavedAvailable());

    user_.cancelFileDialog(FileDialogKind::Save);
    prefs().saveQVTPrefs();
    ASSERT_EQ(fileDialogsShown(FileDialogKind::Save).size(), 1u);
    EXPECT_EQ(fileDialogsShown(FileDialogKind::Save)[0].name, "exam copy.qvt");
    std::ifstream file(existing);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), "earlier copy");
}

TEST_F(PreferencesFlowsTest, ConfiguringAClientWithoutAdministratorPasswordAsksForNone)
{
    editExamSettings({ { "hashedAdminPassword", Value(QVTKeychainManager::generateSHAHashString("exam-admin")) },
        { "startURL", Value(std::string("https://configured.example")) } });
    prefs().openPreferencesWindow();
    prefs().configureClient();
    EXPECT_FALSE(store().userDefaultsPrivate());
    EXPECT_EQ(setting("startURL"), "https://configured.example");
    EXPECT_EQ(window().title(), "Local Client Settings  \u2014  General");
}

TEST_F(PreferencesFlowsTest, RevertToClientSettingsAsksForTheClientPasswordWithTheStoreStillOnExamSettings)
{
    store().setSecureString(QVTKeychainManager::generateSHAHashString("client-admin"), prefixKey("hashedAdminPassword"));
    store().setSecureString(std::string("https://client.example"), prefixKey("startURL"));
    editExamSettings({ { "startURL", Value(std::string("https://exam.example")) } });
    prefs().openPreferencesWindow();
    user_.cancelPassword("Enter the QVT administrator password used in client settings:");
    prefs().revertToLocalClientSettings();
    EXPECT_TRUE(store().userDefaultsPrivate());
    EXPECT_EQ(setting("startURL"), "https://exam.example");

    user_.answerPassword("client-admin", "Enter the QVT administrator password used in client settings:");
    prefs().revertToLocalClientSettings();
    EXPECT_FALSE(store().userDefaultsPrivate());
    EXPECT_EQ(setting("startURL"), "https://client.example");
    EXPECT_EQ(window().title(), "Local Client Settings  \u2014  General");
}

TEST_F(PreferencesFlowsTest, RevertToDefaultsRebuildsThePanesForClientSettingsToo)
{
    store().setSecureString(QVTKeychainManager::generateSHAHashString("x"), prefixKey("hashedAdminPassword"));
    prefs().openPreferencesWindow();
    EXPECT_EQ(general().control("adminPasswordField")->secureText.view(), PrefsGeneralViewController::kPlaceholder);
    prefs().revertToDefaultSettings();
    EXPECT_EQ(setting("hashedAdminPassword"), "");
    EXPECT_TRUE(general().control("adminPasswordField")->secureText.empty());
    EXPECT_TRUE(prefs().preferencesAreOpen());
}

TEST_F(PreferencesFlowsTest, RevertToLastSavedOfClientSettingsNeverBringsBackExamSettings)
{
    editExamSettings({ { "startURL", Value(std::string("https://exam.example")) } });
    prefs().openPreferencesWindow();
    prefs().configureClient();
    ASSERT_FALSE(store().userDefaultsPrivate());
    EXPECT_FALSE(prefs().revertToLastSavedAvailable());
    prefs().revertToLastSaved();
    EXPECT_FALSE(store().userDefaultsPrivate());
    EXPECT_EQ(setting("startURL"), "https://exam.example");
}

TEST_F(PreferencesFlowsTest, EditingSavedClientSettingsShowsTheKeysOfTheFile)
{
    store().setSecureInteger(0, prefixKey("qvtConfigPurpose"));
    prefs().openPreferencesWindow();
    setSetting("startURL", "https://client-file.example");
    typeSettingsPassword("pw");
    user_.answerFileDialog((files_ / "client.qvt").string(), FileDialogKind::Save);
    user_.answerAlert(kFirst, "Settings for Starting Exam");
    user_.answerAlert(kFirst, "Edit Saved Settings?");
    prefs().saveQVTPrefsAs();
    ASSERT_TRUE(store().userDefaultsPrivate());
    EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL(), (files_ / "client.qvt").string());
    EXPECT_FALSE(prefs().hasUnsavedChanges());
    const std::optional<Data> shown = storedBrowserExamKey();

    store().setUserDefaultsPrivate(false);
    QVTEncryptedUserDefaults::resetForTesting();
    (void)store().setQVTDefaults();
    (void)readBack((files_ / "client.qvt").string(), "pw");
    EXPECT_EQ(storedBrowserExamKey(), shown);
}

// Close decisions: exactly one notification for a completed close, none for
// a cancel.
TEST_F(PreferencesFlowsTest, ClosingWithoutChangesPostsOneClosedNotification)
{
    prefs().openPreferencesWindow();
    window().performClose();
    EXPECT_EQ(posted_, std::vector<std::string> { "preferencesClosed" });
    EXPECT_FALSE(prefs().preferencesAreOpen());
}

TEST_F(PreferencesFlowsTest, CloseDecisionsOnEditedClientSettings)
{
    struct Case {
        const char* name;
        std::vector<std::pair<ModalResponse, const char*>> answers;
        std::vector<std::string> posted;
        std::string startURL;
        bool open;
    } kCases[] = {
        { "apply", { { kSecond, "Apply Edited Settings?" } }, { "preferencesClosedRestartQVT" }, "https://edited", false },
        { "don't apply", { { kFirst, "Apply Edited Settings?" } }, { "preferencesClosed" }, "", false },
        { "cancel", { { kThird, "Apply Edited Settings?" } }, {}, "https://edited", true },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        posted_.clear();
        setSetting("startURL", "");
        (void)cryptor().updateEncryptedUserDefaults(true, false);
        prefs().openPreferencesWindow();
        setSetting("startURL", "https://edited");
        for (const auto& [response, message] : c.answers)
            user_.answerAlert(response, std::string(message));
        window().performClose();
        EXPECT_EQ(posted_, c.posted);
        EXPECT_EQ(setting("startURL"), c.startURL);
        EXPECT_EQ(prefs().preferencesAreOpen(), c.open);
        prefs().closePreferencesWindow();
    }
}

TEST_F(PreferencesFlowsTest, OverridingTheDisabledWindowOfExamSettingsStillPostsTheRestart)
{
    editExamSettings({ { "allowPreferencesWindow", Value(true) } });
    prefs().openPreferencesWindow();
    store().setSecureBool(false, prefixKey("allowPreferencesWindow"));
    user_.answerAlert(kSecond, "Unsaved Changes");
    user_.answerAlert(kSecond, "Apply Edited Settings?");
    user_.answerAlert(kFirst, "Opening Preferences Disabled");
    window().performClose();
    EXPECT_EQ(posted_, std::vector<std::string> { "preferencesClosedRestartQVT" });
    EXPECT_TRUE(store().secureBoolForKey(prefixKey("allowPreferencesWindow")));
}

TEST_F(PreferencesFlowsTest, RestartAfterDontApplyPostsTheRestart)
{
    const std::string before = setting("startURL");
    prefs().openPreferencesWindow();
    setSetting("startURL", "https://edited");
    user_.answerAlert(kFirst, "Apply Edited Settings?");
    prefs().restartQVT();
    EXPECT_EQ(posted_, std::vector<std::string> { "preferencesClosedRestartQVT" });
    EXPECT_EQ(setting("startURL"), before);
}

TEST_F(PreferencesFlowsTest, ApplyAndRestartNeverAsksToApply)
{
    prefs().openPreferencesWindow();
    prefs().applyAndRestartQVT();
    EXPECT_EQ(posted_, std::vector<std::string> { "preferencesClosed" });
    posted_.clear();
    prefs().openPreferencesWindow();
    setSetting("startURL", "https://edited");
    prefs().applyAndRestartQVT();
    EXPECT_EQ(posted_, std::vector<std::string> { "preferencesClosedRestartQVT" });
}

TEST_F(PreferencesFlowsTest, QuittingWithUnsavedExamSettings)
{
    editExamSettings();
    prefs().openPreferencesWindow();
    setSetting("startURL", "https://edited");
    user_.answerAlert(kThird, "Unsaved Changes");
    prefs().quitQVT();
    EXPECT_TRUE(posted_.empty());
    EXPECT_TRUE(prefs().preferencesAreOpen());
    EXPECT_FALSE(qvtController_.quittingMyself());

    user_.answerAlert(kSecond, "Unsaved Changes");
    prefs().quitQVT();
    EXPECT_EQ(posted_, (std::vector<std::string> { "preferencesClosed", "requestQuitNotification" }));
    EXPECT_TRUE(qvtController_.quittingMyself());
}

}
}
