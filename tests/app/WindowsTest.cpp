#include "AppTestSupport.h"

#include "app/AboutWindowController.h"
#include "app/CoveringWindows.h"
#include "app/HUDController.h"
#include "app/ProcessArray.h"
#include "app/QVTScreen.h"
#include "app/QVTWindow.h"
#include "app/SaveRestore.h"
#include "platform/ui/Label.h"
#include "platform/ui/WindowDialogService.h"
#include "settings/QVTSettingsKeys.h"

namespace lorvane::testing_support {
namespace {

using namespace std::chrono_literals;

class WindowsTest : public ControllerTest {
protected:
    void TearDown() override
    {
        QVTScreen::resetForTesting();
        ControllerTest::TearDown();
    }
    void setElevated(bool elevated) { store().setSecureBool(elevated, "org_tarnwick_elevateWindowLevels"); }
};

// About window ---------------------------------------------------------------------------------------

TEST_F(WindowsTest, AboutWindowShowsForItsSecondsAtTheLevelOfTheSetting)
{
    born();
    AboutWindowController& about = controller().aboutWindowController();
    Window& window = about.window();
    EXPECT_EQ(window.contentView().find<Label>(AboutWindowController::kNameField)->stringValue(), "Lorvane");
    EXPECT_EQ(window.contentView().find<Label>(AboutWindowController::kVersionField)->stringValue(),
        "Version " + MyGlobals::sharedMyGlobals().infoValueForKey("CFBundleShortVersionString").value());
    EXPECT_FALSE(window.traits().canBecomeKey);

    about.showAboutWindowForSeconds(2);
    EXPECT_TRUE(about.isDisplayed());
    EXPECT_EQ(window.level(), 7);
    EXPECT_FALSE(window.isKeyWindow());
    runtime_.advanceBy(1900ms);
    EXPECT_TRUE(about.isDisplayed());
    runtime_.advanceBy(100ms);
    EXPECT_FALSE(about.isDisplayed());

    setElevated(true);
    about.showAboutWindowForSeconds(2);
    EXPECT_EQ(window.level(), 29);
}

TEST_F(WindowsTest, AClickOnTheAboutWindowClosesItAndTheTimedCloseFindsItHidden)
{
    born();
    AboutWindowController& about = controller().aboutWindowController();
    about.showAboutWindowForSeconds(2);
    ASSERT_TRUE(user_.pressMouse(about.window(), "")) << user_.lastRefusal();
    EXPECT_FALSE(about.isDisplayed());
    runtime_.advanceBy(2s);
    EXPECT_FALSE(about.isDisplayed());
}

TEST_F(WindowsTest, AClickOnTheAboutWindowEndsOnlyItsOwnModalRun)
{
    born();
    AboutWindowController& about = controller().aboutWindowController();
    // Run modally by the about command: a click ends the run.
    user_.answerModalRun([&](Window& window) {
        EXPECT_EQ(&window, &about.window());
        EXPECT_TRUE(user_.pressMouse(window, "")) << user_.lastRefusal();
    });
    EXPECT_EQ(machine_.windowSystem().runModal(about.window()), AboutWindowController::kModalResponseStop);

    // Shown at launch while a dialog runs modally: a click that reaches it
    // (a desktop may deliver one) closes it and leaves the dialog running.
    about.showAboutWindowForSeconds(2);
    user_.answerModalRun([&](Window& dialog) {
        about.window().contentView().mouseHandlers()->down();
        EXPECT_FALSE(about.isDisplayed());
        EXPECT_EQ(machine_.windowSystem().modalWindow(), &dialog);
        EXPECT_TRUE(user_.type(dialog, WindowDialogService::kPasswordField, "pw"));
        EXPECT_TRUE(user_.click(dialog, WindowDialogService::kPasswordOKButton));
    });
    EXPECT_EQ(controller().showEnterPasswordDialog("Enter quit password:", WindowHandle(), std::nullopt), 1);
    EXPECT_EQ(controller().enterPassword().view(), "pw");
}

// Progress panel ----------------------------------------------------------------------------------------

TEST_F(WindowsTest, ProgressPanelIsMadeOnceAndReused)
{
    born();
    HUDController& hud = controller().hudController();
    EXPECT_EQ(hud.progressIndicatorHUD(), nullptr);
    hud.showHUDProgressIndicator();
    Window* panel = hud.progressIndicatorHUD();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->kind(), HUDPanel::kKind);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isKeyWindow());
    EXPECT_EQ(panel->alphaValue(), 0.75);
    EXPECT_EQ(panel->level(), kModalPanelWindowLevel);
    hud.showHUDProgressIndicator();
    EXPECT_EQ(hud.progressIndicatorHUD(), panel);
    hud.hideHUDProgressIndicator();
    EXPECT_FALSE(panel->isVisible());

    setElevated(true);
    hud.showHUDProgressIndicator();
    EXPECT_EQ(hud.progressIndicatorHUD(), panel);
    EXPECT_EQ(panel->level(), QVTWindow::kRaisedModalPanelLevel);
}

// Covering windows ---------------------------------------------------------------------------------------

TEST_F(WindowsTest, AClickOnABlackCoverChangesNeitherKeyWindowNorOrder)
{
    born();
    std::unique_ptr<Window> cover = machine_.windowSystem().createWindow(CapView::spec(Rect(0, 0, 1440, 900)));
    // The cover shares the main window's level, behind it.
    cover->setLevelExact(mainBrowserWindow_->level());
    cover->orderFront();
    mainBrowserWindow_->makeKeyAndOrderFront();
    const std::vector<Window*> before = machine_.windowSystem().orderedWindows();
    (void)user_.click(*cover);
    EXPECT_EQ(machine_.windowSystem().orderedWindows(), before);
    EXPECT_TRUE(mainBrowserWindow_->isKeyWindow());
}

TEST_F(WindowsTest, RedLockWindowsTakeInputDuringTheLockSession)
{
    born();
    std::unique_ptr<Window> lock = machine_.windowSystem().createWindow(CapWindow::spec(Rect(0, 0, 1440, 900)));
    std::unique_ptr<Window> red = machine_.windowSystem().createWindow(CapWindow::spec(Rect(1440, 0, 1440, 900)));
    lock->makeKeyAndOrderFront();
    red->orderFront();
    const auto session = machine_.windowSystem().beginModalSession(*lock);
    red->makeKeyAndOrderFront();
    EXPECT_TRUE(red->isKeyWindow());
    machine_.windowSystem().endModalSession(session);
}

TEST_F(WindowsTest, CoverSharingFollowsTheCaptureSetting)
{
    born();
    std::unique_ptr<Window> cover = machine_.windowSystem().createWindow(CapView::spec(Rect(0, 0, 10, 10)));
    CapWindowController::awakeFromNib(*cover);
    EXPECT_EQ(cover->sharingType(), WindowSharingType::ReadOnly);
    store().setSecureBool(true, prefixKey("blockWindowCaptureEnforced"));
    CapWindowController::awakeFromNib(*cover);
    EXPECT_EQ(cover->sharingType(), WindowSharingType::None);
}

// Window levels and title bars ------------------------------------------------------------------

TEST_F(WindowsTest, MappedLevels)
{
    born();
    struct Case {
        int requested;
        int raised;
    } const kCases[] = { { 0, 29 }, { 8, 30 }, { 24, 1001 }, { 3, 3 }, { 26, 26 }, { 1000, 1000 }, { -1, -1 } };
    std::unique_ptr<Window> window = machine_.windowSystem().createWindow({ "Test", {}, WindowStyle::Titled, {} });
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.requested);
        setElevated(false);
        window->setLevel(c.requested);
        EXPECT_EQ(window->level(), c.requested);
        setElevated(true);
        window->setLevel(c.requested);
        EXPECT_EQ(window->level(), c.raised);
        QVTWindow::newSetLevel(*window, c.requested);
        EXPECT_EQ(window->level(), c.requested);
    }
}

TEST_F(WindowsTest, TitleBarPlacements)
{
    born();
    std::unique_ptr<Window> window
        = machine_.windowSystem().createWindow({ "Titled", Rect(0, 0, 1000, 600), WindowStyle::Titled, {} });
    EXPECT_EQ(QVTWindow::heightOfTitleBar(*window), Window::kTitleBarHeight);
    EXPECT_EQ(QVTWindow::addViewToTitleBar(*window, Size { 20, 16 }, 10),
        (QVTWindow::TitleBarPlacement { Rect(970, 3, 20, 16), QVTWindow::kTitleBarViewRightAligned }));
    EXPECT_EQ(QVTWindow::addViewToTitleBar(*window, Size { 20, 16 }, 100).autoresizingMask,
        QVTWindow::kTitleBarViewRightAligned);
    EXPECT_EQ(QVTWindow::addViewToTitleBar(*window, Size { 20, 16 }, 600).autoresizingMask,
        QVTWindow::kTitleBarViewLeftAligned);
    // Right of a title whose minimum frame width is 186: 500 + (186 - 86) / 2 + 4.
    EXPECT_EQ(QVTWindow::addViewToTitleBarRightOfTitle(*window, Size { 16, 16 }, 186, 4, -1).frame,
        Rect(554, 2, 16, 16));
    const double plain = QVTWindow::minFrameWidthWithTitle(machine_.windowSystem(), "Exam", false);
    EXPECT_EQ(QVTWindow::minFrameWidthWithTitle(machine_.windowSystem(), "Exam", true), plain + 20);
    std::unique_ptr<Window> borderless
        = machine_.windowSystem().createWindow({ "Plain", Rect(0, 0, 100, 100), WindowStyle::Borderless, {} });
    EXPECT_EQ(QVTWindow::heightOfTitleBar(*borderless), 0);
}

// Screens, pasteboard, process records --------------------------------------------------------------

TEST_F(WindowsTest, ScreenMarksNamesAndUsableFrame)
{
    born();
    HeadlessDisplays& displays = machine_.displays();
    const DisplayId named = displays.connectDisplay({ { 1920, 1080 }, false, 0x10ac, std::string("DELL U2415") });
    const DisplayId unnamed = displays.connectDisplay({ { 1280, 1024 }, false, 0, std::nullopt });
    EXPECT_EQ(QVTScreen::displayNameForID(displays, named), "DELL U2415");
    EXPECT_EQ(QVTScreen::displayNameForID(displays, unnamed), std::nullopt);
    EXPECT_EQ(QVTScreen::displayNameForID(displays, 9999), std::nullopt);

    EXPECT_FALSE(QVTScreen::inactive(named));
    QVTScreen::setInactive(named, true);
    EXPECT_TRUE(QVTScreen::inactive(named));
    EXPECT_FALSE(QVTScreen::inactive(unnamed));

    const Screen screen = displays.screens().front();
    machine_.application().setMenuBarVisible(true);
    Rect expected = screen.frame;
    expected.size.height -= displays.menuBarHeight() + 1;
    EXPECT_EQ(QVTScreen::usableFrame(screen, displays, machine_.application()), expected);
    machine_.application().setMenuBarVisible(false);
    EXPECT_EQ(QVTScreen::usableFrame(screen, displays, machine_.application()), screen.frame);
}

TEST_F(WindowsTest, AnArchivedPasteboardRestoresTwice)
{
    HeadlessPasteboard& pasteboard = machine_.pasteboard();
    const std::vector<PasteboardItem> original {
        { { { "text/plain;charset=utf-8", toData("hello") }, { "text/html", toData("<b>hello</b>") } } },
        { { { "image/png", Data { 0x89, 0x50 } } } },
    };
    ASSERT_TRUE(pasteboard.writeItems(original));
    const std::vector<PasteboardItem> archive = SaveRestore::archiveObjects(pasteboard);
    pasteboard.clearContents();
    ASSERT_TRUE(pasteboard.writeString("other"));
    ASSERT_TRUE(SaveRestore::restoreArchive(pasteboard, archive));
    EXPECT_EQ(pasteboard.items(), original);
    ASSERT_TRUE(SaveRestore::restoreArchive(pasteboard, archive));
    EXPECT_EQ(pasteboard.items(), original);
}

TEST_F(WindowsTest, ContainsProcessObjectIgnoresCaseAndDiacritics)
{
    auto record = [](std::string name, int64_t pid) {
        return Value(Value::Dictionary { { "name", Value(std::move(name)) }, { "PID", Value(pid) } });
    };
    const Value::Array processes { record("Écran", 1), record("ecran", 2), record("screen", 3), Value("not a record"),
        Value(Value::Dictionary { { "name", Value(4) } }) };
    EXPECT_EQ(ProcessArray::containsProcessObject(processes, "ECRAN"),
        (Value::Array { record("Écran", 1), record("ecran", 2) }));
    EXPECT_EQ(ProcessArray::containsProcessObject(processes, "scree"), std::nullopt);
    EXPECT_EQ(ProcessArray::containsProcessObject({}, "x"), std::nullopt);
}

}
}
