#include "preferences/PrefsBrowserViewController.h"

#include "global/MyGlobals.h"

#include <array>

namespace lorvane {

namespace {

constexpr std::string_view kEnvironments = "org_tarnwick_QVT_browserUserAgentEnvironments";

// The controls of each tab of the user-agent tab view, in tab order.
const std::array<std::vector<std::string_view>, 4> kUserAgentTabs = { {
    { "browserUserAgentMac", "defaultUserAgentMac", "browserUserAgentMacCustom" },
    { "browserUserAgentWinDesktopMode", "userAgentWinDesktopDefault", "browserUserAgentWinDesktopModeCustom" },
    { "browserUserAgentWinTouchMode", "userAgentWinTouchDefault", "userAgentWinTouchiPad",
        "browserUserAgentWinTouchModeCustom" },
    { "browserUserAgentiOS", "userAgentiOSDefault", "userAgentiOSMacDesktop", "browserUserAgentiOSCustom" },
} };

}

PrefsBrowserViewController::PrefsBrowserViewController()
{
    setColumnHeight(kColumnHeight);
    struct Policy {
        const char* outlet;
        const char* title;
        const char* list;
        const char* blockForeign;
        const char* blockForeignSetting;
        void (PrefsBrowserViewController::*action)();
    };
    static constexpr Policy kPolicies[] = {
        { "newBrowserWindowByLinkPolicy", "Links requesting a new window", "org_tarnwick_QVT_newBrowserWindowByLinkPolicies",
            "newBrowserWindowByLinkBlockForeignButton", "newBrowserWindowByLinkBlockForeign",
            &PrefsBrowserViewController::newBrowserWindowByLinkPolicyChanged },
        { "newBrowserWindowByScriptPolicy", "Scripts requesting a new window",
            "org_tarnwick_QVT_newBrowserWindowByScriptPolicies", "newBrowserWindowByScriptBlockForeignButton",
            "newBrowserWindowByScriptBlockForeign", &PrefsBrowserViewController::newBrowserWindowByScriptPolicyChanged },
    };
    for (const Policy& policy : kPolicies) {
        addControl(policy.outlet, ControlKind::PopUpButton, policy.title);
        setOptionList(policy.outlet, policy.list);
        addBinding({ policy.outlet, policy.outlet, ControlKind::PopUpButton, policy.list, "" });
        setAction(policy.outlet, [this, action = policy.action] { (this->*action)(); });
        addControl(policy.blockForeign, ControlKind::CheckBox, "Block when directing to a different server");
        addBinding({ policy.blockForeign, policy.blockForeignSetting, ControlKind::CheckBox, "", "" });
    }
    for (const char* outlet : { "newBrowserWindowByLinkWidth", "newBrowserWindowByLinkHeight" }) {
        addControl(outlet, ControlKind::ComboBox,
            outlet == std::string_view("newBrowserWindowByLinkWidth") ? "New window width" : "New window height")
            .items = { "Screen", "100%", "75%", "50%", "1000" };
        addBinding({ outlet, outlet, ControlKind::ComboBox, "", "QVTWindowSizeTransformer" });
    }
    addControl("newBrowserWindowByLinkPositioning", ControlKind::PopUpButton, "New window position");
    setOptionList("newBrowserWindowByLinkPositioning", "org_tarnwick_QVT_browserWindowPositionings");
    addBinding({ "newBrowserWindowByLinkPositioning", "newBrowserWindowByLinkPositioning", ControlKind::PopUpButton,
        "org_tarnwick_QVT_browserWindowPositionings", "" });

    struct Box {
        const char* outlet;
        const char* title;
    };
    static constexpr Box kBoxes[] = {
        { "enablePlugIns", "Enable plug-ins" },
        { "enableJavaScript", "Enable JavaScript" },
        { "blockPopUpWindows", "Block pop-up windows" },
        { "allowBrowsingBackForward", "Allow navigating back/forward in exam" },
        { "newBrowserWindowNavigation", "Allow navigating in additional windows" },
        { "browserWindowAllowReload", "Allow reload in exam" },
        { "showReloadWarning", "Show reload warning in exam" },
        { "newBrowserWindowAllowReload", "Allow reload in additional windows" },
        { "newBrowserWindowShowReloadWarning", "Show reload warning in additional windows" },
        { "removeBrowserProfile", "Remove the browser profile at the end" },
    };
    for (const Box& box : kBoxes) {
        addControl(box.outlet, ControlKind::CheckBox, box.title);
        addBinding({ box.outlet, box.outlet, ControlKind::CheckBox, "", "" });
    }
    for (const char* outlet : { "browserWindowShowURL", "newBrowserWindowShowURL" }) {
        addControl(outlet, ControlKind::PopUpButton,
            outlet == std::string_view("browserWindowShowURL") ? "Show URL in exam" : "Show URL in additional windows");
        setOptionList(outlet, "org_tarnwick_QVT_browserWindowShowURLPolicies");
        addBinding({ outlet, outlet, ControlKind::PopUpButton, "org_tarnwick_QVT_browserWindowShowURLPolicies", "" });
    }

    addControl("browserUserAgent", ControlKind::TextField, "Suffix to the user agent");
    addBinding({ "browserUserAgent", "browserUserAgent", ControlKind::TextField, "", "" });
    addControl("browserUserAgentEnvironment", ControlKind::PopUpButton, "User agent for");
    setOptionList("browserUserAgentEnvironment", kEnvironments);
    selectIndex("browserUserAgentEnvironment", 0);
    setAction("browserUserAgentEnvironment", [this] { browserUserAgentEnvironmentChanged(); });
    addControl("userAgentEnvironmentTabView", ControlKind::RadioGroup);
    setOptionList("userAgentEnvironmentTabView", kEnvironments);
    setAction("userAgentEnvironmentTabView", [this] { showUserAgentTab(control("userAgentEnvironmentTabView")->selectedIndex); });

    struct Agent {
        const char* choice;
        std::vector<std::string> items;
        const char* custom;
    };
    const Agent agents[] = {
        { "browserUserAgentMac", { "Default", "Custom" }, "browserUserAgentMacCustom" },
        { "browserUserAgentWinDesktopMode", { "Default", "Custom" }, "browserUserAgentWinDesktopModeCustom" },
        { "browserUserAgentWinTouchMode", { "Default", "iPad", "Custom" }, "browserUserAgentWinTouchModeCustom" },
        { "browserUserAgentiOS", { "Default", "Mac desktop", "Custom" }, "browserUserAgentiOSCustom" },
    };
    const std::pair<const char*, std::string_view> fixedTexts[] = {
        { "userAgentWinDesktopDefault", kUserAgentWinDesktopDefault },
        { "userAgentWinTouchDefault", kUserAgentWinTouchDefault },
        { "userAgentWinTouchiPad", kUserAgentWinTouchiPad },
        { "userAgentiOSDefault", kUserAgentiOSDefault },
    };
    for (size_t tab = 0; tab < kUserAgentTabs.size(); ++tab) {
        for (std::string_view outlet : kUserAgentTabs[tab]) {
            const std::string name(outlet);
            if (name == agents[tab].choice) {
                addControl(name, ControlKind::RadioGroup, "User agent").items = agents[tab].items;
                addBinding({ name, name, ControlKind::RadioGroup, "", "" });
            } else if (name == agents[tab].custom) {
                addControl(name, ControlKind::TextField, "Custom user agent");
                addBinding({ name, name, ControlKind::TextField, "", "" });
            } else {
                // A user agent is long: it wraps over three rows, whole,
                // and can be selected and copied.
                ControlState& field = addControl(name, ControlKind::Label, "Agent");
                field.lines = 3;
                field.selectable = true;
                for (const auto& [fixed, text] : fixedTexts) {
                    if (name == fixed)
                        field.text = std::string(text);
                }
            }
        }
    }
    showUserAgentTab(0);
}

void PrefsBrowserViewController::willBeDisplayed()
{
    PreferencesViewController::willBeDisplayed();
    newBrowserWindowByLinkPolicyChanged();
    newBrowserWindowByScriptPolicyChanged();
    const std::string agent = MyGlobals::sharedMyGlobals().defaultUserAgent().value_or("");
    setText("defaultUserAgentMac", agent);
    setText("userAgentiOSMacDesktop", agent);
}

void PrefsBrowserViewController::newBrowserWindowByLinkPolicyChanged()
{
    setEnabled("newBrowserWindowByLinkBlockForeignButton", control("newBrowserWindowByLinkPolicy")->selectedIndex != 0);
}

void PrefsBrowserViewController::newBrowserWindowByScriptPolicyChanged()
{
    setEnabled("newBrowserWindowByScriptBlockForeignButton", control("newBrowserWindowByScriptPolicy")->selectedIndex != 0);
}

void PrefsBrowserViewController::browserUserAgentEnvironmentChanged()
{
    showUserAgentTab(control("browserUserAgentEnvironment")->selectedIndex);
}

void PrefsBrowserViewController::showUserAgentTab(int tab)
{
    selectIndex("userAgentEnvironmentTabView", tab);
    for (size_t index = 0; index < kUserAgentTabs.size(); ++index) {
        for (std::string_view outlet : kUserAgentTabs[index])
            setHidden(outlet, static_cast<int>(index) != tab);
    }
}

}
