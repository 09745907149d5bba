// "lorvane settings" on files made by the independent fixture script.

#include "settings/StoreTestSupport.h"

#include "platform/core/ExclusiveFileLock.h"
#include "platform/core/Json.h"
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

    static std::string readFile(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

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

TEST_F(SettingsCommandTest, ListStepsAddAndRemoveRulesAndProcesses)
{
    Outcome edited = run({ "add-rule", "a.exam.test", "add-rule", "^https://b\\.exam\\.test/", "--regex", "--block",
        "add-rule", "c.exam.test", "--inactive", "remove-rule", "0", "get", "URLFilterRules", "add-process",
        "permitted", "calculator", "add-process", "prohibited", R"({"executable": "spy", "os": 1})", "get",
        "permittedProcesses", "get", "prohibitedProcesses" });
    ASSERT_EQ(edited.status, 0) << edited.err;
    std::istringstream lines(edited.out);
    std::string rules, permitted, prohibited;
    std::getline(lines, rules);
    std::getline(lines, permitted);
    std::getline(lines, prohibited);
    EXPECT_EQ(rules,
        R"([{"action":0,"active":true,"expression":"^https://b\\.exam\\.test/","regex":true},)"
        R"({"action":1,"active":false,"expression":"c.exam.test","regex":false}])");
    std::optional<Value> permittedList = json::parse(permitted);
    ASSERT_TRUE(permittedList && permittedList->isArray());
    ASSERT_EQ(permittedList->asArray().size(), 1u);
    EXPECT_EQ(permittedList->asArray()[0].find("executable")->asString(), "calculator");
    EXPECT_TRUE(permittedList->asArray()[0].find("iconInTaskbar")->boolValue()) << "the entry template";
    std::optional<Value> prohibitedList = json::parse(prohibited);
    ASSERT_TRUE(prohibitedList && prohibitedList->isArray());
    const Value& added = prohibitedList->asArray().back();
    EXPECT_EQ(added.find("executable")->asString(), "spy");
    EXPECT_EQ(added.find("os")->integerValue(), 1);

    // Removing the added one leaves the presets as they were.
    Outcome removed = run({ "add-process", "prohibited", "spy", "get", "prohibitedProcesses" });
    ASSERT_EQ(removed.status, 0) << removed.err;
    const size_t last = json::parse(removed.out)->asArray().size() - 1;
    Outcome again = run({ "add-process", "prohibited", "spy", "remove-process", "prohibited", std::to_string(last),
        "get", "prohibitedProcesses" });
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(json::parse(again.out)->asArray().size(), last);
}

TEST_F(SettingsCommandTest, AnAddedRuleReachesTheSavedFile)
{
    const std::string pw = writePassword("pw", "rules");
    Outcome saved = run({ "open", (kFixtures / "exam-pswd.qvt").string(), "--password-stdin", "add-rule",
                            "*.exam.test/quiz/*", "--block", "save", path("rules.qvt"), "--purpose", "0",
                            "--password-file", pw },
        std::string(kExamPassword) + "\n");
    ASSERT_EQ(saved.status, 0) << saved.err;
    Outcome opened = run({ "open", path("rules.qvt"), "--password-file", pw, "get", "URLFilterRules" });
    ASSERT_EQ(opened.status, 0) << opened.err;
    std::optional<Value> rules = json::parse(opened.out);
    ASSERT_TRUE(rules && rules->isArray() && !rules->asArray().empty());
    EXPECT_EQ(rules->asArray().back(), Value(Value::Dictionary { { "active", Value(true) },
        { "expression", Value("*.exam.test/quiz/*") }, { "regex", Value(false) }, { "action", Value(int64_t(0)) } }));
    EXPECT_NE(opened.out.find("*.example.com/ads"), std::string::npos) << "the file's own rules stay";
}

TEST_F(SettingsCommandTest, BadListEditsAreRefusedAndTheFileStaysUnchanged)
{
    const std::string file = path("exam.qvt");
    std::filesystem::copy_file(kFixtures / "exam-pswd.qvt", file);
    const std::string pw = writePassword("pw", kExamPassword);
    std::string manyProcesses = "[";
    for (int i = 0; i < 10000; ++i)
        manyProcesses += std::string(i ? "," : "") + R"({"executable":"p)" + std::to_string(i) + R"("})";
    manyProcesses += "]";
    struct Case {
        const char* name;
        std::vector<std::string> step;
        const char* says;
    } kCases[] = {
        { "a regex that does not compile", { "add-rule", "(unclosed", "--regex" }, "does not compile" },
        { "a rule list with one that does not compile", { "set", "URLFilterRules",
              R"([{"active": true, "regex": true, "action": 1, "expression": "[a-"}])" }, "does not compile" },
        { "an index past the end", { "remove-rule", "99" }, "has no entry 99" },
        { "a negative index", { "remove-rule", "-1" }, "has no entry -1" },
        { "an index too large for any list", { "remove-process", "permitted", "99999999999999999999" }, "has no entry" },
        { "10,000 processes", { "set", "prohibitedProcesses", manyProcesses }, "at most 2000" },
        { "no such process list", { "add-process", "allowed", "calculator" }, "prohibited or permitted" },
        { "no such process field", { "add-process", "prohibited", R"({"colour": "red"})" }, "no field colour" },
        { "a field of the wrong kind", { "add-process", "prohibited", R"({"executable": "spy", "os": "one"})" }, "wrong kind" },
        // A text a settings file cannot hold: the file saved would not open.
        { "a control character in a text", { "set", "startURL", "https://exam.example/\x01" },
            "startURL: the text holds the character U+0001, which a settings file cannot hold" },
        { "U+FFFF in a text", { "set", "quitURL", "https://exam.example/\xef\xbf\xbf" }, "quitURL: the text holds the character U+FFFF" },
        { "a control character in a rule", { "add-rule", "exam.example/\x1b" },
            "URLFilterRules: the text at 2/expression holds the character U+001B" },
        { "a control character in a list", { "set", "URLFilterRules",
              "[{\"active\": true, \"regex\": false, \"action\": 1, \"expression\": \"a\\u0002\"}]" },
            "URLFilterRules: the text at 0/expression holds the character U+0002" },
        { "a control character in a process", { "add-process", "prohibited", "spy\x7f\x08" }, "holds the character U+0008" },
    };
    const std::string before = readFile(file);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = { "open", file, "--password-file", pw };
        arguments.insert(arguments.end(), c.step.begin(), c.step.end());
        for (const char* tail : { "save", file.c_str(), "--overwrite", "--password-file", pw.c_str() })
            arguments.push_back(tail);
        Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        EXPECT_EQ(readFile(file), before);
    }
}

TEST_F(SettingsCommandTest, APresetProhibitedProcessIsSwitchedOffNotRemoved)
{
    const std::string exam = (kFixtures / "exam-plain.plist").string();
    Outcome first = run({ "open", exam, "remove-process", "prohibited", "0", "get", "prohibitedProcesses" });
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("switched off"), std::string::npos) << first.err;
    std::optional<Value> presets = json::parse(first.out);
    ASSERT_TRUE(presets && presets->isArray() && !presets->asArray().empty());
    EXPECT_FALSE(presets->asArray()[0].find("active")->boolValue());

    Outcome second = run({ "open", exam, "set", "prohibitedProcesses", first.out, "remove-process", "prohibited", "0" });
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("cannot be removed"), std::string::npos) << second.err;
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
