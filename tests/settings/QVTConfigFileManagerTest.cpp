// The settings-file reader: every layer and protection, the password
// dialogs and their attempts, every settings error with its texts, and that a
// failed read leaves the settings store exactly as it was.
#include "SettingsFileTestSupport.h"
#include "settings/QVTSettingsError.h"
#include "settings/QVTSettingsKeys.h"
#include "settings/RNEncryptor.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace lorvane {
namespace {

using testing_support::ReadOutcome;
using testing_support::SettingsFileTest;
using Kind = HeadlessOperator::ShownDialog::Kind;

constexpr const char* kClientAdminPassword = "client admin";
constexpr const char* kOtherAdminPassword = "other admin";

std::string hashOf(std::string_view password) { return QVTKeychainManager::generateSHAHashString(password); }

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

Data envelope(const Data& plaintext, std::string_view password)
{
    Error error;
    std::optional<Data> sealed = RNEncryptor::encryptData(plaintext, kRNCryptorAES256Settings, password, &error);
    EXPECT_TRUE(sealed) << error.summary();
    return sealed.value_or(Data {});
}

Value::Dictionary examSettings()
{
    return {
        { "qvtConfigPurpose", Value(0) },
        { "startURL", Value("https://exam.example.org/") },
        { "allowQuit", Value(false) },
        { "URLFilterRules",
            Value(Value::Array { Value(Value::Dictionary {
                { "action", Value(1) },
                { "active", Value(true) },
                { "expression", Value("exam.example.org") },
                { "regex", Value(false) },
            }) }) },
    };
}

Value::Dictionary clientSettings(std::string_view adminPassword = kClientAdminPassword)
{
    return {
        { "qvtConfigPurpose", Value(1) },
        { "startURL", Value("https://client.example.org/") },
        { "hashedAdminPassword", Value(adminPassword.empty() ? std::string() : hashOf(adminPassword)) },
    };
}

// A run of password dialogs: the answers typed (nullopt: Cancel), and the
// outcome: 0 stored, else the error code and its failure reason.
struct AttemptsCase {
    const char* name;
    std::vector<std::optional<std::string>> answers;
    int64_t code;
    std::string reason;
};

class QVTConfigFileManagerTest : public SettingsFileTest {
protected:
    void SetUp() override
    {
        SettingsFileTest::SetUp();
        store().setSecureString(hashOf(kClientAdminPassword), prefixKey("hashedAdminPassword"));
    }

    Data pswdFile(const Value::Dictionary& settings, std::string_view password)
    {
        return gzip(prefixed("pswd", envelope(gzip(xmlOf(settings)), password)));
    }
    Data pwccFile(const Value::Dictionary& settings, std::string_view key)
    {
        return gzip(prefixed("pwcc", envelope(gzip(xmlOf(settings)), key)));
    }
    Data plndFile(const Value::Dictionary& settings) { return gzip(prefixed("plnd", gzip(xmlOf(settings)))); }

    // The settings of `settings` as the store holds them in its current mode.
    void expectStored(const Value::Dictionary& settings)
    {
        for (const auto& [name, value] : settings) {
            SCOPED_TRACE(name);
            if (name == "embeddedCertificates")
                continue;
            EXPECT_EQ(store().secureObjectForKey(prefixKey(name)), value);
        }
    }

    // The messages and titles of the password dialogs shown so far, from the
    // `from`th password dialog on.
    std::vector<std::pair<std::string, std::string>> passwordDialogs(size_t from = 0) const
    {
        std::vector<std::pair<std::string, std::string>> dialogs;
        for (const auto& shown : user_.dialogsShown()) {
            if (shown.kind == Kind::PasswordDialog)
                dialogs.emplace_back(shown.messageText, shown.windowTitle.empty() ? "(none)" : shown.windowTitle);
        }
        dialogs.erase(dialogs.begin(), dialogs.begin() + static_cast<std::ptrdiff_t>(std::min(from, dialogs.size())));
        return dialogs;
    }

    static void expectError(const ReadOutcome& outcome, int64_t code, const std::string& description,
        const std::string& reason, const std::string& suggestion = {})
    {
        ASSERT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, "org.tarnwick.QVT");
        EXPECT_EQ(outcome.error->code, code);
        EXPECT_EQ(outcome.error->localizedDescription, description);
        EXPECT_EQ(outcome.error->failureReason, reason);
        EXPECT_EQ(outcome.error->recoverySuggestion, suggestion);
    }
};

TEST_F(QVTConfigFileManagerTest, EveryLayeringOfAnExamFileIsRead)
{
    const Value::Dictionary settings = examSettings();
    const Data xml = xmlOf(settings);
    struct Case {
        const char* name;
        Data file;
    } cases[] = {
        { "plain XML", xml },
        { "compressed XML", gzip(xml) },
        { "plnd", plndFile(settings) },
        { "plnd without outer compression", prefixed("plnd", gzip(xml)) },
        { "pswd", pswdFile(settings, "Prüfung") },
        { "pswd without outer compression", prefixed("pswd", envelope(gzip(xml), "Prüfung")) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name).starts_with("pswd"))
            user_.answerPassword("Prüfung", "Enter Exam Password:");
        ReadOutcome outcome = read(c.file);
        ASSERT_TRUE(outcome.succeeded()) << outcome.error->summary();
        EXPECT_TRUE(store().userDefaultsPrivate());
        expectStored(settings);
        store().setUserDefaultsPrivate(false);
    }
}

TEST_F(QVTConfigFileManagerTest, BadFilesFailWithTheirSettingsErrorAndChangeNothing)
{
    const KeychainIdentityRef identity = importIdentity("Reader");
    ASSERT_TRUE(identity);
    const Data identityHash = publicKeyHashOf(identity);
    const Data exam = pswdFile(examSettings(), "Prüfung");
    const Data bomb = gzip(Data(NSDataZIPExtension::kMaxInflatedLength + 1, 'A'));
    Value::Dictionary wrongNestedKind = examSettings();
    wrongNestedKind["URLFilterRules"].asArray()[0].asDictionary()["active"] = Value("yes");
    Value::Dictionary wrongKind = examSettings();
    wrongKind["allowQuit"] = Value("no");
    Value::Dictionary wrongStamp = examSettings();
    wrongStamp["originatorVersion"] = Value(3);

    const std::string noPrefix = "Opening Settings Failed";
    const std::string noPrefixReason = "Loaded data doesn't contain valid QVT settings.";
    const std::string corrupted = "These settings are corrupted and cannot be used.";
    const std::string notInstalled = "The identity certificate needed to decrypt these settings isn't installed on "
                                     "this device. QVT might not have been configured correctly for your institution.";
    const std::string notAccessible = "Couldn't access the identity certificate needed to decrypt these settings. QVT "
                                      "might not have been configured correctly for your institution.";
    struct Case {
        const char* name;
        Data file;
        std::vector<std::string> passwords; // typed into the dialogs that come
        int64_t code;
        std::string description;
        std::string reason; // "*": any non-empty parser reason
        std::string suggestion = {};
    } cases[] = {
        { "no data", {}, {}, 10, noPrefix, noPrefixReason },
        { "three bytes", toData("<?x"), {}, 10, noPrefix, noPrefixReason },
        { "unknown prefix", toData("abcdefgh"), {}, 10, noPrefix, noPrefixReason },
        { "unknown compressed prefix", gzip(toData("abcdefgh")), {}, 10, noPrefix, noPrefixReason },
        { "truncated file", Data(exam.begin(), exam.begin() + static_cast<std::ptrdiff_t>(exam.size() / 2)), {}, 10,
            noPrefix, noPrefixReason },
        { "compression bomb", bomb, {}, 10, noPrefix, noPrefixReason },
        // One limit for every road a settings file comes by.
        { "larger than a settings file may be", Data(kMaximumSettingsFileLength + 1, 'A'), {}, 205, noPrefix,
            "The settings file is larger than 16 MiB, the most a settings file may hold." },
        { "plnd not compressed", gzip(prefixed("plnd", xmlOf(examSettings()))), {}, 205, "Reading Settings Failed", "*",
            corrupted },
        { "plnd compression bomb", prefixed("plnd", bomb), {}, 205, "Reading Settings Failed", "*", corrupted },
        { "plnd no property list", gzip(prefixed("plnd", gzip(toData("settings")))), {}, 205, "Reading Settings Failed",
            "*", corrupted },
        { "malformed XML", toData("<?xml version=\"1.0\"?><plist><dict><key>a</key></dict></plist>"), {}, 205,
            "Reading Settings Failed", "*", corrupted },
        { "entity in XML",
            toData("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict><key>a</key>"
                   "<string>&e;</string></dict></plist>"),
            {}, 205, "Reading Settings Failed", "*", corrupted },
        { "root is an array", plist::writeXml(Value(Value::Array { Value(1) })).value(), {}, 205,
            "Reading Settings Failed", "The property list holds an array, not a dictionary of settings.", corrupted },
        { "root is an integer", gzip(prefixed("plnd", gzip(plist::writeXml(Value(1)).value()))), {}, 205,
            "Reading Settings Failed", "The property list holds an integer, not a dictionary of settings.",
            corrupted },
        { "root is a string", gzip(prefixed("plnd", gzip(plist::writeXml(Value("settings")).value()))), {}, 205,
            "Reading Settings Failed", "The property list holds a string, not a dictionary of settings.", corrupted },
        { "value of the wrong kind", plndFile(wrongKind), {}, 201, "Reading Settings Failed", corrupted },
        { "list entry value of the wrong kind", plndFile(wrongNestedKind), {}, 201, "Reading Settings Failed",
            corrupted },
        { "stamp of the wrong kind", plndFile(wrongStamp), {}, 201, "Reading Settings Failed", corrupted },
        { "pkhs without a whole key hash", gzip(toData("pkhs0123456789")), {}, 110, "Error Decrypting Settings", "",
            notInstalled },
        { "pkhs of an identity not installed", gzip(prefixed("pkhs", Data(20 + 256, 0x5a))), {}, 110,
            "Error Decrypting Settings", "", notInstalled },
        { "pkhs that the identity cannot decrypt",
            gzip(prefixed("pkhs",
                [&] {
                    Data rest = identityHash;
                    rest.resize(rest.size() + 100, 0x11);
                    return rest;
                }())),
            {}, 110, "Error Decrypting Settings", "", notAccessible },
        { "pkhs inside pkhs",
            gzip(controller_
                     ->encryptDataUsingIdentity(
                         controller_->encryptDataUsingIdentity(prefixed("plnd", gzip(xmlOf(examSettings()))), *identity)
                             .value(),
                         *identity)
                     .value()),
            {}, 10, noPrefix, noPrefixReason },
        { "pswd, plaintext not compressed", gzip(prefixed("pswd", envelope(xmlOf(examSettings()), "Prüfung"))),
            { "Prüfung" }, 205, "Reading Settings Failed", "*", corrupted },
        { "pswd, empty plaintext", gzip(prefixed("pswd", envelope({}, "Prüfung"))),
            { "Prüfung", "Prüfung", "Prüfung", "Prüfung", "Prüfung" }, 102, "Cannot Start Exam",
            "You didn't enter the correct exam password." },
        { "pswd, garbage envelope", prefixed("pswd", Data(exam.begin(), exam.begin() + 40)),
            { "Prüfung", "Prüfung", "Prüfung", "Prüfung", "Prüfung" }, 102, "Cannot Start Exam",
            "You didn't enter the correct exam password." },
        { "pwcc, plaintext not compressed", gzip(prefixed("pwcc", envelope(xmlOf(clientSettings()), ""))), {}, 205,
            "Reading Settings Failed", "*", corrupted },
        { "pwcc, altered envelope",
            [&] {
                Data file = prefixed("pwcc", envelope(gzip(xmlOf(clientSettings())), ""));
                file[40] ^= 1;
                return file;
            }(),
            { "a", "b", "c", "d", "e" }, 102, "Cannot Configure Client",
            "You didn't enter the correct settings password." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::StoreSnapshot before = snapshot();
        for (const auto& password : c.passwords)
            user_.answerPassword(password);
        ReadOutcome outcome = read(c.file);
        if (c.reason == "*") {
            ASSERT_TRUE(outcome.error);
            EXPECT_FALSE(outcome.error->failureReason.empty());
            ASSERT_TRUE(outcome.error->underlying);
            EXPECT_EQ(outcome.error->underlying->domain, plist::kErrorDomain);
            expectError(outcome, c.code, c.description, outcome.error->failureReason, c.suggestion);
        } else {
            expectError(outcome, c.code, c.description, c.reason, c.suggestion);
        }
        if (c.code == 10) {
            ASSERT_TRUE(outcome.error->underlying);
            EXPECT_EQ(outcome.error->underlying->domain, "org.tarnwick.QVT");
            EXPECT_EQ(outcome.error->underlying->code, 11);
            EXPECT_EQ(outcome.error->underlying->localizedDescription, "Parsing Settings Failed");
            EXPECT_EQ(
                outcome.error->underlying->failureReason, "No valid prefix and no unencrypted file with valid header");
        }
        EXPECT_TRUE(snapshot() == before) << "the store changed";
        EXPECT_FALSE(controller_->isReading());
    }
}

TEST_F(QVTConfigFileManagerTest, ExamPasswordAttempts)
{
    const Data file = pswdFile(examSettings(), "Prüfung");
    const std::pair<std::string, std::string> first { "Enter Exam Password:", "Starting Exam" };
    const std::pair<std::string, std::string> again { "Wrong password! Try again to enter the correct exam password:",
        "Starting Exam" };
    const AttemptsCase cases[] = {
        { "right at once", { "Prüfung" }, 0, {} },
        { "right at the fifth attempt", { "a", "b", "c", "d", "Prüfung" }, 0, {} },
        { "cancelled", { std::nullopt }, 101, "Decrypting exam settings was canceled" },
        { "cancelled after a wrong one", { "a", std::nullopt }, 101, "Decrypting exam settings was canceled" },
        { "five wrong passwords", { "a", "b", "c", "d", "prüfung" }, 102,
            "You didn't enter the correct exam password." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t shownBefore = passwordDialogs().size();
        const testing_support::StoreSnapshot before = snapshot();
        answerPasswords(c.answers);
        ReadOutcome outcome = read(file);
        auto shown = passwordDialogs(shownBefore);
        ASSERT_EQ(shown.size(), c.answers.size());
        EXPECT_EQ(shown[0], first);
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], again);
        if (c.code == 0) {
            ASSERT_TRUE(outcome.succeeded());
            expectStored(examSettings());
            store().setUserDefaultsPrivate(false);
        } else {
            expectError(outcome, c.code, "Cannot Start Exam", c.reason);
            EXPECT_TRUE(snapshot() == before);
        }
    }
    // The dialogs have no parent window.
    for (const auto& shown : user_.dialogsShown())
        EXPECT_FALSE(shown.parent);
}

TEST_F(QVTConfigFileManagerTest, AnExamFileOpenedForEditingTriesTheRememberedPasswordFirst)
{
    const Data file = pswdFile(examSettings(), "Prüfung");
    controller_->setCurrentConfigPassword(SecureString("Prüfung"));
    ReadOutcome outcome = read(file, /*forEditing=*/true);
    ASSERT_TRUE(outcome.succeeded());
    EXPECT_TRUE(passwordDialogs().empty());
    EXPECT_TRUE(store().userDefaultsPrivate());
    // The preferences window learns the password to save the file again.
    EXPECT_EQ(preferences_.currentConfigPassword().view(), "Prüfung");
    EXPECT_FALSE(preferences_.currentConfigPasswordIsHash());
    store().setUserDefaultsPrivate(false);

    // A wrong remembered password uses up the first attempt.
    controller_->setCurrentConfigPassword(SecureString("wrong"));
    for (const char* password : { "a", "b", "c", "d" })
        user_.answerPassword(password, "Wrong password! Try again to enter the correct exam password:");
    outcome = read(file, /*forEditing=*/true);
    expectError(outcome, 102, "Cannot Start Exam", "You didn't enter the correct exam password.");

    // Read not for editing, the remembered password is not used.
    user_.answerPassword("Prüfung", "Enter Exam Password:");
    EXPECT_TRUE(read(file).succeeded());
}

TEST_F(QVTConfigFileManagerTest, ClientFilesTryTheAdministratorHashAndTheEmptyPasswordFirst)
{
    const std::string adminHash = hashOf(kClientAdminPassword);
    const std::pair<std::string, std::string> first { "Enter password used to encrypt these settings:",
        "Configuring Client" };
    const std::pair<std::string, std::string> again {
        "Wrong password! Try again to enter the correct password used to encrypt these settings:", "Loading Settings"
    };
    struct Case {
        const char* name;
        std::string key;
        std::vector<std::optional<std::string>> answers;
        int64_t code;
        std::string reason;
        std::string rememberedPassword = {}; // handed to the preferences window
        bool rememberedIsHash = false;
    } cases[] = {
        { "administrator hash", adminHash, {}, 0, {}, adminHash, true },
        { "upper-case administrator hash", upper(adminHash), {}, 0, {}, upper(adminHash), true },
        { "empty password", "", {}, 0, {}, "", false },
        { "settings password", hashOf("Einstellungen"), { "Einstellungen" }, 0, {}, "", false },
        { "upper-case settings password hash", upper(hashOf("Einstellungen")), { "Einstellungen" }, 0, {}, "", false },
        { "settings password at the fifth attempt", hashOf("Einstellungen"), { "a", "b", "c", "d", "Einstellungen" }, 0,
            {}, "", false },
        { "cancelled", hashOf("Einstellungen"), { std::nullopt }, 101, "Decrypting settings was canceled" },
        { "five wrong passwords", hashOf("Einstellungen"), { "a", "b", "c", "d", "e" }, 102,
            "You didn't enter the correct settings password." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t shownBefore = passwordDialogs().size();
        const testing_support::StoreSnapshot before = snapshot();
        answerPasswords(c.answers);
        if (c.code == 0)
            user_.answerAlert(kAlertFirstButtonReturn, "QVT Re-Configured");
        ReadOutcome outcome = read(pwccFile(clientSettings(), c.key));
        auto shown = passwordDialogs(shownBefore);
        ASSERT_EQ(shown.size(), c.answers.size());
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], i == 0 ? first : again);
        if (c.code == 0) {
            ASSERT_TRUE(outcome.succeeded());
            EXPECT_FALSE(store().userDefaultsPrivate());
            expectStored(clientSettings());
            EXPECT_EQ(preferences_.currentConfigPassword().view(), c.rememberedPassword);
            EXPECT_EQ(preferences_.currentConfigPasswordIsHash(), c.rememberedIsHash);
        } else {
            expectError(outcome, c.code, "Cannot Configure Client", c.reason);
            EXPECT_TRUE(snapshot() == before);
        }
    }
}

TEST_F(QVTConfigFileManagerTest, AnotherAdministratorsSettingsNeedTheCurrentAdministratorPassword)
{
    const Value::Dictionary otherAdmins = clientSettings(kOtherAdminPassword);
    const std::pair<std::string, std::string> first { "You can only reconfigure by entering the current QVT "
                                                      "administrator password:",
        "Configuring Client" };
    const std::pair<std::string, std::string> again {
        "Wrong password! Try again to enter the current QVT administrator password:", "Configuring Client"
    };
    const AttemptsCase cases[] = {
        { "right", { kClientAdminPassword }, 0, {} },
        { "right at the fifth attempt", { "", "a", "b", "c", kClientAdminPassword }, 0, {} },
        { "cancelled", { std::nullopt }, 105, "Entering the current QVT administrator password was canceled" },
        { "five wrong passwords", { "a", "", kOtherAdminPassword, "d", "e" }, 106,
            "You didn't enter the correct current QVT administrator password." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().setSecureString(hashOf(kClientAdminPassword), prefixKey("hashedAdminPassword"));
        const size_t shownBefore = passwordDialogs().size();
        const testing_support::StoreSnapshot before = snapshot();
        user_.answerPassword("Einstellungen", "Enter password used to encrypt these settings:");
        answerPasswords(c.answers);
        if (c.code == 0)
            user_.answerAlert(kAlertFirstButtonReturn, "QVT Re-Configured");
        ReadOutcome outcome = read(pwccFile(otherAdmins, hashOf("Einstellungen")));
        auto shown = passwordDialogs(shownBefore + 1);
        ASSERT_EQ(shown.size(), c.answers.size());
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], i == 0 ? first : again);
        if (c.code == 0) {
            ASSERT_TRUE(outcome.succeeded());
            expectStored(otherAdmins);
        } else {
            expectError(outcome, c.code, "Cannot Reconfigure Client", c.reason);
            EXPECT_TRUE(snapshot() == before);
        }
    }

    // Opened with this client's own administrator hash, or on a client
    // without an administrator password, nothing is asked.
    store().setSecureString(hashOf(kClientAdminPassword), prefixKey("hashedAdminPassword"));
    user_.answerAlert(kAlertFirstButtonReturn, "QVT Re-Configured");
    EXPECT_TRUE(read(pwccFile(otherAdmins, hashOf(kClientAdminPassword))).succeeded());
    store().setSecureString("", prefixKey("hashedAdminPassword"));
    user_.answerPassword("Einstellungen", "Enter password used to encrypt these settings:");
    user_.answerAlert(kAlertFirstButtonReturn, "QVT Re-Configured");
    EXPECT_TRUE(read(pwccFile(otherAdmins, hashOf("Einstellungen"))).succeeded());
}

TEST_F(QVTConfigFileManagerTest, EditingSettingsOfAnotherAdministratorNeedsTheirPassword)
{
    Value::Dictionary settings = examSettings();
    settings["hashedAdminPassword"] = Value(upper(hashOf(kOtherAdminPassword)));
    const Data file = plndFile(settings);
    const std::string message = "Enter the QVT administrator password used in these settings:";
    const AttemptsCase cases[] = {
        { "right", { kOtherAdminPassword }, 0, {} },
        { "right at the fifth attempt", { "a", "", "c", "d", kOtherAdminPassword }, 0, {} },
        { "cancelled", { "a", std::nullopt }, 105,
            "Entering the QVT administrator password used in these settings was canceled" },
        { "five wrong passwords", { "a", "b", kClientAdminPassword, "d", "e" }, 106,
            "You didn't enter the correct QVT administrator password used in these settings." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t shownBefore = user_.dialogsShown().size();
        const testing_support::StoreSnapshot before = snapshot();
        answerPasswords(c.answers, message);
        if (c.code == 106)
            user_.answerAlert(kAlertFirstButtonReturn, "Loading Settings");
        ReadOutcome outcome = read(file, /*forEditing=*/true);
        for (size_t i = shownBefore; i < user_.dialogsShown().size(); ++i) {
            if (user_.dialogsShown()[i].kind == Kind::PasswordDialog)
                EXPECT_EQ(user_.dialogsShown()[i].windowTitle, "Loading settings");
        }
        if (c.code == 0) {
            ASSERT_TRUE(outcome.succeeded());
            EXPECT_TRUE(store().userDefaultsPrivate());
            expectStored(settings);
            store().setUserDefaultsPrivate(false);
        } else {
            // Refusing the password is a failure, never a success without settings.
            expectError(outcome, c.code, "Cannot Open Settings", c.reason);
            EXPECT_TRUE(snapshot() == before);
        }
        if (c.code == 106) {
            const auto& alert = user_.dialogsShown().back();
            EXPECT_EQ(alert.kind, Kind::ModalAlert);
            EXPECT_EQ(alert.informativeText,
                "If you don't enter the right administrator password used in these settings you cannot open them.");
            EXPECT_EQ(alert.alertStyle, AlertStyle::Critical);
            EXPECT_TRUE(qvtController_.modalAlertWindows().empty());
        }
    }
    // Not for editing, the file's administrator password is not asked.
    EXPECT_TRUE(read(file).succeeded());
}

TEST_F(QVTConfigFileManagerTest, PurposeEditingAndForcingDecideWhereSettingsGo)
{
    Value::Dictionary client = clientSettings();
    struct Case {
        const char* name;
        Value::Dictionary settings;
        bool forEditing;
        bool forceConfiguringClient;
        bool private_;
    } cases[] = {
        { "exam file", examSettings(), false, false, true },
        { "client file", client, false, false, false },
        { "client file for editing", client, true, false, true },
        { "exam file forced", examSettings(), false, true, false },
        { "client file for editing, forced", client, true, true, false },
        { "no purpose", Value::Dictionary { { "startURL", Value("https://x.example.org/") } }, false, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Client settings stored before replaced the administrator password.
        store().setSecureString(hashOf(kClientAdminPassword), prefixKey("hashedAdminPassword"));
        MyGlobals::sharedMyGlobals().setCurrentConfigURL("file:///settings.qvt");
        ReadOutcome outcome = read(plndFile(c.settings), c.forEditing, c.forceConfiguringClient,
            /*showReconfiguredAlert=*/false);
        ASSERT_TRUE(outcome.succeeded());
        EXPECT_EQ(store().userDefaultsPrivate(), c.private_);
        expectStored(c.settings);
        // A configured client forgets the settings file it came from.
        EXPECT_EQ(MyGlobals::sharedMyGlobals().currentConfigURL().has_value(), c.private_);
        store().setUserDefaultsPrivate(false);
    }
}

TEST_F(QVTConfigFileManagerTest, EmbeddedIdentitiesOfAClientFileGoIntoTheKeyStore)
{
    const Data pkcs12 = makeIdentity("Embedded Identity");
    const Data certificate = peer_.read("Embedded Identity.der");
    Value::Dictionary settings = clientSettings();
    settings["embeddedCertificates"] = Value(Value::Array {
        Value(Value::Dictionary {
            { "type", Value(0) }, { "certificateData", Value(certificate) }, { "name", Value("server") } }),
        Value(Value::Dictionary {
            { "type", Value(1) }, { "certificateData", Value(pkcs12) }, { "name", Value("identity") } }),
    });
    // An exam file keeps its list and imports nothing.
    Value::Dictionary exam = examSettings();
    exam["embeddedCertificates"] = settings["embeddedCertificates"];
    ASSERT_TRUE(read(plndFile(exam)).succeeded());
    EXPECT_EQ(store().secureObjectForKey(prefixKey("embeddedCertificates")), exam["embeddedCertificates"]);
    QVTKeychainManager keychainManager;
    EXPECT_TRUE(keychainManager.getIdentitiesAndNames(nullptr).empty());
    store().setUserDefaultsPrivate(false);

    ASSERT_TRUE(read(plndFile(settings), false, false, /*showReconfiguredAlert=*/false).succeeded());
    std::vector<std::string> names;
    EXPECT_EQ(keychainManager.getIdentitiesAndNames(&names).size(), 1u);
    EXPECT_EQ(names, std::vector<std::string> { "Embedded Identity" });
    EXPECT_EQ(store().secureObjectForKey(prefixKey("embeddedCertificates")), Value(Value::Array {}));
}

TEST_F(QVTConfigFileManagerTest, IdentityFilesRememberTheKeyHash)
{
    const KeychainIdentityRef identity = importIdentity("Exam Identity");
    ASSERT_TRUE(identity);
    Value::Dictionary settings = examSettings();
    settings["allowPreferencesWindow"] = Value(true);
    const Data layer
        = controller_->encryptDataUsingIdentity(prefixed("plnd", gzip(xmlOf(settings))), *identity).value();
    ReadOutcome outcome = read(gzip(layer));
    ASSERT_TRUE(outcome.succeeded());
    expectStored(settings);
    EXPECT_EQ(preferences_.currentConfigFileKeyHash(), publicKeyHashOf(identity));
}

TEST_F(QVTConfigFileManagerTest, TheClientIsReconfiguredWithTheUsersConsent)
{
    const Data file = plndFile(clientSettings());
    struct Case {
        const char* name;
        bool finishedInitializing;
        bool showReconfiguredAlert;
        bool force;
        std::optional<ModalResponse> answer; // the "QVT Re-Configured" alert
        bool calledBack;
    } cases[] = {
        { "continue", true, true, false, kAlertFirstButtonReturn, true },
        { "while starting", false, true, false, std::nullopt, true },
        { "without the alert", true, false, false, std::nullopt, true },
        { "forced", true, true, true, std::nullopt, true },
        { "quit", true, true, false, kAlertSecondButtonReturn, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MyGlobals::sharedMyGlobals().setFinishedInitializing(c.finishedInitializing);
        MyGlobals::sharedMyGlobals().setReconfiguredWhileStarting(false);
        qvtController_.setQuittingMyself(false);
        if (c.answer)
            user_.answerAlert(*c.answer, "QVT Re-Configured");
        ReadOutcome outcome = read(file, false, c.force, c.showReconfiguredAlert);
        EXPECT_EQ(outcome.calls, c.calledBack ? 1 : 0);
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(qvtController_.terminateRequested(), !c.calledBack);
        EXPECT_EQ(qvtController_.quittingMyself(), !c.calledBack);
        EXPECT_EQ(MyGlobals::sharedMyGlobals().reconfiguredWhileStarting(), !c.finishedInitializing);
        EXPECT_TRUE(qvtController_.modalAlertWindows().empty());
        expectStored(clientSettings());
        if (c.answer) {
            const auto& alert = user_.dialogsShown().back();
            EXPECT_EQ(alert.informativeText,
                "New settings have been saved, they will also be used when you start QVT next time again. Do you "
                "want to start working with QVT or quit for now?");
            EXPECT_EQ(alert.buttons, (std::vector<std::string> { "Continue", "Quit" }));
        }
    }
    // The read that ended the program is never called back.
    EXPECT_TRUE(controller_->isReading());
}

TEST_F(QVTConfigFileManagerTest, ASecondReadWhileOneWaitsIsRefused)
{
    // In assessment mode the "QVT Re-Configured" alert is a sheet: the read
    // waits for its answer.
    qvtController_.setAACEnabled(true);
    read(plndFile(clientSettings()));
    const std::shared_ptr<ReadOutcome> first = lastOutcome_;
    ASSERT_EQ(user_.pendingSheets().size(), 1u);
    EXPECT_EQ(user_.dialogsShown().back().parent, mainBrowserWindow());
    EXPECT_TRUE(controller_->isReading());
    EXPECT_EQ(first->calls, 0);

    const testing_support::StoreSnapshot before = snapshot();
    ReadOutcome second = read(plndFile(examSettings()));
    expectError(second, 12, "Opening Settings Failed", "Other settings are still being opened.");
    EXPECT_TRUE(snapshot() == before);
    EXPECT_EQ(first->calls, 0);

    ASSERT_TRUE(user_.endSheet(user_.pendingSheets().front().window, kAlertFirstButtonReturn));
    EXPECT_TRUE(first->succeeded());
    EXPECT_FALSE(controller_->isReading());
    EXPECT_TRUE(qvtController_.modalAlertWindows().empty());

    // The callback may start the next read at once.
    std::optional<int64_t> nextCode;
    controller_->storeNewQVTSettings(plndFile(examSettings()), false, [&](const Error* error) {
        EXPECT_FALSE(error);
        controller_->storeNewQVTSettings(
            toData("nonsense"), false, [&](const Error* nested) { nextCode = nested ? nested->code : 0; });
    });
    EXPECT_EQ(nextCode, 10);
}

// The demo exam server verifies request-hash headers with the keys the demo
// exam key tool prints: they must be the keys the program stores when it opens
// the demo exam's settings file.
TEST_F(QVTConfigFileManagerTest, TheDemoExamKeyToolGivesTheKeysTheProgramStoresForTheDemoExam)
{
    const std::string path = std::string(LORVANE_SOURCE_DIR) + "/resources/demo/demo-exam.qvt";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const Data data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(read(data).succeeded());
    const std::optional<Data> browserExamKey = store().secureDataForKey(kBrowserExamKeyKey);
    const std::optional<Data> configKey = store().secureDataForKey(kConfigKeyKey);
    ASSERT_TRUE(browserExamKey && configKey);

    // The tool runs on a settings store of its own.
    testing::TemporaryFolder home("demo-exam-keys");
    const std::string command = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME HOME='"
        + home.path() + "' XDG_RUNTIME_DIR='" + home.path() + "' '" + LORVANE_DEMO_EXAM_KEYS + "' '" + path
        + "' 2>/dev/null";
    std::string output;
    FILE* tool = ::popen(command.c_str(), "r");
    ASSERT_NE(tool, nullptr);
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, tool))
        output += buffer;
    ASSERT_EQ(::pclose(tool), 0) << output;
    EXPECT_EQ(output, "browserExamKey " + hexString(*browserExamKey) + "\nconfigKey " + hexString(*configKey) + "\n");
}

TEST_F(QVTConfigFileManagerTest, StoredExamSettingsReachThePreferencesWindow)
{
    struct Case {
        const char* name;
        bool allowPreferencesWindow;
        bool forEditing;
        bool optionKey;
        bool credentialsHandedOver;
        bool rebuilt;
    } cases[] = {
        { "preferences allowed", true, false, false, true, true },
        { "preferences not allowed", false, false, false, false, true },
        { "for editing", false, true, false, true, true },
        { "option key held at start", true, false, true, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessPreferencesWindowServices preferences(preferencesWindow());
        HeadlessApplicationController qvtController(dialogs_, browser_, preferences);
        QVTOSXConfigFileController controller(qvtController, center_);
        qvtController.setAlternateKeyPressed(c.optionKey);
        Value::Dictionary settings = examSettings();
        settings["allowPreferencesWindow"] = Value(c.allowPreferencesWindow);
        user_.answerPassword("Prüfung");
        bool stored = false;
        controller.storeNewQVTSettings(
            pswdFile(settings, "Prüfung"), c.forEditing, [&](const Error* error) { stored = !error; });
        ASSERT_TRUE(stored);
        // Closed for rebuilding before the settings were stored.
        EXPECT_EQ(preferences.releaseCount(), 1);
        EXPECT_EQ(preferences.credentialsSetCount(), c.credentialsHandedOver ? 1 : 0);
        if (c.credentialsHandedOver)
            EXPECT_EQ(preferences.currentConfigPassword().view(), "Prüfung");
        EXPECT_EQ(preferences.initCount(), c.rebuilt ? 1 : 0);
        store().setUserDefaultsPrivate(false);
    }
}

TEST_F(QVTConfigFileManagerTest, PromptingForAPasswordOfAKnownHash)
{
    struct Case {
        const char* name;
        std::string hash;
        std::vector<std::optional<std::string>> answers;
        bool confirmed;
    } cases[] = {
        { "right", hashOf("secret"), { "secret" }, true },
        { "right in upper case", upper(hashOf("secret")), { "secret" }, true },
        { "right at the fifth attempt", hashOf("secret"), { "a", "b", "c", "d", "secret" }, true },
        { "cancelled", hashOf("secret"), { "a", std::nullopt }, false },
        { "five wrong", hashOf("secret"), { "a", "b", "c", "d", "e" }, false },
        { "empty entry for an empty hash", "", { "" }, true },
        { "empty entry for a hash", hashOf(""), { "", "", "", "", "" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerPasswords(c.answers, "Enter administrator password:");
        std::optional<bool> confirmed;
        controller_->promptPasswordForHashedPassword(
            c.hash, "Enter administrator password:", "Preferences", [&](bool result) { confirmed = result; });
        EXPECT_EQ(confirmed, c.confirmed);
        EXPECT_EQ(user_.dialogsShown().back().windowTitle, "Preferences");
    }
}

}
}
