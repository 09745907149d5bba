// The Network pane on the desktop (Xvfb, openbox, Qt): shown with a settings
// file's rules, a rule added through its table with the mouse and the
// keyboard (xdotool), as a person does, and the settings saved through the
// file dialog and read back from the file; screenshots kept as artefacts.

#include "preferences/desktop/PreferencesDesktopFixture.h"

#include "browser/QVTURLFilterRegexExpression.h"
#include "preferences/PrefsConfigFileViewController.h"
#include "preferences/PrefsNetworkViewController.h"

namespace lorvane {
namespace {

using namespace preferences_desktop_testing;

Value rule(const std::string& expression)
{
    return Value(Value::Dictionary { { "active", Value(true) }, { "expression", Value(expression) },
        { "regex", Value(false) }, { "action", Value(int64_t(1)) } });
}

std::string regexOf(const std::string& expression)
{
    return QVTURLFilterRegexExpression::regexFilterExpressionWithString(expression, nullptr).string();
}

class NetworkPaneDesktopTest : public PreferencesDesktopFixture {
protected:
    NetworkPaneDesktopTest()
        : PreferencesDesktopFixture("network-pane-desktop")
    {
    }

    // The settings of an exam file, with a rule, as opened for editing.
    Value::Dictionary examSettings() const override
    {
        Value::Dictionary settings = PreferencesDesktopFixture::examSettings();
        settings["URLFilterEnable"] = Value(true);
        settings["URLFilterRules"] = Value(Value::Array { rule("exam.example") });
        return settings;
    }

    static Value::Array rules() { return store().secureArrayForKey(prefixKey("URLFilterRules")).value_or(Value::Array {}); }
    static std::string setting(const std::string& key) { return store().secureStringForKey(prefixKey(key)).value_or(""); }
};

TEST_F(NetworkPaneDesktopTest, ARuleAddedThroughTheTableEndsInTheSavedFile)
{
    preferences_->openPreferencesWindow();
    preferences_->windowController().changeToModuleWithIdentifier("NetworkPane");
    const std::string id = shownWindow();
    ASSERT_FALSE(id.empty());
    expectContent("preferences-NetworkPane", id);
    Window& window = *preferences_->windowController().window();

    ASSERT_TRUE(act("xdotool windowactivate --sync " + id + "; xdotool mousemove --sync --window " + id + " "
                        + pointOf("addExpression") + " click 1",
        [&] {
            auto* table = window.contentView().find<TableView>("filterTableView");
            return rules().size() == 2 && table && table->numberOfRows() == 2;
        }));
    // The new rule's expression, edited in its row: a double click, the
    // text, Return.
    ASSERT_TRUE(act("xdotool mousemove --sync --window " + id + " " + pointOfRow("filterTableView", 1, 0.4)
                        + " click --repeat 2 --delay 80 1; sleep 0.3; xdotool type --delay 5 'quiz.exam.example/*'; "
                          "xdotool key Return",
        [&] {
            const Value::Array now = rules();
            return now.size() == 2 && now[1].find("expression")->asString() == "quiz.exam.example/*";
        }));
    // The part fields follow on the next turns of the loop.
    ASSERT_TRUE(runtime_.runMainLoopUntil(
        [&] { return preferences_->networkPane()->control("host")->text == "quiz.exam.example"; }, 10s));
    (void)runtime_.runMainLoopUntil({}, 300ms);
    expectContent("preferences-NetworkPane-rule-added", id);
    EXPECT_EQ(preferences_->networkPane()->control("path")->text, "*");
    // Editing leaves the rule strings of older readers alone: they are
    // written when the file is saved.
    EXPECT_EQ(setting("whitelistURLFilter"), "");

    preferences_->windowController().changeToModuleWithIdentifier("ConfigFilePane");
    ASSERT_TRUE(preferences_->configFilePane()->userSetText("settingsPasswordField", "desktop"));
    ASSERT_TRUE(preferences_->configFilePane()->userSetText("confirmSettingsPasswordField", "desktop"));
    ASSERT_FALSE(shownWindow().empty());
    const std::filesystem::path target = root_ / "saved" / "rules.qvt";
    EXPECT_TRUE(saveAsThroughTheFileDialog(target));
    ASSERT_TRUE(std::filesystem::exists(target));

    // The file, read with its settings password into a store that forgot
    // the rules, gives them back, with the rule strings beside them.
    preferences_.reset();
    store().setSecureObject(Value(Value::Array {}), prefixKey("URLFilterRules"));
    store().setSecureObject(Value(std::string()), prefixKey("whitelistURLFilter"));
    ASSERT_TRUE(readBack(target, "desktop"));
    EXPECT_EQ(rules(), (Value::Array { rule("exam.example"), rule("quiz.exam.example/*") }));
    EXPECT_EQ(setting("whitelistURLFilter"), regexOf("exam.example") + ";" + regexOf("quiz.exam.example/*"));
    EXPECT_EQ(setting("blacklistURLFilter"), "");
    EXPECT_TRUE(store().secureBoolForKey(prefixKey("urlFilterRegex")));
}

}
}
