// The Network pane: rule editing, learning mode, embedded certificates and
// proxies, on the headless machine with the real store and URL filter.

#include "PreferencesTestSupport.h"

#include "browser/QVTURLFilter.h"
#include "platform/core/Base64.h"
#include "platform/core/Keychain.h"
#include "platform/runtime/Runtime.h"
#include "preferences/PrefsNetworkViewController.h"
#include "support/OpensslPeer.h"

namespace lorvane::testing_support {
namespace {

constexpr ModalResponse kFirst = kAlertFirstButtonReturn;
constexpr ModalResponse kSecond = kAlertSecondButtonReturn;

class FakeCertificate final : public KeychainCertificate {
public:
    explicit FakeCertificate(std::optional<Data> der)
        : der(std::move(der))
    {
    }
    std::optional<Data> der;
};

class FakeIdentity final : public KeychainIdentity {
public:
    explicit FakeIdentity(std::optional<Data> pkcs12)
        : pkcs12(std::move(pkcs12))
    {
    }
    std::optional<Data> pkcs12;
};

// A key store with the certificates and identities a test lists: each
// exports the bytes it was given (nullopt: the export fails).
class FakeKeychain final : public QVTKeychainManagerDelegate {
public:
    struct Item {
        std::string name;
        std::optional<Data> bytes;
    };
    std::vector<Item> tls, ca, all, identities;

    std::vector<KeychainIdentityRef> getIdentitiesAndNames(std::vector<std::string>* names) override
    {
        std::vector<KeychainIdentityRef> refs;
        for (const Item& item : identities) {
            refs.push_back(std::make_shared<FakeIdentity>(item.bytes));
            if (names)
                names->push_back(item.name);
        }
        return refs;
    }
    std::vector<KeychainCertificateRef> getCertificatesAndNames(std::vector<std::string>*) override { return {}; }
    std::vector<KeychainCertificateEntry> getCertificatesOfType(uint32_t type) override
    {
        ++reads;
        std::vector<KeychainCertificateEntry> entries;
        for (const Item& item : type == 0 ? tls : type == 2 ? ca : all) {
            KeychainCertificateEntry entry;
            entry.ref = std::make_shared<FakeCertificate>(item.bytes);
            entry.name = item.name;
            entries.push_back(std::move(entry));
        }
        return entries;
    }
    std::optional<Data> getPublicKeyHashFromIdentity(const KeychainIdentity&) override { return std::nullopt; }
    std::optional<Data> getPublicKeyHashFromCertificate(const KeychainCertificate&) override { return std::nullopt; }
    KeychainKeyRef getPrivateKeyFromPublicKeyHash(const Data&) override { return nullptr; }
    KeychainIdentityRef getIdentityRefFromPublicKeyHash(const Data&) override { return nullptr; }
    KeychainKeyRef copyPrivateKeyRefFromIdentityRef(const KeychainIdentity&) override { return nullptr; }
    KeychainKeyRef copyPublicKeyFromCertificate(const KeychainCertificate&) override { return nullptr; }
    KeychainCertificateRef copyCertificateFromIdentity(const KeychainIdentity&) override { return nullptr; }
    std::optional<Data> getDataForCertificate(const KeychainCertificate& certificate) override
    {
        return dynamic_cast<const FakeCertificate&>(certificate).der;
    }
    bool importCertificateFromData(const Data&) override { return false; }
    std::optional<Data> getDataForIdentity(const KeychainIdentity& identity) override
    {
        return dynamic_cast<const FakeIdentity&>(identity).pkcs12;
    }
    bool importIdentityFromData(const Data&) override { return false; }
    std::optional<Data> encryptData(const Data&, const KeychainCertificate&) override { return std::nullopt; }
    std::optional<SecureData> decryptData(const Data&, KeychainKeyRef) override { return std::nullopt; }
    KeychainStatus deleteIdentity(const KeychainIdentity&) override { return KeychainStatus::ItemNotFound; }
    KeychainStatus deleteCertificate(const KeychainCertificate&) override { return KeychainStatus::ItemNotFound; }

    int reads = 0;
};

class NetworkPaneTest : public PreferencesTest {
protected:
    static void SetUpTestSuite()
    {
        peer_ = new OpensslPeer();
        ASSERT_TRUE(peer_->makeSelfSigned("ca", "/CN=Exam CA", { "basicConstraints=critical,CA:TRUE" }))
            << peer_->lastFailure();
        der_ = new Data(peer_->read("ca.der"));
    }
    static void TearDownTestSuite()
    {
        delete der_;
        delete peer_;
    }

    void SetUp() override
    {
        PreferencesTest::SetUp();
        previousRuntime_ = Runtime::install(&runtime_);
        QVTURLFilter::resetForTesting();
        keychain_ = std::make_unique<Keychain>((root_ / "keychain").string());
        prefs().setKeychainManagerFactory(
            [this] { return std::make_unique<QVTKeychainManager>(fakeKeychain_, *keychain_); });
    }

    void TearDown() override
    {
        PreferencesTest::TearDown();
        QVTURLFilter::resetForTesting();
        Runtime::install(previousRuntime_);
    }

    // The Network pane of exam settings with these rules, shown.
    void showPane(Value::Array rules = {})
    {
        editExamSettings({ { "URLFilterRules", Value(std::move(rules)) } });
        prefs().openPreferencesWindow();
        prefs().windowController().changeToModuleWithIdentifier("NetworkPane");
        settle();
    }

    void settle() { (void)runtime_.runUntilIdle(); }
    PrefsNetworkViewController& network() { return *prefs().networkPane(); }
    Value::Array rules() { return store().secureArrayForKey(prefixKey("URLFilterRules")).value_or(Value::Array {}); }
    Value::Array certificates()
    {
        return store().secureArrayForKey(prefixKey("embeddedCertificates")).value_or(Value::Array {});
    }
    std::string text(const char* outlet) { return network().control(outlet)->text; }
    std::vector<std::string> parts()
    {
        std::vector<std::string> texts;
        for (std::string_view field : PrefsNetworkViewController::kPartFields)
            texts.push_back(network().control(field)->text);
        return texts;
    }
    bool partsEnabled()
    {
        for (std::string_view field : PrefsNetworkViewController::kPartFields) {
            if (!network().control(field)->enabled)
                return false;
        }
        return true;
    }

    static Value rule(const std::string& expression, bool regex = false, int64_t action = 1, bool active = true)
    {
        return Value(Value::Dictionary { { "active", Value(active) }, { "expression", Value(expression) },
            { "regex", Value(regex) }, { "action", Value(action) } });
    }

    static inline OpensslPeer* peer_ = nullptr;
    static inline Data* der_ = nullptr;
    Runtime* previousRuntime_ = nullptr;
    std::unique_ptr<Keychain> keychain_;
    std::shared_ptr<FakeKeychain> fakeKeychain_ = std::make_shared<FakeKeychain>();
};

TEST_F(NetworkPaneTest, SelectingARuleSplitsItsExpressionIntoTheParts)
{
    struct Case {
        const char* name;
        std::string expression;
        std::vector<std::string> parts; // scheme user password host port path query fragment
    } kCases[] = {
        { "every part", "https://ann:pw@host.test:8443/quiz/a/?id=*#top",
            { "https", "ann", "pw", "host.test", "8443", "quiz/a", "id=*", "top" } },
        { "host alone, no scheme", "host.test", { "", "", "", "host.test", "", "", "", "" } },
        { "wildcard scheme", "ftp*://.host.test/quiz/*", { "ftp*", "", "", ".host.test", "", "quiz/*", "", "" } },
        { "empty", "", { "", "", "", "", "", "", "", "" } },
    };
    Value::Array stored;
    for (const Case& c : kCases)
        stored.push_back(rule(c.expression));
    showPane(stored);
    for (size_t row = 0; row < std::size(kCases); ++row) {
        SCOPED_TRACE(kCases[row].name);
        network().selectRule(row);
        settle();
        EXPECT_EQ(text("selectedExpression"), kCases[row].expression);
        EXPECT_EQ(parts(), kCases[row].parts);
        EXPECT_TRUE(partsEnabled());
    }
}

TEST_F(NetworkPaneTest, EditedPartsJoinIntoTheSelectedRulesExpression)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> typing;
        std::string expression;
    } kCases[] = {
        { "scheme with blanks and separator", { { "scheme", "  https:// " }, { "host", "host.test" } },
            "https://host.test" },
        { "host with a closing slash", { { "host", "host.test/" } }, "host.test" },
        { "letters in the port", { { "host", "host.test" }, { "port", "ab" } }, "host.test" },
        // Without a scheme such a text would read back with the host as
        // its scheme: any scheme is written out.
        { "a port, a path and a query", { { "host", "host.test" }, { "port", " 8443" }, { "path", "/quiz/a/" },
                                              { "query", "?id=*" } },
            "*://host.test:8443/quiz/a?id=*" },
        { "user and password", { { "host", "host.test" }, { "user", "ann@" }, { "password", ":pw" } },
            "*://ann:pw@host.test" },
        { "a port with a scheme", { { "scheme", "https" }, { "host", "host.test" }, { "port", "8443x" } },
            "https://host.test:8443" },
    };
    showPane();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        network().addExpression();
        settle();
        const size_t row = network().filterArrayController().selectionIndexes().at(0);
        for (const auto& [field, typed] : c.typing) {
            ASSERT_TRUE(network().userSetText(field, typed)) << field;
            settle();
        }
        EXPECT_EQ(rules().at(row).find("expression")->asString(), c.expression);
        EXPECT_EQ(text("selectedExpression"), c.expression);
    }
}

// A regular expression has no parts: its fields are empty and take no typing,
// so no wildcard text replaces the expression while "regex" stays on.
TEST_F(NetworkPaneTest, ARegexRuleShowsNoPartsAndTakesNoPartEdits)
{
    showPane({ rule("^https?://host\\.test/.*$", true), rule("host.test") });
    network().selectRule(0);
    settle();
    EXPECT_EQ(parts(), std::vector<std::string>(8, ""));
    EXPECT_FALSE(partsEnabled());
    EXPECT_FALSE(network().userSetText("host", "other.test"));
    network().updateExpressionFromParts();
    settle();
    EXPECT_EQ(rules()[0].find("expression")->asString(), "^https?://host\\.test/.*$");

    // Switching the box off splits the expression again; on, clears it.
    ASSERT_TRUE(network().setRuleValue(1, "regex", Value(true)));
    settle();
    EXPECT_EQ(parts(), std::vector<std::string>(8, ""));
    EXPECT_FALSE(partsEnabled());
    ASSERT_TRUE(network().setRuleValue(1, "regex", Value(false)));
    settle();
    EXPECT_EQ(network().control("host")->text, "host.test");
    EXPECT_TRUE(partsEnabled());
    EXPECT_TRUE(rules()[1].find("regex")->isBoolean());
}

TEST_F(NetworkPaneTest, ANewRuleIsTheSelectedLastRowWithEmptyParts)
{
    showPane({ rule("a.test"), rule("b.test") });
    network().selectRule(0);
    settle();
    network().addExpression();
    settle();
    ASSERT_EQ(rules().size(), 3u);
    EXPECT_EQ(rules()[2], Value(Value::Dictionary { { "active", Value(true) }, { "regex", Value(false) },
                              { "action", Value(int64_t(1)) }, { "expression", Value(std::string()) } }));
    EXPECT_EQ(network().filterArrayController().selectionIndexes(), std::vector<size_t> { 2 });
    EXPECT_EQ(parts(), std::vector<std::string>(8, ""));
    EXPECT_TRUE(partsEnabled());

    network().removeExpression();
    settle();
    EXPECT_EQ(rules().size(), 2u);
    EXPECT_EQ(network().filterArrayController().selectionIndexes(), std::vector<size_t> { 1 });
    EXPECT_EQ(text("selectedExpression"), "b.test");
}

// Every edit rebuilds the live filter without the legacy rule strings; those
// are written when the file is saved.
TEST_F(NetworkPaneTest, EditsRebuildTheFilterAndTheLegacyStringsWaitForTheSave)
{
    showPane();
    ASSERT_TRUE(network().userSetState("URLFilterEnable", true));
    network().addExpression();
    settle();
    ASSERT_TRUE(network().userSetText("host", "allowed.test"));
    settle();
    QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    EXPECT_EQ(filter.testURLAllowed(*URL::parse("https://www.allowed.test/a")), URLFilterVerdict::Allow);
    EXPECT_EQ(filter.testURLAllowed(*URL::parse("https://other.test/")), URLFilterVerdict::NoRuleMatched);
    ASSERT_TRUE(network().setRuleValue(0, "action", Value(int64_t(0))));
    settle();
    EXPECT_EQ(filter.testURLAllowed(*URL::parse("https://allowed.test/")), URLFilterVerdict::Block);
    EXPECT_EQ(setting("blacklistURLFilter"), "");
    EXPECT_EQ(setting("whitelistURLFilter"), "");

    prefs().windowController().changeToModuleWithIdentifier("ConfigFilePane");
    ASSERT_TRUE(configFile().userSetText("settingsPasswordField", "pw"));
    ASSERT_TRUE(configFile().userSetText("confirmSettingsPasswordField", "pw"));
    user_.answerFileDialog(documents() + "/rules.qvt", FileDialogKind::Save);
    user_.answerAlert(kFirst, "Settings for Starting Exam");
    prefs().saveQVTPrefsAs();
    EXPECT_EQ(setting("blacklistURLFilter"),
        QVTURLFilterRegexExpression::regexFilterExpressionWithString("allowed.test", nullptr).string());
}

TEST_F(NetworkPaneTest, ARuleTypedIntoTheWindowsTableEndsInTheSavedFile)
{
    showPane();
    Window& shown = window();
    ASSERT_TRUE(user_.click(shown, "networkTabView/0"));
    ASSERT_TRUE(user_.click(shown, "addExpression")) << user_.lastRefusal();
    settle();
    ASSERT_TRUE(user_.editTableCell(shown, "filterTableView", 0, "expression", TableCell { "*.exam.test/quiz/*" }))
        << user_.lastRefusal() << HeadlessOperator::describe(shown);
    settle();
    ASSERT_TRUE(user_.editTableCell(shown, "filterTableView", 0, "action", TableCell { {}, false, 0 })) << user_.lastRefusal();
    settle();
    EXPECT_EQ(network().control("host")->text, "*.exam.test");
    EXPECT_EQ(network().control("path")->text, "quiz/*");

    prefs().windowController().changeToModuleWithIdentifier("ConfigFilePane");
    ASSERT_TRUE(configFile().userSetText("settingsPasswordField", "pw"));
    ASSERT_TRUE(configFile().userSetText("confirmSettingsPasswordField", "pw"));
    user_.answerFileDialog(documents() + "/table.qvt", FileDialogKind::Save);
    user_.answerAlert(kFirst, "Settings for Starting Exam");
    prefs().saveQVTPrefsAs();
    const std::string path = (files_ / "Documents" / "table.qvt").string();
    ASSERT_TRUE(std::filesystem::exists(path));

    // A reader of its own finds the rule in the file.
    store().setSecureObject(Value(Value::Array {}), prefixKey("URLFilterRules"));
    QVTEncryptedUserDefaults::WriteBatch batch(store());
    user_.answerPassword("pw");
    QVTOSXConfigFileController reader(qvtController_, center_);
    reader.storeNewQVTSettings(fileData(path), false, [](const Error* error) { EXPECT_EQ(error, nullptr); });
    EXPECT_EQ(store().secureArrayForKey(prefixKey("URLFilterRules")),
        std::optional<Value::Array>(Value::Array { rule("*.exam.test/quiz/*", false, 0) }));
}

TEST_F(NetworkPaneTest, ATaughtRuleJoinsTheTableOnceWhileThePaneExists)
{
    showPane({ rule("a.test") });
    QVTURLFilter& filter = QVTURLFilter::sharedQVTURLFilter();
    filter.addRuleAction(URLFilterRuleAction::Allow, QVTURLFilterExpression::filterExpressionWithString("taught.test"));
    ASSERT_EQ(rules().size(), 2u);
    EXPECT_EQ(rules()[1].find("expression")->asString(), "taught.test");

    network().removeObservers();
    filter.addRuleAction(URLFilterRuleAction::Block, QVTURLFilterExpression::filterExpressionWithString("later.test"));
    // Only the filter's own record: the pane no longer adds one.
    ASSERT_EQ(rules().size(), 3u);
}

TEST_F(NetworkPaneTest, ClearingTheIgnoreListAsksFirst)
{
    showPane();
    store().setSecureObject(Value(Value::Array { Value("ignored.test") }), prefixKey("URLFilterIgnoreList"));
    user_.answerAlert(kFirst, "Clear Ignored URL List");
    ASSERT_TRUE(network().userClick("clearIgnoreList"));
    EXPECT_EQ(store().secureArrayForKey(prefixKey("URLFilterIgnoreList"))->size(), 1u);
    user_.answerAlert(kSecond, "Clear Ignored URL List");
    ASSERT_TRUE(network().userClick("clearIgnoreList"));
    EXPECT_TRUE(store().secureArrayForKey(prefixKey("URLFilterIgnoreList"))->empty());
}

TEST_F(NetworkPaneTest, CertificatesFromThePopUps)
{
    const Data der = *der_;
    const Data pkcs12 = { 0x30, 0x82, 0x01 };
    struct Case {
        const char* name;
        const char* popUp;
        int index;
        std::optional<int64_t> type; // of the entry added; nullopt: none
        const char* alert;           // the alert shown, if any
    } kCases[] = {
        { "None adds nothing", "chooseCertificate", 0, std::nullopt, nullptr },
        { "TLS certificate", "chooseCertificate", 1, 0, "macOS Support Warning" },
        { "TLS certificate that cannot be exported", "chooseCertificate", 2, std::nullopt,
            "Exporting Certificate Failed" },
        { "CA certificate", "chooseCA", 1, 2, nullptr },
        { "CA certificate that is no certificate", "chooseCA", 2, std::nullopt, nullptr },
        { "identity", "chooseIdentity", 1, 1, nullptr },
        { "identity that cannot be exported", "chooseIdentity", 2, std::nullopt, "Exporting Identity Failed" },
    };
    fakeKeychain_->tls = { { "Server", der }, { "Broken", std::nullopt } };
    fakeKeychain_->ca = { { "Exam CA", der }, { "Junk", Data { 1, 2, 3 } } };
    fakeKeychain_->identities = { { "Examiner", pkcs12 }, { "Locked", std::nullopt } };
    showPane();
    ASSERT_TRUE(network().userSelect("networkTabView", 1));
    EXPECT_EQ(network().control("chooseCA")->items, (std::vector<std::string> { "None", "Exam CA", "Junk" }));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t before = certificates().size();
        if (c.alert)
            user_.answerAlert(kFirst, c.alert);
        ASSERT_TRUE(network().userSelect(c.popUp, c.index));
        EXPECT_EQ(network().control(c.popUp)->selectedIndex, 0) << "back on None";
        ASSERT_EQ(certificates().size(), before + (c.type ? 1 : 0));
        if (!c.type)
            continue;
        const Value::Array entries = certificates();
        const Value::Dictionary& entry = entries.back().asDictionary();
        EXPECT_EQ(entry.at("type").integerValue(), *c.type);
        EXPECT_EQ(entry.at("name").asString(), network().control(c.popUp)->items[static_cast<size_t>(c.index)]);
        if (*c.type == 1) {
            EXPECT_EQ(entry.at("certificateData").asData(), pkcs12);
            EXPECT_FALSE(entry.contains("certificateDataBase64"));
        } else {
            EXPECT_EQ(entry.at("certificateDataBase64").asString(), base64::encode(der));
        }
    }
    // The warning came once, with the first certificate; reopening the window
    // does not bring it back.
    EXPECT_EQ(alertsShown("macOS Support Warning"), 1u);
    prefs().closePreferencesWindow();
    showPane();
    ASSERT_TRUE(network().userSelect("networkTabView", 1));
    ASSERT_TRUE(network().userSelect("chooseCertificate", 1));
    EXPECT_EQ(alertsShown("macOS Support Warning"), 1u);
}

TEST_F(NetworkPaneTest, TheKeyStoreIsReadOncePerPane)
{
    fakeKeychain_->tls = { { "Server", *der_ } };
    showPane();
    const int reads = fakeKeychain_->reads;
    EXPECT_EQ(reads, 3);
    prefs().windowController().changeToModuleWithIdentifier("ExamPane");
    prefs().windowController().changeToModuleWithIdentifier("NetworkPane");
    EXPECT_EQ(fakeKeychain_->reads, reads);
}

TEST_F(NetworkPaneTest, TheAdvancedSheetEmbedsAnyCertificateWithTheChosenType)
{
    struct Case {
        const char* name;
        int typeIndex;
        const char* overrideName;
        int64_t type;
        const char* storedName;
    } kCases[] = {
        { "as TLS certificate", 0, "", 0, "Any" },
        { "as CA certificate", 1, "", 2, "Any" },
        { "as debug certificate, keeping its name", 2, "", 3, "Any" },
        { "as debug certificate, renamed", 2, "debug.exam.test", 3, "debug.exam.test" },
    };
    fakeKeychain_->all = { { "Any", *der_ } };
    showPane();
    user_.answerAlert(kFirst, "macOS Support Warning");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(network().userSelect("networkTabView", 1));
        ASSERT_TRUE(network().userClick("showAdvancedCertificateSheet"));
        ASSERT_TRUE(network().advancedCertificateSheetOpen());
        network().advancedCertificateSelected(0);
        ASSERT_TRUE(network().userSelect("chooseEmbeddCertificateType", c.typeIndex));
        EXPECT_EQ(network().control("overrideCommonName")->hidden, c.typeIndex != 2);
        if (c.typeIndex == 2) {
            EXPECT_EQ(text("overrideCommonName"), "Any");
            ASSERT_TRUE(network().userSetText("overrideCommonName", c.overrideName));
        }
        ASSERT_TRUE(network().userClick("embeddAdvancedCertificate"));
        EXPECT_FALSE(network().advancedCertificateSheetOpen());
        const Value::Array entries = certificates();
        const Value::Dictionary& entry = entries.back().asDictionary();
        EXPECT_EQ(entry.at("type").integerValue(), c.type);
        EXPECT_EQ(entry.at("name").asString(), c.storedName);
    }
    EXPECT_EQ(certificates().size(), std::size(kCases));

    // Cancelled, or embedded with no row chosen: nothing is added.
    ASSERT_TRUE(network().userClick("showAdvancedCertificateSheet"));
    ASSERT_TRUE(network().userClick("cancelAdvancedCertificateSheet"));
    network().advancedCertificateSelected(std::nullopt);
    ASSERT_TRUE(network().userClick("showAdvancedCertificateSheet"));
    ASSERT_TRUE(network().userClick("embeddAdvancedCertificate"));
    EXPECT_FALSE(network().advancedCertificateSheetOpen());
    EXPECT_EQ(certificates().size(), std::size(kCases));
}

TEST_F(NetworkPaneTest, ProxySwitchesAndExceptions)
{
    showPane();
    EXPECT_EQ(network().numberOfRowsInTableView(), 7u);
    network().tableViewSetObjectValue(Value(true), "keyName", 0);
    network().tableViewSetObjectValue(Value(true), "keyName", 3);
    network().tableViewSetObjectValue(Value(true), "name", 4);
    network().saveProxyExceptionsList(" a.exam.test , ,b.exam.test\n");
    const Value::Dictionary proxies = *store().secureDictionaryForKey(prefixKey("proxies"));
    EXPECT_TRUE(proxies.at("proxyAutoDiscoveryEnable").boolValue());
    EXPECT_TRUE(proxies.at("HTTPSEnable").boolValue());
    EXPECT_FALSE(proxies.at("FTPEnable").boolValue());
    EXPECT_EQ(proxies.at("ExceptionsList"), Value(Value::Array { Value("a.exam.test"), Value("b.exam.test") }));
    EXPECT_EQ(network().tableViewObjectValue("keyName", 3), std::optional<Value>(Value(true)));
    EXPECT_EQ(network().tableViewObjectValue("name", 3), std::nullopt);
    EXPECT_EQ(network().tableViewObjectValue("keyName", 7), std::nullopt);
}

TEST_F(NetworkPaneTest, ShowingThePaneWritesNothing)
{
    editExamSettings({ { "URLFilterRules", Value(Value::Array { rule("a.test"), rule("^b$", true) }) },
        { "URLFilterEnable", Value(true) } });
    const Value::Dictionary before = store().privateUserDefaults();
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("NetworkPane");
    network().selectRule(1);
    settle();
    EXPECT_EQ(store().privateUserDefaults(), before);
    EXPECT_FALSE(prefs().hasUnsavedChanges());
}

}
}
