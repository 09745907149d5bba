// "lorvane settings" on files made by the independent fixture script.

#include "settings/StoreTestSupport.h"

#include "platform/core/ExclusiveFileLock.h"
#include "platform/core/UserDefaults.h"
#include "preferences/SettingsCommand.h"
#include "settings/QVTEncryptedUserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lorvane::testing_support {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(LORVANE_FIXTURES_DIR) / "settings-files";
// The fixture script's passwords.
constexpr const char* kExamPassword = "Pr\xc3\xbc" "fung 2024";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class SettingsCommandTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        folder_ = root_ / "work";
        std::filesystem::create_directories(folder_);
    }

    Outcome run(const std::vector<std::string>& arguments, const std::string& input = {})
    {
        // Each run is a process of its own.
        QVTEncryptedUserDefaults::resetForTesting();
        MyGlobals::sharedMyGlobals().setCurrentConfigURL(std::nullopt);
        std::istringstream in(input);
        std::ostringstream out, err;
        const int status = SettingsCommand::run(arguments, in, out, err);
        return { status, out.str(), err.str() };
    }

    std::string writePassword(const std::string& name, const std::string& password)
    {
        const std::string path = (folder_ / name).string();
        std::ofstream(path) << password << "\n";
        return path;
    }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    std::filesystem::path folder_;
};

TEST_F(SettingsCommandTest, RoundTripsAFileOfTheFixtureScript)
{
    const std::string exam = (kFixtures / "exam-pswd.qvt").string();
    const std::string pw = writePassword("pw", "new secret");
    Outcome first = run({ "open", exam, "--password-stdin", "get", "startURL", "set", "startURL",
                            "https://changed.example/", "save", path("out.qvt"), "--purpose", "0", "--password-file",
                            pw, "keys" },
        std::string(kExamPassword) + "\n");
    ASSERT_EQ(first.status, 0) << first.err;
    std::istringstream lines(first.out);
    std::string original, browserExamKey, configKey;
    std::getline(lines, original);
    std::getline(lines, browserExamKey);
    std::getline(lines, configKey);
    EXPECT_EQ(original, "https://exam.example.org/start?lang=de&mode=exam");
    ASSERT_TRUE(browserExamKey.starts_with("browserExamKey "));
    EXPECT_EQ(browserExamKey.size(), std::string("browserExamKey ").size() + 64);
    EXPECT_EQ(configKey.size(), std::string("configKey ").size() + 64);

    // The saved file opens with its new password, with the edit, the
    // fixture's other settings, and the keys printed when it was saved.
    Outcome second = run({ "open", path("out.qvt"), "--password-file", pw, "get", "startURL", "get", "quitURL",
        "get", "URLFilterRules", "keys" });
    ASSERT_EQ(second.status, 0) << second.err;
    std::istringstream again(second.out);
    std::string startURL, quitURL, rules, key2, config2;
    std::getline(again, startURL);
    std::getline(again, quitURL);
    std::getline(again, rules);
    std::getline(again, key2);
    std::getline(again, config2);
    EXPECT_EQ(startURL, "https://changed.example/");
    EXPECT_EQ(quitURL, "https://exam.example.org/quit");
    EXPECT_NE(rules.find("*.example.com/ads"), std::string::npos) << rules;
    EXPECT_EQ(key2, browserExamKey);
    EXPECT_EQ(config2, configKey);
}

TEST_F(SettingsCommandTest, AnAlertThatAsksFailsTheCommandUnlessAnswered)
{
    const std::string exam = (kFixtures / "exam-plain.plist").string();
    Outcome refused = run({ "open", exam, "save", path("plain.qvt"), "--purpose", "0" });
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("No Encryption Credentials Chosen"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(path("plain.qvt")));

    Outcome answered = run({ "--answer", "No Encryption Credentials Chosen=Save unencrypted", "open", exam, "save",
        path("plain.qvt"), "--purpose", "0" });
    ASSERT_EQ(answered.status, 0) << answered.err;
    std::ifstream file(path("plain.qvt"));
    std::string head(5, '\0');
    file.read(head.data(), 5);
    EXPECT_EQ(head, "<?xml");
}

TEST_F(SettingsCommandTest, AWrongPasswordIsNotTriedAgain)
{
    Outcome outcome = run({ "open", (kFixtures / "exam-pswd.qvt").string(), "--password-stdin", "get", "startURL" },
        "wrong\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.out.empty());
    EXPECT_NE(outcome.err.find("open failed"), std::string::npos) << outcome.err;
}

TEST_F(SettingsCommandTest, BadSettingsAndExistingFilesAreRefused)
{
    std::ofstream(path("exists.qvt")) << "keep";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    } kCases[] = {
        { "unknown setting", { "set", "noSuchSetting", "1" }, 1 },
        { "wrong kind", { "set", "allowQuit", "maybe" }, 1 },
        { "integer for a list", { "set", "URLFilterRules", "3" }, 1 },
        { "rule of the wrong kind", { "set", "URLFilterRules", R"([{"active": "yes"}])" }, 1 },
        { "existing file", { "save", path("exists.qvt"), "--password-file", writePassword("p", "x") }, 1 },
        { "unknown step", { "frobnicate" }, 2 },
        { "missing operand", { "get" }, 2 },
        { "two password sources", { "open", "x.qvt", "--password-stdin", "--password-file", "p" }, 2 },
        { "nothing to do", {}, 2 },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.arguments).status, c.status);
    }
    std::ifstream file(path("exists.qvt"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), "keep");
}

TEST_F(SettingsCommandTest, SetWritesTheKindOfTheDefault)
{
    Outcome outcome = run({ "set", "allowQuit", "false", "get", "allowQuit", "set", "URLFilterRules",
        R"([{"active": true, "regex": false, "action": 1, "expression": "example.org"}])", "get", "URLFilterRules" });
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
        "false\n[{\"action\":1,\"active\":true,\"expression\":\"example.org\",\"regex\":false}]\n");
}

TEST_F(SettingsCommandTest, AClientFileOpenedWithItsPasswordIsSavedUnderTheSameProtection)
{
    Outcome saved = run({ "open", (kFixtures / "client-pwcc.qvt").string(), "--password-stdin", "save",
                            path("again.qvt") },
        "Einstellungen\n");
    ASSERT_EQ(saved.status, 0) << saved.err;
    // Not without the password...
    EXPECT_EQ(run({ "open", path("again.qvt"), "get", "startURL" }).status, 1);
    // ...but with it, as the original.
    Outcome opened = run({ "open", path("again.qvt"), "--password-stdin", "get", "startURL" }, "Einstellungen\n");
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, "https://client.example.org/\n");
}

TEST_F(SettingsCommandTest, ConfiguringTheClientIsRefusedWhileAnotherProcessHoldsTheStore)
{
    Error error;
    const std::string lock = UserDefaults::standardUserDefaults().path() + ".lock";
    std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
    auto held = ExclusiveFileLock::tryLock(lock, &error);
    ASSERT_TRUE(held) << error.summary();
    Outcome outcome = run({ "--answer", "Opening Preferences Disabled=Reset", "open",
        (kFixtures / "exam-plain.plist").string(), "configure-client" });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("holds the settings store"), std::string::npos) << outcome.err;
    held.reset();

    Outcome configured = run({ "--answer", "Opening Preferences Disabled=Reset", "open",
        (kFixtures / "exam-plain.plist").string(), "configure-client" });
    ASSERT_EQ(configured.status, 0) << configured.err;
    QVTEncryptedUserDefaults::resetForTesting();
    (void)store().setQVTDefaults();
    EXPECT_EQ(store().secureStringForKey("org_tarnwick_QVT_startURL"), "https://exam.example.org/start?lang=de&mode=exam");
}

}
}
