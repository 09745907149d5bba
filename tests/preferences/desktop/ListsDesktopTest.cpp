// The preferences window's lists on the desktop (Xvfb, openbox, Qt): the
// Applications pane's preset prohibited processes and the Network pane's URL
// filter rules reach their last row with the wheel and with the keys, as the
// widget itself shows; screenshots kept as artefacts.

#include "preferences/desktop/PreferencesDesktopFixture.h"

#include "platform/desktop/TableScrolling.h"
#include "platform/ui/TableView.h"

namespace lorvane {
namespace {

using namespace preferences_desktop_testing;

constexpr size_t kRules = 40;

class ListsDesktopTest : public PreferencesDesktopFixture {
protected:
    ListsDesktopTest()
        : PreferencesDesktopFixture("lists-desktop")
    {
    }

    // An exam file's settings with many URL filter rules.
    Value::Dictionary examSettings() const override
    {
        Value::Dictionary settings = PreferencesDesktopFixture::examSettings();
        Value::Array rules;
        for (size_t i = 0; i < kRules; ++i) {
            rules.push_back(Value(Value::Dictionary { { "active", Value(true) },
                { "expression", Value("host" + std::to_string(i) + ".exam.example") }, { "regex", Value(false) },
                { "action", Value(int64_t(1)) } }));
        }
        settings["URLFilterEnable"] = Value(true);
        settings["URLFilterRules"] = Value(std::move(rules));
        return settings;
    }

    void scrollsToItsLastRow(const std::string& pane, const std::string& outlet, size_t atLeast, double wheelAt = 0.5)
    {
        preferences_->openPreferencesWindow();
        preferences_->windowController().changeToModuleWithIdentifier(pane);
        const std::string id = shownWindow();
        ASSERT_FALSE(id.empty());
        Window& window = *preferences_->windowController().window();
        auto* table = window.contentView().find<TableView>(outlet);
        ASSERT_NE(table, nullptr) << outlet;
        ASSERT_GE(table->numberOfRows(), atLeast);
        desktop_testing::TableScrolling(runtime_, windows_, window, *table, wheelAt).reachesItsLastRowWithTheWheelAndTheKeys(
            "preferences-" + outlet);
    }
};

TEST_F(ListsDesktopTest, ThePresetProhibitedProcessesReachTheirLastRow)
{
    // The presets every settings file gets.
    scrollsToItsLastRow("ApplicationsPane", "prohibitedProcesses", 60);
}

TEST_F(ListsDesktopTest, TheURLFilterRulesReachTheirLastRow)
{
    // The wheel over the rules' actions scrolls the list and changes no
    // rule's action.
    scrollsToItsLastRow("NetworkPane", "filterTableView", kRules, 0.93);
    const Value::Array rules = store().secureArrayForKey(prefixKey("URLFilterRules")).value_or(Value::Array {});
    ASSERT_EQ(rules.size(), kRules);
    for (const Value& rule : rules)
        EXPECT_EQ(rule.find("action")->integerValue(), 1) << rule.find("expression")->asString();
}

}
}
