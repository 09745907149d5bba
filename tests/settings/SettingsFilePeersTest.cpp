// Settings files made independently of the program (by
// tests/fixtures/settings-files/make-settings-files.py with Debian's Python
// and openssl): the committed ones and freshly made ones open with the right
// credentials and fail with their settings errors otherwise.
#include "SettingsFileTestSupport.h"
#include "settings/QVTSettingsError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

namespace lorvane {
namespace {

using testing_support::ReadOutcome;
using testing_support::SettingsFileTest;

constexpr const char* kExamPassword = "Prüfung 2024";
constexpr const char* kSettingsPassword = "Einstellungen";

const std::filesystem::path kCommittedFolder = std::filesystem::path(LORVANE_FIXTURES_DIR) / "settings-files";

class SettingsFilePeersTest : public SettingsFileTest {
protected:
    static Value::Dictionary settingsOf(const std::filesystem::path& plist)
    {
        std::optional<Value> root = plist::readXml(fileData(plist));
        EXPECT_TRUE(root && root->isDictionary()) << plist;
        return root && root->isDictionary() ? root->asDictionary() : Value::Dictionary {};
    }

    void importIdentity(const std::filesystem::path& folder)
    {
        QVTKeychainManager keychainManager;
        ASSERT_TRUE(keychainManager.importIdentityFromData(fileData(folder / "identity.p12")));
    }

    // Every file of the folder opens with its credentials to the settings of
    // its plain XML reference, property lists in binary form included: the
    // same values of the same kinds, and so the same configuration key and,
    // where the settings hold their salt ("examKeySalt"), the same browser
    // exam key.
    void expectEveryFileOpens(const std::filesystem::path& folder)
    {
        importIdentity(folder);
        struct Case {
            const char* file;
            std::vector<std::string> passwords;
            bool configuresClient;
            const char* reference;
        } cases[] = {
            { "exam-plain.plist", {}, false, "exam-plain.plist" },
            { "exam-plain-gzip.qvt", {}, false, "exam-plain.plist" },
            { "exam-plnd.qvt", {}, false, "exam-plain.plist" },
            { "exam-pswd.qvt", { kExamPassword }, false, "exam-plain.plist" },
            { "exam-pkhs-plnd.qvt", {}, false, "exam-plain.plist" },
            { "exam-pkhs-pswd.qvt", { kExamPassword }, false, "exam-plain.plist" },
            { "client-pwcc.qvt", { kSettingsPassword }, true, "client-plain.plist" },
            { "client-pwcc-empty.qvt", {}, true, "client-plain.plist" },
            { "client-pkhs-pwcc.qvt", {}, true, "client-plain.plist" },
            { "client-plain.plist", {}, true, "client-plain.plist" },
            { "exam-binary.plist", {}, false, "exam-binary.plist" },
            { "exam-plnd-binary.qvt", {}, false, "exam-binary.plist" },
            { "exam-pswd-binary.qvt", { kExamPassword }, false, "exam-binary.plist" },
            { "client-pwcc-binary.qvt", { kSettingsPassword }, true, "client-plain.plist" },
        };
        std::map<std::string, std::pair<std::optional<Value>, std::optional<Value>>> keys;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            const Value::Dictionary settings = settingsOf(folder / c.reference);
            ASSERT_FALSE(settings.empty());
            for (const auto& password : c.passwords)
                user_.answerPassword(password);
            ReadOutcome outcome = read(fileData(folder / c.file), false, false, /*showReconfiguredAlert=*/false);
            ASSERT_TRUE(outcome.succeeded()) << (outcome.error ? outcome.error->summary() : "no callback");
            EXPECT_EQ(store().userDefaultsPrivate(), !c.configuresClient);
            for (const auto& [name, value] : settings) {
                SCOPED_TRACE(name);
                EXPECT_EQ(store().secureObjectForKey(prefixKey(name)), value);
            }
            keys[c.file] = { store().secureObjectForKey(kConfigKeyKey), store().secureObjectForKey(kBrowserExamKeyKey) };
            EXPECT_TRUE(keys[c.file].first && keys[c.file].first->isData());
            EXPECT_TRUE(keys[c.file].second && keys[c.file].second->isData());
            store().setUserDefaultsPrivate(false);
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            EXPECT_EQ(keys[c.file].first, keys[c.reference].first);
            if (settingsOf(folder / c.reference).contains("examKeySalt"))
                EXPECT_EQ(keys[c.file].second, keys[c.reference].second);
        }
    }
};

TEST_F(SettingsFilePeersTest, CommittedFilesOpen) { expectEveryFileOpens(kCommittedFolder); }

TEST_F(SettingsFilePeersTest, FreshlyMadeFilesOpen)
{
    const std::filesystem::path folder = root_ / "made";
    std::filesystem::create_directories(folder);
    const std::string command
        = "/usr/bin/python3 '" + (kCommittedFolder / "make-settings-files.py").string() + "' '" + folder.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expectEveryFileOpens(folder);
}

TEST_F(SettingsFilePeersTest, WrongCredentialsFailWithTheirCodes)
{
    const std::string notInstalled = "The identity certificate needed to decrypt these settings isn't installed on "
                                     "this device. QVT might not have been configured correctly for your institution.";
    struct Case {
        const char* file;
        std::vector<std::optional<std::string>> answers; // nullopt: Cancel
        int64_t code;
        std::string description;
        std::string reason;
        std::string suggestion = {};
    } cases[] = {
        { "exam-pswd.qvt", { "a", "b", "prüfung 2024", "Prüfung", "Prüfung 2024 " }, kQVTSettingsErrorWrongPassword,
            "Cannot Start Exam", "You didn't enter the correct exam password." },
        { "exam-pswd.qvt", { std::nullopt }, kQVTSettingsErrorPasswordCanceled, "Cannot Start Exam",
            "Decrypting exam settings was canceled" },
        { "exam-pkhs-pswd.qvt", {}, kQVTSettingsErrorIdentity, "Error Decrypting Settings", "", notInstalled },
        { "exam-pkhs-plnd.qvt", {}, kQVTSettingsErrorIdentity, "Error Decrypting Settings", "", notInstalled },
        { "client-pkhs-pwcc.qvt", {}, kQVTSettingsErrorIdentity, "Error Decrypting Settings", "", notInstalled },
        { "client-pwcc.qvt", { "einstellungen", "", "Einstellungen ", "x", "y" }, kQVTSettingsErrorWrongPassword,
            "Cannot Configure Client", "You didn't enter the correct settings password." },
        { "client-pwcc.qvt", { "x", std::nullopt }, kQVTSettingsErrorPasswordCanceled, "Cannot Configure Client",
            "Decrypting settings was canceled" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const testing_support::StoreSnapshot before = snapshot();
        answerPasswords(c.answers);
        ReadOutcome outcome = read(fileData(kCommittedFolder / c.file));
        ASSERT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, c.code);
        EXPECT_EQ(outcome.error->localizedDescription, c.description);
        EXPECT_EQ(outcome.error->failureReason, c.reason);
        EXPECT_EQ(outcome.error->recoverySuggestion, c.suggestion);
        EXPECT_TRUE(snapshot() == before);
    }

    // Cut anywhere, no file opens, and none changes anything.
    for (const char* name :
        { "exam-pswd.qvt", "exam-plnd.qvt", "client-pwcc-empty.qvt", "exam-plain.plist", "exam-plnd-binary.qvt" }) {
        const Data file = fileData(kCommittedFolder / name);
        for (size_t length : { size_t(0), size_t(3), size_t(10), file.size() / 2, file.size() - 2 }) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
            const testing_support::StoreSnapshot before = snapshot();
            ReadOutcome outcome = read(Data(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
            ASSERT_EQ(outcome.calls, 1);
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->domain, kQVTSettingsErrorDomain);
            EXPECT_TRUE(snapshot() == before);
        }
    }
}

}
}
