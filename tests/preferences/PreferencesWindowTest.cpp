// The window model: panes, toolbar, selection, title, geometry, drops.

#include "PreferencesTestSupport.h"

#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/Label.h"
#include "platform/ui/PopUpButton.h"
#include "preferences/PreferencesWindow.h"

namespace lorvane::testing_support {
namespace {

class PreferencesWindowTest : public PreferencesTest { };

TEST_F(PreferencesWindowTest, OpensWithOneToolbarItemPerPaneAndTheClientTitle)
{
    prefs().openPreferencesWindow();
    ASSERT_TRUE(prefs().preferencesAreOpen());
    const std::vector<std::string> expected { "GeneralPane", "ConfigFilePane", "AppearancePane", "BrowserPane",
        "DownUploadsPane", "ExamPane", "ApplicationsPane", "NetworkPane", "SecurityPane" };
    EXPECT_EQ(prefs().windowController().toolbarItemIdentifiers(), expected);
    EXPECT_EQ(prefs().windowController().selectedToolbarItemIdentifier(), "GeneralPane");
    EXPECT_EQ(window().title(), "Local Client Settings  \u2014  General");
    // A rebuild leaves exactly one item per pane.
    prefs().initPreferencesWindow();
    EXPECT_EQ(prefs().windowController().toolbarItemIdentifiers(), expected);
    EXPECT_TRUE(posted_.empty());
}

TEST_F(PreferencesWindowTest, TheSelectedPaneSurvivesARebuildAndAnUnknownOneSelectsTheFirst)
{
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("ExamPane");
    EXPECT_EQ(window().title(), "Local Client Settings  \u2014  Exam");
    prefs().releasePreferencesWindow();
    prefs().initPreferencesWindow();
    EXPECT_EQ(prefs().windowController().selectedToolbarItemIdentifier(), "ExamPane");

    uiDefaults_.setObject(Value(std::string("NoSuchPane")), MBPreferencesController::kSelectionKey);
    prefs().releasePreferencesWindow();
    prefs().initPreferencesWindow();
    EXPECT_EQ(prefs().windowController().selectedToolbarItemIdentifier(), "GeneralPane");
}

TEST_F(PreferencesWindowTest, SwitchingPanesKeepsTheTopEdge)
{
    prefs().openPreferencesWindow();
    const double top = window().frame().maxY();
    for (const char* pane : { "ConfigFilePane", "ExamPane", "GeneralPane" }) {
        SCOPED_TRACE(pane);
        prefs().windowController().changeToModuleWithIdentifier(pane);
        EXPECT_EQ(window().frame().maxY(), top);
        EXPECT_EQ(window().frame().size, prefs().windowController().newWindowSize());
    }
}

// The identifiers of the shown views below `view` that pass the edges of
// the window's content.
void viewsOutside(const View& view, const Rect& content, std::vector<std::string>& outside)
{
    for (const auto& subview : view.subviews()) {
        if (subview->isHidden())
            continue;
        const Rect place = subview->convertToWindow(subview->bounds());
        if (place.origin.x < content.origin.x || place.origin.y < content.origin.y || place.maxX() > content.maxX()
            || place.maxY() > content.maxY())
            outside.push_back(subview->identifier());
        viewsOutside(*subview, content, outside);
    }
}

// The shown controls below `view` whose titles their frames cut: a button,
// check box or pop-up narrower than the window system's fitting size, a
// label whose text, wrapped at its width, is taller than its frame.
void controlsCut(const View& view, const WindowSystem& windows, std::vector<std::string>& cut)
{
    for (const auto& subview : view.subviews()) {
        if (subview->isHidden())
            continue;
        const Size frame = subview->frame().size;
        bool whole = true;
        if (const auto* label = dynamic_cast<const Label*>(subview.get()))
            whole = label->stringValue().empty() || windows.textSize(label->attributedStringValue(), frame.width).height <= frame.height;
        else if (dynamic_cast<const Button*>(subview.get()) || dynamic_cast<const CheckBox*>(subview.get())
            || dynamic_cast<const PopUpButton*>(subview.get()))
            whole = windows.fittingSize(*subview).width <= frame.width;
        if (!whole)
            cut.push_back(subview->identifier());
        controlsCut(*subview, windows, cut);
    }
}

// A laptop's 1280 x 800 screen takes every pane whole, and every control of
// it (of each of the Network pane's tabs) and every toolbar item (the way to
// the other panes) lies inside the window rather than past its edge, with
// its title whole. The window opens on the narrowest pane, so that the wide
// ones grow it towards the screen's right edge.
TEST_F(PreferencesWindowTest, EveryPaneFitsALaptopScreenWithEveryControlInside)
{
    HeadlessDisplays& displays = machine_.displays();
    const DisplayId builtin = displays.screens().front().displayId;
    displays.setMainDisplay(displays.connectDisplay({ { 1280, 800 }, true, 0, "Laptop" }));
    displays.disconnectDisplay(builtin);
    (void)runtime_.runUntilIdle();
    editExamSettings({ { "URLFilterEnable", Value(true) },
        { "URLFilterRules",
            Value(Value::Array { Value(Value::Dictionary { { "active", Value(true) },
                { "expression", Value(std::string("exam.example/*")) }, { "regex", Value(false) },
                { "action", Value(int64_t(1)) } }) }) } });
    // The engine's agent on this machine, as the browser controller makes it.
    MyGlobals::sharedMyGlobals().setDefaultUserAgent(std::string(
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 "
        "Chrome/102.0.5005.177 Safari/537.36 Version/13.1.1 Safari/537.36"));
    prefs().openPreferencesWindow();
    const std::optional<Screen> screen = window().screen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->frame.size, (Size { 1280, 800 }));
    // The Network pane's tabs and the Browser pane's user agents.
    struct Shown {
        std::string pane;
        int tab;
    };
    std::vector<Shown> shown;
    for (const std::string& pane : prefs().windowController().toolbarItemIdentifiers()) {
        const int tabs = pane == "NetworkPane" ? 3 : pane == "BrowserPane" ? 4 : 0;
        for (int tab = 0; tab < tabs; ++tab)
            shown.push_back({ pane, tab });
        if (tabs == 0)
            shown.push_back({ pane, -1 });
    }
    for (const Shown& each : shown) {
        SCOPED_TRACE(each.pane + " " + std::to_string(each.tab));
        prefs().windowController().changeToModuleWithIdentifier("ExamPane");
        prefs().windowController().changeToModuleWithIdentifier(each.pane);
        if (each.tab >= 0 && each.pane == "NetworkPane")
            ASSERT_TRUE(user_.click(window(), "networkTabView/" + std::to_string(each.tab))) << user_.lastRefusal();
        if (each.tab >= 0 && each.pane == "BrowserPane")
            ASSERT_TRUE(prefs().browserPane()->userSelect("browserUserAgentEnvironment", each.tab));
        (void)runtime_.runUntilIdle();
        const Rect frame = window().frame();
        const Rect visible = screen->visibleFrame;
        EXPECT_TRUE(frame.origin.x >= visible.origin.x && frame.origin.y >= visible.origin.y
            && frame.maxX() <= visible.maxX() && frame.maxY() <= visible.maxY())
            << "window from " << frame.origin.x << "," << frame.origin.y << " to " << frame.maxX() << "," << frame.maxY();
        std::vector<std::string> outside;
        viewsOutside(window().contentView(), window().contentView().bounds(), outside);
        EXPECT_EQ(outside, std::vector<std::string> {});
        std::vector<std::string> cut;
        controlsCut(window().contentView(), machine_.windowSystem(), cut);
        EXPECT_EQ(cut, std::vector<std::string> {});
    }
}

// A pop-up button, and a radio group whose items are too wide for one row,
// are pop-ups in the window: choosing an item acts on the pane as a user's
// selection does, and a disabled pop-up takes no choice.
TEST_F(PreferencesWindowTest, PopUpsActOnTheirPane)
{
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("SecurityPane");
    ASSERT_TRUE(user_.tick(window(), "enableLoggingButton", true)) << user_.lastRefusal();
    ASSERT_NE(window().contentView().find<PopUpButton>("chooseLogLevelControl"), nullptr) << HeadlessOperator::describe(window());
    ASSERT_TRUE(user_.choose(window(), "chooseLogLevelControl", 1)) << user_.lastRefusal();
    EXPECT_EQ(store().secureObjectForKey(prefixKey("logLevel")), Value(int64_t(1)));
    EXPECT_FALSE(user_.choose(window(), "chooseLogLevelControl", 99));
    ASSERT_TRUE(user_.tick(window(), "enableLoggingButton", false)) << user_.lastRefusal();
    EXPECT_FALSE(window().contentView().find<PopUpButton>("chooseLogLevelControl")->isEnabled());
    EXPECT_FALSE(user_.choose(window(), "chooseLogLevelControl", 2));
    EXPECT_EQ(store().secureObjectForKey(prefixKey("logLevel")), Value(int64_t(1)));

    prefs().windowController().changeToModuleWithIdentifier("BrowserPane");
    auto* environments = window().contentView().find<PopUpButton>("userAgentEnvironmentTabView");
    ASSERT_NE(environments, nullptr) << HeadlessOperator::describe(window());
    EXPECT_EQ(environments->items().size(), 4u);
    ASSERT_TRUE(user_.choose(window(), "userAgentEnvironmentTabView", 3)) << user_.lastRefusal();
    const PreferencesViewController& pane = *dynamic_cast<PreferencesViewController*>(prefs().windowController().currentModule());
    EXPECT_EQ(pane.control("userAgentEnvironmentTabView")->selectedIndex, 3);
    EXPECT_FALSE(pane.control("browserUserAgentiOS")->hidden);
    EXPECT_TRUE(pane.control("browserUserAgentMac")->hidden);
    EXPECT_EQ(window().contentView().find<PopUpButton>("userAgentEnvironmentTabView")->selectedIndex(), 3);
}

TEST_F(PreferencesWindowTest, TheToolbarButtonsShowTheirPane)
{
    prefs().openPreferencesWindow();
    ASSERT_TRUE(user_.click(window(), "toolbar/ExamPane")) << user_.lastRefusal();
    EXPECT_EQ(prefs().windowController().currentModule()->identifier(), "ExamPane");
    EXPECT_NE(window().contentView().findView("examKeyTextField"), nullptr);
}

TEST_F(PreferencesWindowTest, TitleNamesTheFileAndThePane)
{
    EXPECT_EQ(MBPreferencesController::windowTitle(std::string("/a/b/exam.qvt"), "Exam"), "exam.qvt  \u2014  Exam");
    EXPECT_EQ(MBPreferencesController::windowTitle(std::nullopt, "General"), "Local Client Settings  \u2014  General");
}

TEST_F(PreferencesWindowTest, ResizeRule)
{
    const Size pane { 668, 400 };
    struct Case {
        const char* name;
        Size proposed;
        std::optional<double> scrollable;
        Size expected;
    } kCases[] = {
        { "taller at the pane's width", { 668, 500 }, std::nullopt, { 668, 500 } },
        { "never shorter than the pane's controls", { 668, 200 }, std::nullopt, pane },
        { "anything else snaps back", { 700, 500 }, std::nullopt, pane },
        { "a scrolling pane never grows beyond its content", { 700, 900 }, 600.0, { 668, 600 } },
        { "a scrolling pane may shrink", { 700, 300 }, 600.0, { 668, 300 } },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MBPreferencesController::windowWillResize(pane, c.proposed, pane, c.scrollable), c.expected);
    }
}

TEST_F(PreferencesWindowTest, OnlyOneSettingsFileIsTakenFromADrop)
{
    struct Case {
        std::vector<std::string> paths;
        bool accepted;
    } kCases[] = {
        { { "/x/exam.qvt" }, true },
        { { "/x/exam.qvt", "/x/other.qvt" }, false },
        { { "/x/exam.txt" }, false },
        { { "/x/qvt" }, false },
        { {}, false },
    };
    for (const Case& c : kCases) {
        std::vector<std::string> opened;
        const bool result = PreferencesWindow::performDragOperation(c.paths, [&](const std::string& path) {
            opened.push_back(path);
            return true;
        });
        EXPECT_EQ(result, c.accepted);
        EXPECT_EQ(opened.size(), c.accepted ? 1u : 0u);
    }
}

TEST_F(PreferencesWindowTest, DuplicateNames)
{
    struct Case {
        const char* name;
        const char* duplicate;
    } kCases[] = {
        { "", "untitled" },
        { "exam", "exam copy" },
        { "exam copy", "exam copy 1" },
        { "exam copy 1", "exam copy 2" },
        { "exam copy 9", "exam copy 10" },
        { "exam copycat", "exam copycat copy" },
        { "exam copy x", "exam copy x copy" },
    };
    for (const Case& c : kCases)
        EXPECT_EQ(PreferencesController::duplicateName(c.name), c.duplicate) << c.name;
}

TEST_F(PreferencesWindowTest, TheSettingsMenuRunsTheActions)
{
    prefs().openPreferencesWindow();
    Menu& menu = prefs().windowController().settingsMenu();
    EXPECT_TRUE(menu.indexOfItemWithTitle("Save Settings As..."));
    user_.chooseMenuItem("Open Settings...");
    user_.cancelFileDialog(FileDialogKind::Open);
    ASSERT_TRUE(user_.click(window(), "settingsMenuButton")) << user_.lastRefusal();
    ASSERT_EQ(fileDialogsShown(FileDialogKind::Open).size(), 1u);
    EXPECT_EQ(fileDialogsShown(FileDialogKind::Open)[0].allowedSuffixes, std::vector<std::string> { "qvt" });
}

}
}
