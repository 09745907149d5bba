// The preferences window on the desktop (Xvfb, openbox, Qt), driven from
// outside with xdotool as a person does: a value typed into every text field
// of every pane, each left by Tab or by a click elsewhere (never Return), the
// settings saved through the file dialog and read back from the file with the
// program's own reader; the Exam pane's key copied to the X clipboard and
// read with xclip; a settings file dropped on the window by an XDND drag; the
// window resized by the window manager. Screenshots kept as artefacts.

#include "preferences/desktop/PreferencesDesktopFixture.h"

#include "preferences/OpensInThePreferences.h"

#include "browser/QVTURLFilterExpression.h"
#include "platform/ui/Application.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "preferences/MBPreferencesModule.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PrefsExamViewController.h"
#include "preferences/PrefsNetworkViewController.h"
#include "settings/NSDataZIPExtension.h"
#include "settings/QVTCryptor.h"
#include "settings/QVTKeychainManager.h"
#include "support/OpensslPeer.h"

#include <set>

namespace lorvane {
namespace {

using namespace preferences_desktop_testing;
using testing_support::OpensslPeer;

// How the person leaves a field: Tab, or a click on another view.
struct Leave {
    std::string clickOn; // empty: Tab
};
const Leave kTab {};
Leave clickOn(std::string view) { return Leave { std::move(view) }; }

class TypingDesktopTest : public PreferencesDesktopFixture {
protected:
    TypingDesktopTest()
        : PreferencesDesktopFixture("preferences-typing-desktop")
    {
    }

    Window& window() { return *preferences_->windowController().window(); }
    std::string windowId() { return hexId(windows_.nativeWindowId(window())); }
    PreferencesViewController& pane()
    {
        return dynamic_cast<PreferencesViewController&>(*preferences_->windowController().currentModule());
    }
    // (Without --sync, which waits for the pointer to move: it may be there.)
    std::string mouseOn(const std::string& view)
    {
        return "xdotool mousemove --window " + windowId() + " " + pointOf(view) + " click 1";
    }

    // Clicks a view with the mouse; `done` tells that the click was taken.
    void click(const std::string& view, const std::function<bool()>& done)
    {
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(window().contentView().findView(view)) << view;
        ASSERT_TRUE(act("xdotool windowactivate --sync " + windowId() + "; " + mouseOn(view), done)) << view;
    }

    // Shows a pane through its toolbar item.
    void showPane(const std::string& identifier)
    {
        click("toolbar/" + identifier,
            [&] { return preferences_->windowController().selectedToolbarItemIdentifier() == identifier; });
        (void)runtime_.runMainLoopUntil({}, 100ms);
    }

    // Types `text` into the field: a click into it, its text selected and
    // typed over; then leaves it. `taken` tells that the program has the
    // text; by default the pane's control holds it.
    void enter(const std::string& field, const std::string& text, const Leave& leave,
        std::function<bool()> taken = nullptr)
    {
        SCOPED_TRACE(field);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(window().contentView().findView(field)) << field;
        if (!taken) {
            PreferencesViewController* shown = &pane();
            taken = [shown, field, text] {
                const ControlState* state = shown->control(field);
                return state
                    && (state->kind == ControlKind::SecureTextField ? state->secureText.view() == text
                                                                    : state->text == text);
            };
        }
        entered_.insert(field);
        std::string commands = "xdotool windowactivate --sync " + windowId() + "; " + mouseOn(field)
            + "; xdotool key ctrl+a; xdotool type --delay 5 '" + text + "'; ";
        commands += leave.clickOn.empty() ? "xdotool key Tab" : mouseOn(leave.clickOn);
        const std::string id = windowId();
        if (!act(commands, taken)) {
            saveScreenshot("preferences-typing-failed-" + field, id);
            FAIL() << "the program never took " << text << " in window " << id << " (now " << windowId() << "): "
                   << runCommand("xwininfo -id " + id + " | head -12; xdotool getwindowfocus");
        }
        // The field's own text was not taken on a key of its own.
        auto* left = dynamic_cast<TextField*>(window().contentView().findView(field));
        ASSERT_FALSE(left && left->isBeingEdited());
    }

    // Every text field in sight in the window (on the pane and the tab
    // shown) was typed into (the rules table's cells are no text fields: a
    // rule was typed in its row too). The pane shown is counted as visited.
    void expectEveryFieldEntered()
    {
        std::vector<std::string> missed;
        std::function<void(const View&)> walk = [&](const View& view) {
            if (view.isHidden())
                return;
            if (dynamic_cast<const TextField*>(&view) && !entered_.contains(view.identifier()))
                missed.push_back(view.identifier());
            for (const auto& subview : view.subviews())
                walk(*subview);
        };
        walk(window().contentView());
        const std::string shown = preferences_->windowController().currentModule()->identifier();
        EXPECT_TRUE(missed.empty()) << shown << " has text fields nobody typed into: " << testing::PrintToString(missed);
        visited_.insert(shown);
    }

    std::set<std::string> entered_;
    std::set<std::string> visited_;

    // The window's size as the X server has it: width and height.
    std::pair<int, int> windowSize()
    {
        const std::string info = runCommand("xwininfo -id " + windowId());
        const auto number = [&](const std::string& label) {
            const size_t at = info.find(label);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
        };
        return std::make_pair(number("Width:"), number("Height:"));
    }

    // The X selection ("clipboard" or "primary") as xclip reads it: xclip
    // asks the selection's owner, this program, whose main loop answers.
    std::string selection(const std::string& which)
    {
        auto read = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        runtime_.globalQueue().async([read, done, which, runtime = &runtime_] {
            *read = runCommand("timeout 10 xclip -o -selection " + which);
            *done = true;
            runtime->mainQueue().async([] { });
        });
        EXPECT_TRUE(runtime_.runMainLoopUntil([&] { return done->load(); }, 20s));
        return *read;
    }

    static Value::Array list(const std::string& key)
    {
        return store().secureArrayForKey(prefixKey(key)).value_or(Value::Array {});
    }
    static std::string expressionOf(const std::string& rulesKey, size_t index)
    {
        const Value::Array rules = list(rulesKey);
        const Value* expression = index < rules.size() ? rules[index].find("expression") : nullptr;
        return expression && expression->isString() ? expression->asString() : std::string();
    }
    static std::string stringIn(const Value& entry, const char* key)
    {
        const Value* value = entry.isDictionary() ? entry.find(key) : nullptr;
        return value && value->isString() ? value->asString() : std::string();
    }
};

TEST_F(TypingDesktopTest, EveryTextFieldTypedAndLeftWithoutReturnIsInTheSavedFile)
{
    // A certificate in the key store for the Network pane's advanced sheet.
    OpensslPeer peer;
    ASSERT_TRUE(peer.makeSelfSigned("debug", "/CN=Debug Server", { "extendedKeyUsage=serverAuth" }))
        << peer.lastFailure();
    ASSERT_TRUE(QVTKeychainManager().importCertificateFromData(peer.read("debug.der")));
    preferences_->setCertOSWarningDisplayed(true);
    preferences_->openPreferencesWindow();
    ASSERT_FALSE(shownWindow().empty());

    showPane("GeneralPane");
    enter("startURL", "https://typed.example/start", kTab);
    enter("adminPasswordField", "admin typed", clickOn("confirmAdminPasswordField"));
    enter("confirmAdminPasswordField", "admin typed", kTab);
    enter("quitPasswordField", "quit typed", clickOn("confirmQuitPasswordField"));
    enter("confirmQuitPasswordField", "quit typed", kTab);
    expectEveryFieldEntered();

    showPane("ConfigFilePane");
    enter("settingsPasswordField", "file typed", clickOn("confirmSettingsPasswordField"));
    enter("confirmSettingsPasswordField", "file typed", kTab);
    expectEveryFieldEntered();

    showPane("AppearancePane");
    enter("mainBrowserWindowWidth", "80%", kTab);
    enter("mainBrowserWindowHeight", "90%", clickOn("taskBarHeight"));
    enter("taskBarHeight", "44", kTab);
    expectEveryFieldEntered();

    showPane("BrowserPane");
    enter("newBrowserWindowByLinkWidth", "1100", kTab);
    enter("newBrowserWindowByLinkHeight", "70%", kTab);
    enter("browserUserAgent", "typed-suffix", kTab);
    // Each custom user agent on its tab, left by a click in the suffix field.
    const char* const kAgents[] = { "browserUserAgentMacCustom", "browserUserAgentWinDesktopModeCustom",
        "browserUserAgentWinTouchModeCustom", "browserUserAgentiOSCustom" };
    for (size_t tab = 0; tab < std::size(kAgents); ++tab) {
        ASSERT_TRUE(pane().userSelect("userAgentEnvironmentTabView", static_cast<int>(tab)));
        ASSERT_FALSE(window().contentView().findView(kAgents[tab])->isHiddenOrHasHiddenAncestor());
        enter(kAgents[tab], std::string("typed agent ") + std::to_string(tab), clickOn("browserUserAgent"));
        expectEveryFieldEntered();
    }

    showPane("DownUploadsPane");
    expectEveryFieldEntered();

    showPane("ExamPane");
    enter("quitURL", "https://typed.example/quit", kTab);
    enter("restartExamURLTextField", "https://typed.example/restart", kTab);
    expectEveryFieldEntered();

    showPane("ApplicationsPane");
    for (const char* which : { "Permitted", "Prohibited" }) {
        const std::string key = std::string(which == std::string_view("Permitted") ? "permitted" : "prohibited")
            + "Processes";
        const size_t before = list(key).size();
        click(std::string("add") + which + "Process", [&] { return list(key).size() == before + 1; });
        const std::string prefix = key.substr(0, key.size() - 2);
        enter(prefix + "Executable", std::string("typed-") + which, clickOn(prefix + "Identifier"));
        enter(prefix + "Identifier", std::string("org.typed.") + which, kTab);
    }
    expectEveryFieldEntered();

    showPane("NetworkPane");
    // A rule typed in its own row, one in the expression field, one in the
    // part fields, each a new rule of the table.
    const size_t rules = list("URLFilterRules").size();
    click("addExpression", [&] { return list("URLFilterRules").size() == rules + 1; });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] {
        auto* table = window().contentView().find<TableView>("filterTableView");
        return table && table->numberOfRows() == rules + 1 && table->isRowVisible(rules);
    }, 10s));
    // A double click on the new row's expression edits it in place; Tab ends the edit.
    ASSERT_TRUE(act("xdotool mousemove --sync --window " + windowId() + " " + pointOfRow("filterTableView", rules, 0.4)
                        + " click --repeat 2 --delay 80 1; sleep 0.3; xdotool key ctrl+a; xdotool type --delay 5 "
                          "'row.typed.example/*'; xdotool key Tab",
        [&] { return expressionOf("URLFilterRules", rules) == "row.typed.example/*"; }))
        << expressionOf("URLFilterRules", rules);
    click("addExpression", [&] { return list("URLFilterRules").size() == rules + 2; });
    enter("selectedExpression", "selected.typed.example", kTab,
        [&] { return expressionOf("URLFilterRules", rules + 1) == "selected.typed.example"; });
    click("addExpression", [&] { return list("URLFilterRules").size() == rules + 3; });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return pane().control("host")->enabled; }, 10s));
    // The host first: the parts are split again from the joined expression
    // after each one, and a user name without a host makes no expression.
    const std::pair<const char*, const char*> kParts[] = { { "host", "parts.typed.example" }, { "scheme", "https" },
        { "user", "ann" }, { "password", "pw" }, { "port", "8443" }, { "path", "exam/*" }, { "query", "q=1" },
        { "fragment", "end" } };
    const std::string joined
        = QVTURLFilterExpression("https", "ann", "pw", "parts.typed.example", 8443, "exam/*", "q=1", "end").string();
    for (const auto& [part, text] : kParts)
        enter(part, text, kTab);
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return expressionOf("URLFilterRules", rules + 2) == joined; }, 10s))
        << expressionOf("URLFilterRules", rules + 2);
    expectEveryFieldEntered();
    click("networkTabView/1", [&] { return pane().control("networkTabView")->selectedIndex == 1; });
    // The advanced sheet's name for a debug certificate.
    click("showAdvancedCertificateSheet", [&] { return !pane().control("chooseEmbeddCertificateType")->hidden; });
    ASSERT_TRUE(pane().userSelect("chooseEmbeddCertificateType", 2));
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] {
        auto* table = window().contentView().find<TableView>("advancedCertificatesList");
        return table && table->numberOfRows() > 0;
    }, 10s));
    ASSERT_TRUE(act("xdotool mousemove --sync --window " + windowId() + " " + pointOfRow("advancedCertificatesList", 0, 0.5)
                        + " click 1",
        [&] { return pane().control("overrideCommonName")->text == "Debug Server"; }));
    enter("overrideCommonName", "Typed debug name", kTab);
    expectEveryFieldEntered();
    click("embeddAdvancedCertificate", [&] {
        const Value::Array embedded = list("embeddedCertificates");
        return std::any_of(embedded.begin(), embedded.end(),
            [&](const Value& entry) { return stringIn(entry, "name") == "Typed debug name"; });
    });
    click("networkTabView/2", [&] { return pane().control("networkTabView")->selectedIndex == 2; });
    enter("proxyExceptionsList", "typed.example, *.typed.local", kTab);
    expectEveryFieldEntered();

    showPane("SecurityPane");
    enter("maxNumberDisplays", "2", kTab);
    enter("miniOSVersionMajor", "12", kTab);
    enter("miniOSVersionMinor", "4", kTab);
    enter("miniOSVersionPatch", "1", kTab);
    enter("allowediOSBetaVersion", "14", kTab);
    expectEveryFieldEntered();
    // Every pane was shown and left with no field untyped.
    std::set<std::string> panes;
    for (const MBPreferencesModule* module : preferences_->windowController().modules())
        panes.insert(module->identifier());
    EXPECT_EQ(visited_, panes);
    expectContent("preferences-typed-SecurityPane", windowId());

    const std::filesystem::path target = root_ / "saved" / "typed.qvt";
    EXPECT_TRUE(saveAsThroughTheFileDialog(target));
    ASSERT_TRUE(std::filesystem::exists(target));
    // Protected by the settings password typed.
    std::ifstream saved(target, std::ios::binary);
    const std::optional<Data> layer = NSDataZIPExtension::gzipInflate(
        Data((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>()));
    ASSERT_TRUE(layer && layer->size() > 4);
    EXPECT_EQ(std::string(layer->begin(), layer->begin() + 4), "pswd");

    // The file, read with the program's reader into a store that forgot
    // everything, holds every typed value.
    preferences_.reset();
    QVTEncryptedUserDefaults::resetForTesting();
    (void)store().setQVTDefaults();
    store().setUserDefaultsPrivate(true);
    ASSERT_TRUE(readBack(target, "file typed"));
    const auto text = [](const char* key) { return store().secureStringForKey(prefixKey(key)).value_or("<none>"); };
    const auto number = [](const char* key) { return store().secureIntegerForKey(prefixKey(key)); };
    EXPECT_EQ(text("startURL"), "https://typed.example/start");
    EXPECT_EQ(text("hashedAdminPassword"), QVTKeychainManager::generateSHAHashString("admin typed"));
    EXPECT_EQ(text("hashedQuitPassword"), QVTKeychainManager::generateSHAHashString("quit typed"));
    EXPECT_EQ(text("mainBrowserWindowWidth"), "80%");
    EXPECT_EQ(text("mainBrowserWindowHeight"), "90%");
    EXPECT_EQ(number("taskBarHeight"), 44);
    EXPECT_EQ(text("newBrowserWindowByLinkWidth"), "1100");
    EXPECT_EQ(text("newBrowserWindowByLinkHeight"), "70%");
    EXPECT_EQ(text("browserUserAgent"), "typed-suffix");
    for (size_t tab = 0; tab < std::size(kAgents); ++tab)
        EXPECT_EQ(text(kAgents[tab]), std::string("typed agent ") + std::to_string(tab));
    EXPECT_EQ(text("quitURL"), "https://typed.example/quit");
    EXPECT_EQ(text("restartExamURL"), "https://typed.example/restart");
    for (const char* which : { "Permitted", "Prohibited" }) {
        SCOPED_TRACE(which);
        const Value::Array processes
            = list(std::string(which == std::string_view("Permitted") ? "permitted" : "prohibited") + "Processes");
        EXPECT_TRUE(std::any_of(processes.begin(), processes.end(), [&](const Value& entry) {
            return stringIn(entry, "executable") == std::string("typed-") + which
                && stringIn(entry, "identifier") == std::string("org.typed.") + which;
        }));
    }
    EXPECT_EQ(expressionOf("URLFilterRules", rules), "row.typed.example/*");
    EXPECT_EQ(expressionOf("URLFilterRules", rules + 1), "selected.typed.example");
    EXPECT_EQ(expressionOf("URLFilterRules", rules + 2), joined);
    const Value::Array embedded = list("embeddedCertificates");
    ASSERT_EQ(embedded.size(), 1u);
    EXPECT_EQ(stringIn(embedded[0], "name"), "Typed debug name");
    const Value* type = embedded[0].find("type");
    EXPECT_TRUE(type && type->integerValue() == 3);
    const Value::Dictionary proxies = store().secureDictionaryForKey(prefixKey("proxies")).value_or(Value::Dictionary {});
    auto exceptions = proxies.find("ExceptionsList");
    ASSERT_NE(exceptions, proxies.end());
    EXPECT_EQ(exceptions->second, Value(Value::Array { Value(std::string("typed.example")), Value(std::string("*.typed.local")) }));
    EXPECT_EQ(number("allowedDisplaysMaxNumber"), 2);
    EXPECT_EQ(number("allowiOSVersionNumberMajor"), 12);
    EXPECT_EQ(number("allowiOSVersionNumberMinor"), 4);
    EXPECT_EQ(number("allowiOSVersionNumberPatch"), 1);
    EXPECT_EQ(number("allowiOSBetaVersionNumber"), 14);
}

// A field left by a click on another pane's toolbar item or on another tab:
// the text is the pane's, and the click switches. The button is held until
// the program has the text (and has shown all that follows from it: the
// close button back once a password is confirmed, a rule's new row), then
// released.
TEST_F(TypingDesktopTest, AClickThatLeavesAFieldSwitchesThePaneOrTab)
{
    preferences_->openPreferencesWindow();
    ASSERT_FALSE(shownWindow().empty());
    const auto selected = [this] { return preferences_->windowController().selectedToolbarItemIdentifier(); };
    const auto tab = [this] { return pane().control("networkTabView")->selectedIndex; };
    size_t rules = 0;
    struct Case {
        const char* field;
        const char* text;
        const char* target;
        std::function<void()> prepare;
        std::function<bool()> taken;
        std::function<bool()> switched;
    };
    const Case kCases[] = {
        { "confirmQuitPasswordField", "quit typed", "toolbar/ConfigFilePane",
            [&] {
                showPane("GeneralPane");
                enter("quitPasswordField", "quit typed", kTab);
            },
            [&] { return window().closeButtonEnabled(); },
            [&] {
                return selected() == "ConfigFilePane"
                    && store().secureStringForKey(prefixKey("hashedQuitPassword"))
                    == QVTKeychainManager::generateSHAHashString("quit typed");
            } },
        { "quitURL", "https://typed.example/quit", "toolbar/SecurityPane", [&] { showPane("ExamPane"); },
            [] { return store().secureStringForKey(prefixKey("quitURL")) == "https://typed.example/quit"; },
            [&] { return selected() == "SecurityPane"; } },
        { "selectedExpression", "left.typed.example", "networkTabView/2",
            [&] {
                showPane("NetworkPane");
                rules = list("URLFilterRules").size();
                click("addExpression", [&] { return list("URLFilterRules").size() == rules + 1; });
            },
            [&] { return expressionOf("URLFilterRules", rules) == "left.typed.example"; },
            [&] { return tab() == 2; } },
        { "proxyExceptionsList", "typed.example", "networkTabView/0", [] { },
            [] {
                const Value::Dictionary proxies
                    = store().secureDictionaryForKey(prefixKey("proxies")).value_or(Value::Dictionary {});
                auto exceptions = proxies.find("ExceptionsList");
                return exceptions != proxies.end()
                    && exceptions->second == Value(Value::Array { Value(std::string("typed.example")) });
            },
            [&] { return tab() == 0; } },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.field);
        c.prepare();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(c.taken());
        ASSERT_TRUE(window().contentView().findView(c.field)) << c.field;
        ASSERT_TRUE(act("xdotool windowactivate --sync " + windowId() + "; " + mouseOn(c.field)
                + "; xdotool key ctrl+a; xdotool type --delay 5 '" + c.text + "'; xdotool mousemove --window "
                + windowId() + " " + pointOf(c.target) + " mousedown 1",
            c.taken));
        // The views follow the text taken while the button is held.
        (void)runtime_.runMainLoopUntil({}, 100ms);
        EXPECT_TRUE(act("xdotool mouseup 1", c.switched)) << "the click on " << c.target << " was lost";
    }
}

TEST_F(TypingDesktopTest, TheCopyButtonPutsTheBrowserExamKeyOnTheXClipboard)
{
    // Settings whose keys are stored (as when a file was opened), with the
    // keys in use.
    store().setSecureBool(true, prefixKey("sendBrowserExamKey"));
    (void)QVTCryptor::sharedQVTCryptor().updateEncryptedUserDefaults(true, false);
    preferences_->openPreferencesWindow();
    ASSERT_FALSE(shownWindow().empty());
    showPane("ExamPane");
    const std::string key = pane().control("examKeyTextField")->text;
    ASSERT_EQ(key.size(), 64u);
    click("copyBEKToClipboard", [&] {
        const std::vector<std::string> copied = pasteboard_.strings();
        return copied.size() == 1 && copied.front() == key;
    });
    expectContent("preferences-ExamPane-keys", windowId());
    EXPECT_EQ(selection("clipboard"), key);
}

// Both keys are selected by hand (a double click on the key, the whole of
// its digits being one word) and copied: the X primary selection holds the
// key, and after Ctrl+C the clipboard too.
TEST_F(TypingDesktopTest, BothKeysCanBeSelectedAndCopiedByHand)
{
    store().setSecureBool(true, prefixKey("sendBrowserExamKey"));
    (void)QVTCryptor::sharedQVTCryptor().updateEncryptedUserDefaults(true, false);
    preferences_->openPreferencesWindow();
    ASSERT_FALSE(shownWindow().empty());
    showPane("ExamPane");
    for (const char* field : { "examKeyTextField", "configKeyTextField" }) {
        SCOPED_TRACE(field);
        const std::string key = pane().control(field)->text;
        ASSERT_EQ(key.size(), 64u);
        ASSERT_NE(key, selection("primary"));
        // A point on the key's first digits: the label may be wider than its text.
        View* label = window().contentView().findView(field);
        ASSERT_NE(label, nullptr);
        const Rect inWindow = label->convertToWindow(label->bounds());
        const std::string point = std::to_string(static_cast<int>(inWindow.minX()) + 12) + " "
            + std::to_string(static_cast<int>(window().contentRect().size.height - inWindow.midY()));
        ASSERT_TRUE(act("xdotool windowactivate --sync " + windowId() + "; xdotool mousemove --window " + windowId()
                + " " + point + " click --repeat 2 --delay 80 1",
            [] { return true; }));
        EXPECT_EQ(selection("primary"), key);
        ASSERT_TRUE(act("xdotool key ctrl+c", [] { return true; }));
        EXPECT_EQ(selection("clipboard"), key);
    }
    expectContent("preferences-ExamPane-key-selected", windowId());
}

TEST_F(TypingDesktopTest, ASettingsFileDroppedOnTheWindowOpensInIt)
{
    const Value::Dictionary settings { { "allowPreferencesWindow", Value(true) },
        { "startURL", Value(std::string("https://dropped.example/")) } };
    std::optional<Data> xml = plist::writeXml(Value(settings));
    ASSERT_TRUE(xml);
    const std::filesystem::path file = root_ / "dropped exam.qvt";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(xml->data()), static_cast<std::streamsize>(xml->size()));
    const std::filesystem::path notes = root_ / "notes.txt";
    std::ofstream(notes) << "notes\n";

    OpensInThePreferences delegate(*preferences_);
    application_.setDelegate(&delegate);
    application_.launch();
    preferences_->openPreferencesWindow();
    ASSERT_FALSE(shownWindow().empty());
    const std::string script = std::string(LORVANE_SOURCE_DIR) + "/tests/preferences/desktop/xdnd_drop.py";
    const auto drop = [&](const std::vector<std::filesystem::path>& files) {
        std::string command = "/usr/bin/python3 '" + script + "' " + windowId() + " " + pointOf("startURL#title");
        for (const auto& path : files)
            command += " '" + path.string() + "'";
        EXPECT_TRUE(act("(" + command + ") > '" + (root_ / "drop-answer").string() + "' 2>&1", [] { return true; }));
        std::ifstream in(root_ / "drop-answer");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    EXPECT_EQ(drop({ notes }), "refused\n");
    EXPECT_EQ(drop({ file, file }), "refused\n");
    (void)runtime_.runMainLoopUntil({}, 300ms);
    EXPECT_TRUE(delegate.opened.empty());

    EXPECT_EQ(drop({ file }), "accepted\n");
    ASSERT_TRUE(runtime_.runMainLoopUntil(
        [&] { return MyGlobals::sharedMyGlobals().currentConfigURL() == file.string(); }, 20s));
    EXPECT_EQ(delegate.opened, std::vector<std::string> { file.string() });
    EXPECT_EQ(store().secureStringForKey(prefixKey("startURL")), "https://dropped.example/");
    // The window on the screen names the dropped file.
    const std::string id = shownWindow();
    ASSERT_FALSE(id.empty());
    EXPECT_NE(runCommand("xprop -id " + id + " _NET_WM_NAME").find("dropped exam.qvt  \u2014  "), std::string::npos);
    expectContent("preferences-after-drop", id);
    application_.setDelegate(nullptr);
}

// Asked to make the window smaller than its pane's controls, the window
// manager gets the pane's size back; at that size the Exam pane shows both
// keys whole: each key's label is as wide as its text, inside the window.
TEST_F(TypingDesktopTest, TheWindowStaysAsLargeAsItsPaneAndShowsBothKeysWhole)
{
    store().setSecureBool(true, prefixKey("sendBrowserExamKey"));
    (void)QVTCryptor::sharedQVTCryptor().updateEncryptedUserDefaults(true, false);
    preferences_->openPreferencesWindow();
    ASSERT_FALSE(shownWindow().empty());
    showPane("ExamPane");
    const std::pair<int, int> paneSize = windowSize();
    ASSERT_GT(paneSize.second, 200);
    ASSERT_TRUE(act("xdotool windowsize " + windowId() + " " + std::to_string(paneSize.first) + " 200",
        [&] { return window().frame().size.height == 200 + Window::kTitleBarHeight || windowSize() == paneSize; }));
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return windowSize() == paneSize; }, 10s))
        << windowSize().first << "x" << windowSize().second << ", the pane's " << paneSize.first << "x" << paneSize.second;
    EXPECT_EQ(window().contentRect().size.height, paneSize.second);
    (void)runtime_.runMainLoopUntil({}, 300ms);
    expectContent("preferences-ExamPane-smallest", windowId());
    for (const char* field : { "examKeyTextField", "configKeyTextField" }) {
        SCOPED_TRACE(field);
        ASSERT_EQ(pane().control(field)->text.size(), 64u);
        const auto* label = dynamic_cast<const Label*>(window().contentView().findView(field));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->stringValue(), pane().control(field)->text);
        EXPECT_LE(windows_.fittingSize(*label).width, label->frame().size.width);
        const Rect inWindow = label->convertToWindow(label->bounds());
        EXPECT_GE(inWindow.minX(), 0);
        EXPECT_LE(inWindow.maxX(), window().contentRect().size.width);
        EXPECT_GE(inWindow.minY(), 0);
    }
}

TEST_F(TypingDesktopTest, TheWindowManagerMayMakeTheWindowTallerButNotWider)
{
    preferences_->openPreferencesWindow();
    ASSERT_FALSE(shownWindow().empty());
    showPane("ExamPane");
    ASSERT_FALSE(shownWindow().empty());
    const std::pair<int, int> before = windowSize();
    const int width = before.first;
    const int height = before.second;
    ASSERT_GT(width, 0);
    // Wider: the window goes back to its pane's width.
    ASSERT_TRUE(act("xdotool windowsize " + windowId() + " " + std::to_string(width + 120) + " "
            + std::to_string(height),
        [&] { return windowSize().first == width; }))
        << windowSize().first;
    // Taller: taken, and the pane stays at the top.
    ASSERT_TRUE(act("xdotool windowsize " + windowId() + " " + std::to_string(width) + " " + std::to_string(height + 60),
        [&] { return windowSize().second == height + 60 && window().contentRect().size.height == height + 60; }))
        << windowSize().second;
    EXPECT_EQ(windowSize().first, width);
    (void)runtime_.runMainLoopUntil({}, 300ms);
    expectContent("preferences-taller", windowId());
    const View* toolbar = window().contentView().findView(MBPreferencesController::kToolbarIdentifier);
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->frame().maxY(), window().contentView().bounds().maxY());
}

}
}
