#include "preferences/PrefsAppearanceViewController.h"

#include "preferences/PreferencesController.h"

namespace lorvane {

namespace {

constexpr const char* kZoomBoxes[] = { "enablePageZoomButton", "enableTextZoomButton" };

}

PrefsAppearanceViewController::PrefsAppearanceViewController(PreferencesController& preferencesController)
    : preferencesController_(preferencesController)
{
    ControlState& viewMode = addControl("browserViewModeMatrix", ControlKind::RadioGroup, "View mode");
    viewMode.items = { "Use browser window", "Use full screen mode", "Touch optimized" };
    addBinding({ "browserViewModeMatrix", "browserViewMode", ControlKind::RadioGroup, "", "" });
    addBinding({ "browserViewModeMatrix", "touchOptimized", ControlKind::RadioGroup, "", "", true });
    addBinding({ "browserViewModeMatrix", "browserScreenKeyboard", ControlKind::RadioGroup, "", "", true });
    setAction("browserViewModeMatrix", [this] { browserViewModeMatrix(); });

    for (const char* outlet : { "mainBrowserWindowWidth", "mainBrowserWindowHeight" }) {
        addControl(outlet, ControlKind::ComboBox, outlet == std::string_view("mainBrowserWindowWidth") ? "Main window width" : "Main window height")
            .items = { "Screen", "100%", "75%", "50%" };
        addBinding({ outlet, outlet, ControlKind::ComboBox, "", "QVTWindowSizeTransformer" });
    }
    addControl("mainBrowserWindowPositioning", ControlKind::PopUpButton, "Main window position");
    setOptionList("mainBrowserWindowPositioning", "org_tarnwick_QVT_browserWindowPositionings");
    addBinding({ "mainBrowserWindowPositioning", "mainBrowserWindowPositioning", ControlKind::PopUpButton,
        "org_tarnwick_QVT_browserWindowPositionings", "" });

    struct Box {
        const char* outlet;
        const char* setting;
        const char* title;
        void (PrefsAppearanceViewController::*action)();
    };
    static constexpr Box kBoxes[] = {
        { "enableBrowserWindowToolbar", "enableBrowserWindowToolbar", "Enable browser window toolbar",
            &PrefsAppearanceViewController::enableBrowserWindowToolbarButton },
        { "hideBrowserWindowToolbar", "hideBrowserWindowToolbar", "Hide toolbar as default", nullptr },
        { "showMenuBar", "showMenuBar", "Show menu bar", nullptr },
        { "showTaskBar", "showTaskBar", "Show task bar", &PrefsAppearanceViewController::showTaskBarButton },
    };
    for (const Box& box : kBoxes) {
        addControl(box.outlet, ControlKind::CheckBox, box.title);
        addBinding({ box.outlet, box.setting, ControlKind::CheckBox, "", "" });
        if (box.action)
            setAction(box.outlet, [this, action = box.action] { (this->*action)(); });
    }
    addControl("taskBarHeight", ControlKind::TextField, "Task bar height");
    addBinding({ "taskBarHeight", "taskBarHeight", ControlKind::TextField, "", "" });
    static constexpr Box kMoreBoxes[] = {
        { "showReloadButton", "showReloadButton", "Show reload button", nullptr },
        { "showTime", "showTime", "Show time", nullptr },
        { "showInputLanguage", "showInputLanguage", "Show keyboard layout", nullptr },
        { "enableTouchExit", "enableTouchExit", "Enable touch exit", nullptr },
        { "enablePageZoomButton", "enableZoomPage", "Enable page zoom", &PrefsAppearanceViewController::enablePageZoomButton },
        { "enableTextZoomButton", "enableZoomText", "Enable text zoom", &PrefsAppearanceViewController::enableTextZoomButton },
    };
    for (const Box& box : kMoreBoxes) {
        addControl(box.outlet, ControlKind::CheckBox, box.title);
        addBinding({ box.outlet, box.setting, ControlKind::CheckBox, "", "" });
        if (box.action)
            setAction(box.outlet, [this, action = box.action] { (this->*action)(); });
    }
    // Row 0 is the page zoom's radio cell, row 1 the text zoom's.
    addControl("zoomModeMatrix", ControlKind::RadioGroup, "Zoom mode").items = { "Zoom page", "Zoom text only" };
    addBinding({ "zoomModeMatrix", "zoomMode", ControlKind::RadioGroup, "", "" });
    addControl("allowDictionaryLookupButton", ControlKind::CheckBox, "Allow dictionary look-up");
    addBinding({ "allowDictionaryLookupButton", "allowDictionaryLookup", ControlKind::CheckBox, "", "" });
    addBinding({ "allowDictionaryLookupButton", "enableMacOSAAC", ControlKind::CheckBox, "", "", true });
}

void PrefsAppearanceViewController::willBeDisplayed()
{
    PreferencesViewController::willBeDisplayed();
    if (boolSetting("touchOptimized"))
        selectIndex("browserViewModeMatrix", kTouchOptimizedRow);
    updateViewModeControls();
    setEnabled("allowDictionaryLookupButton", !boolSetting("enableMacOSAAC"));
    enableBrowserWindowToolbarButton();
    showTaskBarButton();
    for (size_t row = 0; row < 2; ++row)
        setItemEnabled("zoomModeMatrix", row, control(kZoomBoxes[row])->state);
}

void PrefsAppearanceViewController::updateViewModeControls()
{
    const int row = control("browserViewModeMatrix")->selectedIndex;
    for (const char* outlet : { "mainBrowserWindowWidth", "mainBrowserWindowHeight", "mainBrowserWindowPositioning" })
        setEnabled(outlet, row == 0);
    setEnabled("enableTouchExit", row == kTouchOptimizedRow);
}

void PrefsAppearanceViewController::browserViewModeMatrix()
{
    updateViewModeControls();
    const bool touch = control("browserViewModeMatrix")->selectedIndex == kTouchOptimizedRow;
    setBoolSetting("touchOptimized", touch);
    setBoolSetting("browserScreenKeyboard", touch);
    if (preferencesController_.preferencesWindowIsVisible() && !touchOptimizedWarning_ && touch
        && boolSetting("createNewDesktop")) {
        touchOptimizedWarning_ = true;
        preferencesController_.beginPaneAlert(std::string(kTouchOptimizedWarning),
            "Touch optimization will not work when kiosk mode is set to 'Create new desktop', please change kiosk mode "
            "to 'Disable Explorer Shell' in the Security pane.");
    }
}

void PrefsAppearanceViewController::enableBrowserWindowToolbarButton()
{
    setEnabled("hideBrowserWindowToolbar", control("enableBrowserWindowToolbar")->state);
}

void PrefsAppearanceViewController::showTaskBarButton()
{
    setEnabled("taskBarHeight", control("showTaskBar")->state);
}

void PrefsAppearanceViewController::enablePageZoomButton() { zoomChanged(0); }

void PrefsAppearanceViewController::enableTextZoomButton() { zoomChanged(1); }

void PrefsAppearanceViewController::zoomChanged(int row)
{
    const int other = 1 - row;
    const bool on = control(kZoomBoxes[row])->state;
    const bool otherOn = control(kZoomBoxes[other])->state;
    const int mode = control("zoomModeMatrix")->selectedIndex;
    setItemEnabled("zoomModeMatrix", static_cast<size_t>(row), on);
    int select = -1;
    if (!on && otherOn && mode == row)
        select = other;
    else if (on && !otherOn && mode == other)
        select = row;
    if (select < 0)
        return;
    selectIndex("zoomModeMatrix", select);
    setIntegerSetting("zoomMode", select);
}

}
