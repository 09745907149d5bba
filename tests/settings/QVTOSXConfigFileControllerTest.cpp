// The desktop settings-file controller: the client settings file at
// start-up, its alerts and prompts through the application controller, and
// the question whether settings may be saved unprotected.
#include "SettingsFileTestSupport.h"
#include "platform/core/Files.h"
#include "platform/core/Paths.h"
#include "settings/RNEncryptor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace lorvane {
namespace {

using testing_support::SettingsFileTest;
using Kind = HeadlessOperator::ShownDialog::Kind;

class QVTOSXConfigFileControllerTest : public SettingsFileTest {
protected:
    void SetUp() override
    {
        SettingsFileTest::SetUp();
        restartObservation_ = center_.addObserver(std::string(kRequestRestartNotification), nullptr,
            [this](const NotificationCenter::Notification& notification) {
                restartSenders_.push_back(notification.sender);
            });
        paneObservation_ = center_.addObserver(std::string(kSwitchToConfigFilePaneNotification), nullptr,
            [this](
                const NotificationCenter::Notification& notification) { paneSenders_.push_back(notification.sender); });
    }

    static std::filesystem::path localFile()
    {
        return std::filesystem::path(Paths::localConfigFolder()) / "QVTClientSettings.qvt";
    }
    static std::filesystem::path userFile()
    {
        return std::filesystem::path(Paths::userConfigFolder()) / "QVTClientSettings.qvt";
    }

    static void writeFile(const std::filesystem::path& path, const Data& contents)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    }

    static Data clientFile(std::string_view startURL, std::string_view envelopePassword = "")
    {
        Value::Dictionary settings {
            { "qvtConfigPurpose", Value(1) },
            { "startURL", Value(startURL) },
        };
        Error error;
        Data envelope
            = RNEncryptor::encryptData(gzip(xmlOf(settings)), kRNCryptorAES256Settings, envelopePassword, &error)
                  .value();
        return gzip(prefixed("pwcc", envelope));
    }

    std::optional<std::string> storedStartURL() { return store().secureStringForKey(prefixKey("startURL")); }

    NotificationCenter::Observation restartObservation_;
    NotificationCenter::Observation paneObservation_;
    std::vector<const void*> restartSenders_;
    std::vector<const void*> paneSenders_;
};

TEST_F(QVTOSXConfigFileControllerTest, TheMachinesClientSettingsFileWinsAndStays)
{
    writeFile(localFile(), clientFile("https://machine.example.org/"));
    writeFile(userFile(), clientFile("https://user.example.org/"));
    controller_->reconfigureClientWithQvtClientSettings();
    EXPECT_EQ(storedStartURL(), "https://machine.example.org/");
    EXPECT_FALSE(store().userDefaultsPrivate());
    EXPECT_TRUE(std::filesystem::exists(localFile()));
    EXPECT_TRUE(std::filesystem::exists(userFile()));
    EXPECT_EQ(restartSenders_, std::vector<const void*> { controller_.get() });
    EXPECT_EQ(countLogged("Reconfiguring with client settings was successful"), 1u);
    // No "QVT Re-Configured" alert for the client settings file.
    EXPECT_TRUE(user_.dialogsShown().empty());
}

TEST_F(QVTOSXConfigFileControllerTest, TheUsersClientSettingsFileIsRemovedOnceStored)
{
    writeFile(userFile(), clientFile("https://user.example.org/"));
    controller_->reconfigureClientWithQvtClientSettings();
    EXPECT_EQ(storedStartURL(), "https://user.example.org/");
    EXPECT_FALSE(std::filesystem::exists(userFile()));
    EXPECT_EQ(countLogged("Attempted to remove file " + userFile().string() + ", result: YES"), 1u);
    EXPECT_EQ(restartSenders_.size(), 1u);

    // Next start: nothing to read, nothing happens.
    restartSenders_.clear();
    controller_->reconfigureClientWithQvtClientSettings();
    EXPECT_TRUE(restartSenders_.empty());
    EXPECT_EQ(storedStartURL(), "https://user.example.org/");
}

TEST_F(QVTOSXConfigFileControllerTest, TheClientSettingsFileIsFoundUnderTheNameSavedFilesGet)
{
    const std::filesystem::path saved = std::filesystem::path(Paths::userConfigFolder()) / "QvtClientSettings.qvt";
    writeFile(saved, clientFile("https://saved.example.org/"));
    controller_->reconfigureClientWithQvtClientSettings();
    EXPECT_EQ(storedStartURL(), "https://saved.example.org/");
    EXPECT_FALSE(std::filesystem::exists(saved));

    // Both there: the exact name wins.
    writeFile(saved, clientFile("https://saved.example.org/"));
    writeFile(userFile(), clientFile("https://exact.example.org/"));
    controller_->reconfigureClientWithQvtClientSettings();
    EXPECT_EQ(storedStartURL(), "https://exact.example.org/");
    EXPECT_TRUE(std::filesystem::exists(saved));
}

TEST_F(QVTOSXConfigFileControllerTest, AClientSettingsFileThatCannotBeStoredIsKeptForTheNextStart)
{
    struct Case {
        const char* name;
        Data file;
        std::vector<std::optional<std::string>> answers;
        std::string told; // the reader's error, told in an alert
    } cases[] = {
        { "password cancelled", clientFile("https://user.example.org/", "unknown"), { std::nullopt },
            "Cannot Configure Client" },
        { "corrupt", toData("not a settings file"), {}, "Opening Settings Failed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(userFile(), c.file);
        restartSenders_.clear();
        const testing_support::StoreSnapshot before = snapshot();
        answerPasswords(c.answers, "Enter password used to encrypt these settings:");
        user_.answerAlert(kAlertFirstButtonReturn, c.told);
        controller_->reconfigureClientWithQvtClientSettings();
        EXPECT_EQ(user_.dialogsShown().back().messageText, c.told);
        EXPECT_TRUE(snapshot() == before);
        EXPECT_EQ(fileData(userFile()), c.file);
        EXPECT_EQ(countLogged("Reconfiguring with client settings was successful"), 0u);
        EXPECT_GE(countLogged("Reconfiguring with client settings failed"), 1u);
        // The restart is asked for all the same.
        EXPECT_EQ(restartSenders_.size(), 1u);
    }
}

// A client settings file that is there but cannot be read is told in an
// alert with the system's reason; an unreadable file of the machine's never
// lets the user's through, and nothing is stored or removed.
TEST_F(QVTOSXConfigFileControllerTest, AnUnreadableClientSettingsFileIsToldWithTheSystemsReason)
{
    struct Case {
        const char* name;
        bool machineFile; // the unreadable one is the machine's (else the user's)
        bool folder; // it is a folder (else a file without read permission)
        const char* reason;
    } const kCases[] = {
        { "machine's is a folder", true, true, "Invalid argument" },
        { "user's is a folder", false, true, "Invalid argument" },
        { "machine's without read permission", true, false, "Permission denied" },
        { "user's without read permission", false, false, "Permission denied" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Root reads whatever the permissions say.
        if (!c.folder && geteuid() == 0)
            continue;
        std::filesystem::remove_all(localFile());
        std::filesystem::remove_all(userFile());
        const std::filesystem::path unreadable = c.machineFile ? localFile() : userFile();
        if (c.folder) {
            std::filesystem::create_directories(unreadable);
        } else {
            writeFile(unreadable, clientFile("https://unreadable.example.org/"));
            std::filesystem::permissions(unreadable, std::filesystem::perms::none);
        }
        if (c.machineFile)
            writeFile(userFile(), clientFile("https://user.example.org/"));
        restartSenders_.clear();
        const testing_support::StoreSnapshot before = snapshot();
        const size_t shownBefore = user_.dialogsShown().size();
        user_.answerAlert(kAlertFirstButtonReturn, "Client Settings Could Not Be Read");
        controller_->reconfigureClientWithQvtClientSettings();
        ASSERT_EQ(user_.dialogsShown().size(), shownBefore + 1);
        const auto& told = user_.dialogsShown().back();
        EXPECT_EQ(told.messageText, "Client Settings Could Not Be Read");
        EXPECT_NE(told.informativeText.find(unreadable.string() + " could not be read: " + c.reason + "."),
            std::string::npos)
            << told.informativeText;
        EXPECT_TRUE(snapshot() == before);
        if (c.machineFile)
            EXPECT_TRUE(std::filesystem::exists(userFile())) << "the user's file was neither read nor removed";
        EXPECT_EQ(countLogged("Reconfiguring with client settings was successful"), 0u);
        EXPECT_EQ(restartSenders_.size(), 1u);
        std::filesystem::permissions(unreadable, std::filesystem::perms::owner_all);
    }
}

TEST_F(QVTOSXConfigFileControllerTest, AlertsGoThroughTheRegistryOnTheMainBrowserWindow)
{
    struct Case {
        const char* name;
        std::function<void(QVTOSXConfigFileController&)> show;
        std::string message;
        std::string text;
    } cases[] = {
        { "with title", [](auto& controller) { controller.showAlertWithTitle("Title", "Text"); }, "Title", "Text" },
        { "wrong password", [](auto& controller) { controller.showAlertWrongPassword(); }, "Cannot Decrypt Settings",
            "You either entered the wrong password or these settings were saved with an incompatible QVT version." },
        { "corrupted settings", [](auto& controller) { controller.showAlertCorruptedSettings(); },
            "Opening New Settings Failed!",
            "These settings cannot be used. They may have been created by an incompatible version of QVT or are "
            "corrupted." },
    };
    for (bool assessmentMode : { false, true }) {
        qvtController_.setAACEnabled(assessmentMode);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (assessmentMode ? " in assessment mode" : ""));
            if (!assessmentMode)
                user_.answerAlert(kAlertFirstButtonReturn, c.message);
            c.show(*controller_);
            const auto& shown = user_.dialogsShown().back();
            EXPECT_EQ(shown.kind, assessmentMode ? Kind::Sheet : Kind::ModalAlert);
            EXPECT_EQ(shown.messageText, c.message);
            EXPECT_EQ(shown.informativeText, c.text);
            EXPECT_EQ(shown.buttons, std::vector<std::string> { "OK" });
            EXPECT_EQ(shown.alertStyle, AlertStyle::Critical);
            if (assessmentMode) {
                EXPECT_EQ(shown.parent, mainBrowserWindow());
                EXPECT_EQ(qvtController_.modalAlertWindows(), std::vector<WindowHandle> { shown.window });
                ASSERT_TRUE(user_.endSheet(shown.window, kAlertFirstButtonReturn));
            }
            // Once answered, no alert counts as open.
            EXPECT_TRUE(qvtController_.modalAlertWindows().empty());
        }
    }
}

TEST_F(QVTOSXConfigFileControllerTest, ErrorsArePresentedOnTheMainBrowserWindow)
{
    const Error error = Error::make("org.tarnwick.QVT", 205, "Reading Settings Failed");
    user_.answerAlert(kAlertFirstButtonReturn, "Reading Settings Failed");
    controller_->presentErrorAlert(error);
    user_.answerAlert(kAlertFirstButtonReturn, "Reading Settings Failed");
    controller_->showAlertWithError(error);
    ASSERT_EQ(user_.dialogsShown().size(), 2u);
    for (const auto& shown : user_.dialogsShown()) {
        EXPECT_EQ(shown.kind, Kind::ModalAlert);
        EXPECT_EQ(shown.buttons, std::vector<std::string> { "OK" });
        EXPECT_EQ(shown.parent, mainBrowserWindow());
    }
}

TEST_F(QVTOSXConfigFileControllerTest, PasswordPromptsUseTheApplicationsPasswordDialog)
{
    std::vector<std::optional<std::string>> received;
    auto keep = [&](std::optional<SecureString> password) {
        received.push_back(password ? std::optional<std::string>(std::string(password->view())) : std::nullopt);
    };
    user_.answerPassword("one", "First:");
    controller_->promptPasswordWithMessageText("First:", keep);
    user_.cancelPassword("Second:");
    controller_->promptPasswordWithMessageText("Second:", "A Title", keep);
    user_.answerPassword("", "Third:");
    EXPECT_EQ(controller_->promptPasswordWithMessageTextModal("Third:", "Modal"), std::optional<SecureString>(""));
    EXPECT_EQ(received, (std::vector<std::optional<std::string>> { "one", std::nullopt }));
    // Cancel leaves nothing behind in the dialog's field.
    EXPECT_TRUE(qvtController_.enterPassword().empty());

    const std::vector<std::optional<std::string>> titles { "Loading Settings", "A Title", "Modal" };
    ASSERT_EQ(user_.dialogsShown().size(), titles.size());
    for (size_t i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(user_.dialogsShown()[i].windowTitle, titles[i]);
        EXPECT_FALSE(user_.dialogsShown()[i].parent);
    }
}

TEST_F(QVTOSXConfigFileControllerTest, UnprotectedSettingsNeedTheUsersConsent)
{
    const std::string text = "You should either enter a password or choose a cryptographic identity to encrypt the "
                             "QVT settings file.\n\nYou can save an unencrypted settings file, but this is not "
                             "recommended for use in exams.";
    struct Case {
        const char* name;
        ModalResponse response;
        bool saved;
        bool switchesToConfigFilePane;
    } cases[] = {
        { "save unencrypted", kAlertSecondButtonReturn, true, false },
        { "ok", kAlertFirstButtonReturn, false, true },
        { "dialog given up", kModalResponseAbort, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        paneSenders_.clear();
        user_.answerAlert(c.response, "No Encryption Credentials Chosen");
        EXPECT_EQ(controller_->saveSettingsUnencrypted(), c.saved);
        const auto& shown = user_.dialogsShown().back();
        EXPECT_EQ(shown.kind, Kind::ModalAlert);
        EXPECT_EQ(shown.informativeText, text);
        EXPECT_EQ(shown.buttons, (std::vector<std::string> { "OK", "Save unencrypted" }));
        EXPECT_EQ(shown.alertStyle, AlertStyle::Warning);
        EXPECT_EQ(paneSenders_,
            c.switchesToConfigFilePane ? std::vector<const void*> { controller_.get() } : std::vector<const void*> {});
        EXPECT_TRUE(qvtController_.modalAlertWindows().empty());
    }
}

TEST_F(QVTOSXConfigFileControllerTest, InAssessmentModeSettingsAreNeverSavedUnprotected)
{
    qvtController_.setAACEnabled(false);
    qvtController_.setAACEnabled(true);
    qvtController_.setAACEnabled(false); // was active: still a sheet
    EXPECT_FALSE(controller_->saveSettingsUnencrypted());
    ASSERT_EQ(user_.pendingSheets().size(), 1u);
    const auto& shown = user_.dialogsShown().back();
    EXPECT_EQ(shown.kind, Kind::Sheet);
    EXPECT_EQ(shown.parent, preferencesWindow());
    EXPECT_EQ(shown.buttons, std::vector<std::string> { "OK" });
    EXPECT_TRUE(paneSenders_.empty());
    // The answer arrives later and leads to the settings-file pane.
    ASSERT_TRUE(user_.endSheet(shown.window, kAlertFirstButtonReturn));
    EXPECT_EQ(paneSenders_, std::vector<const void*> { controller_.get() });
    EXPECT_TRUE(qvtController_.modalAlertWindows().empty());

    // The writer then writes nothing.
    store().setSecureInteger(0, prefixKey("qvtConfigPurpose"));
    EXPECT_FALSE(controller_->encryptQVTSettingsWithPassword("", false, nullptr, 0));
    ASSERT_EQ(user_.pendingSheets().size(), 1u);
    // A sheet answered after its controller is gone changes nothing.
    const WindowHandle sheet = user_.pendingSheets().front().window;
    controller_.reset();
    paneSenders_.clear();
    ASSERT_TRUE(user_.endSheet(sheet, kAlertFirstButtonReturn));
    EXPECT_TRUE(paneSenders_.empty());
    EXPECT_TRUE(qvtController_.modalAlertWindows().empty());
}

}
}
