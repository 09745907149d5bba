// Kiosk mode, the dock bar and its items, and the preferences hand-off, on
// the headless machine and the virtual runtime.

#include "QuitTestSupport.h"

#include "app/QVTDockController.h"
#include "app/QVTDockItem.h"
#include "app/QVTDockItemButton.h"
#include "app/QVTDockItemMenu.h"
#include "global/MyGlobals.h"
#include "platform/core/DateFormat.h"
#include "platform/system/PowerSources.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Menu.h"

#include <gtest/gtest.h>

namespace lorvane::testing_support {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kElevate = "org_tarnwick_elevateWindowLevels";

class KioskTest : public QuitTest {
protected:
    std::vector<Window*> dockWindows() { return user_.windowsOfKind("QVTDockWindow"); }
};

// The presentation options of the four kiosk states, as the platform got them.
TEST_F(KioskTest, PresentationOptionsOfTheKioskStates)
{
    born();
    struct Case {
        bool allowApps;
        bool showMenuBar;
        uint64_t options;
    } cases[] = { { false, false, 0x1FA }, { false, true, 0x1F2 }, { true, false, 0xDA }, { true, true, 0xD2 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.allowApps) + std::to_string(c.showMenuBar));
        set("showMenuBar", Value(c.showMenuBar));
        controller().startKioskModeThirdPartyAppsAllowed(c.allowApps, false);
        EXPECT_EQ(machine_.application().presentationOptions(), c.options);
        EXPECT_EQ(MyGlobals::sharedMyGlobals().presentationOptions(), c.options);
        EXPECT_EQ(store().secureBoolForKey(kElevate), !c.allowApps);
    }
    // Overriding shows the menu bar whatever the setting.
    set("showMenuBar", Value(false));
    controller().startKioskModeThirdPartyAppsAllowed(false, true);
    EXPECT_EQ(machine_.application().presentationOptions(), 0x1F2u);
}

// The own-change mark is set only when the options change, so that the next
// change by someone else is not taken for the program's.
TEST_F(KioskTest, OwnChangeMarkOnlyWhenTheOptionsChange)
{
    born();
    MyGlobals& globals = MyGlobals::sharedMyGlobals();
    controller().startKioskModeThirdPartyAppsAllowed(false, false);
    EXPECT_TRUE(globals.startKioskChangedPresentationOptions());
    globals.setStartKioskChangedPresentationOptions(false);
    controller().startKioskModeThirdPartyAppsAllowed(false, false);
    EXPECT_FALSE(globals.startKioskChangedPresentationOptions()) << "nothing changed";
    controller().startKioskModeThirdPartyAppsAllowed(true, false);
    EXPECT_TRUE(globals.startKioskChangedPresentationOptions());
}

// The keyboard is held, the windows are kept on the screen and the input
// other programs send is refused for as long as process switching is off:
// from the exam's start, not while the preferences window or the settings
// allow other programs, and again when they no longer do.
TEST_F(KioskTest, KeyboardHeldWhileProcessSwitchingIsOff)
{
    HeadlessInput& input = machine_.input();
    startExam();
    EXPECT_TRUE(input.keyboardGrabbed()) << "the exam's start";
    EXPECT_TRUE(logged("Keyboard grabbed"));

    struct Step {
        const char* name;
        std::function<void()> act;
        bool held;
    } const steps[] = {
        { "preferences window open", [&] { controller().switchKioskModeAppsAllowed(true, true); }, false },
        { "preferences window closed", [&] { center_.post("preferencesClosed"); }, true },
        { "reinforced", [&] { center_.post("requestReinforceKioskMode"); }, true },
        { "settings allow other programs",
            [&] {
                set("allowSwitchToApplications", Value(true));
                controller().setElevateWindowLevels();
                controller().startKioskMode();
            },
            false },
        { "settings forbid them again",
            [&] {
                set("allowSwitchToApplications", Value(false));
                center_.post("requestReinforceKioskMode");
            },
            true },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(input.keyboardGrabbed(), step.held);
        EXPECT_EQ(controller().holdsKeyboard(), step.held);
        EXPECT_EQ(machine_.windowSystem().keepsWindowsShown(), step.held);
        EXPECT_EQ(input.refusesSentInput(), step.held);
    }
}

// Another program taking a window of the exam off the screen, lowering it or
// moving it away locks the exam, with what happened in the lock log; the
// lock's own window taken away while locked keeps the lock and adds the line.
TEST_F(KioskTest, AnotherProgramChangingAnExamWindowLocksTheExam)
{
    startExam([&] { set("hashedQuitPassword", Value(hashOf("Ausgang 7"))); });
    ASSERT_TRUE(machine_.windowSystem().keepsWindowsShown());
    ASSERT_FALSE(controller().lockdownWindows().has_value());
    std::vector<Window*> docks = dockWindows();
    ASSERT_FALSE(docks.empty());
    machine_.windowSystem().otherProgramTampers(*docks.front(), WindowTampering::Kind::MovedOffScreen);
    runtime_.runUntilIdle();
    EXPECT_TRUE(docks.front()->isVisible()) << "kept on the screen";
    ASSERT_TRUE(controller().lockdownWindows().has_value());
    EXPECT_EQ(controller().qvtLockedViewController().lockedViewController().currentAlertTitle(),
        "Exam Window Changed Locked QVT!");
    EXPECT_TRUE(logged("Another program moved the window \"QVTDockWindow\" off the screen (the program that did it "
                       "cannot be told), locking QVT"));

    Window& lock = *controller().lockdownWindows()->front();
    machine_.windowSystem().otherProgramTampers(lock, WindowTampering::Kind::Unmapped);
    runtime_.runUntilIdle();
    EXPECT_TRUE(lock.isVisible());
    ASSERT_TRUE(controller().lockdownWindows().has_value());
    EXPECT_EQ(&*controller().lockdownWindows()->front(), &lock) << "the lock is not opened twice";
    const std::string lockLog = controller().qvtLockedViewController().resignActiveLogString().string();
    // The lock log names each window as a person does; the program's log keeps
    // its class.
    for (const char* told : { "Another program moved the dock off the screen",
             "Another program took the lock screen's window off the screen" })
        EXPECT_NE(lockLog.find(told), std::string::npos) << lockLog;
    EXPECT_EQ(lockLog.find("QVTDockWindow"), std::string::npos) << lockLog;
    EXPECT_EQ(lockLog.find(lock.kind()), std::string::npos) << lockLog;
    EXPECT_TRUE(logged("Another program took the window \"" + lock.kind() + "\" off the screen"));
}

// Before the exam runs (the window watcher not started), a window kept on the
// screen is only logged; once the windows are no longer kept, nothing is told.
TEST_F(KioskTest, AWindowChangedOutsideAnExamDoesNotLock)
{
    born();
    controller().startKioskModeThirdPartyAppsAllowed(false, false);
    ASSERT_TRUE(machine_.windowSystem().keepsWindowsShown());
    auto window = machine_.windowSystem().createWindow(WindowSpec { .kind = "probe" });
    window->orderFront();
    machine_.windowSystem().otherProgramTampers(*window, WindowTampering::Kind::Lowered);
    runtime_.runUntilIdle();
    EXPECT_FALSE(controller().lockdownWindows().has_value());
    EXPECT_TRUE(logged("Another program put the window \"probe\" below a window of its own; it is shown again"));
}

// A keyboard another program holds during an exam locks it, once however
// long it lasts; the program takes the keyboard as soon as it is free, and
// the lock stays until the quit password.
class KeyboardLockTest : public KioskTest, public ::testing::WithParamInterface<bool> { };

TEST_P(KeyboardLockTest, KeyboardAnotherProgramHoldsLocksTheExam)
{
    const bool heldFromTheStart = GetParam();
    HeadlessInput& input = machine_.input();
    input.setKeyboardGrabRefused(heldFromTheStart);
    startExam([&] { set("hashedQuitPassword", Value(hashOf("Ausgang 7"))); });
    ASSERT_EQ(controller().holdsKeyboard(), !heldFromTheStart);
    // Taken by another program during the exam, or still held by it.
    input.setKeyboardGrabRefused(true);
    runtime_.advanceBy(2s);
    EXPECT_FALSE(controller().holdsKeyboard());
    ASSERT_TRUE(controller().lockdownWindows().has_value());
    EXPECT_EQ(controller().qvtLockedViewController().lockedViewController().currentAlertTitle(),
        "Keyboard Taken Locked QVT!");
    size_t locks = 0;
    for (const std::string& line : logger_->texts())
        locks += line == "Another program holds the keyboard, locking QVT";
    EXPECT_EQ(locks, 1u) << "told on every look, locked once";

    input.setKeyboardGrabRefused(false);
    runtime_.advanceBy(300ms);
    EXPECT_TRUE(input.keyboardGrabbed());
    EXPECT_TRUE(controller().lockdownWindows().has_value()) << "the lock waits for the password";
    controller().qvtLockedViewController().setLockedAlertPassword("Ausgang 7");
    controller().qvtLockedViewController().passwordEntered();
    runtime_.runUntilIdle();
    EXPECT_FALSE(controller().lockdownWindows().has_value());
}

INSTANTIATE_TEST_SUITE_P(HeldFromTheStartOrTakenLater, KeyboardLockTest, ::testing::Bool());

// The covering windows' level and collection behaviour for every kiosk state.
TEST_F(KioskTest, CoveringWindowLevels)
{
    born();
    store().setSecureBool(true, kElevate);
    controller().coverScreens();
    ASSERT_FALSE(controller().capWindows().empty());
    struct Case {
        bool allowApps;
        bool allowSwitch;
        bool assessment;
        int level;
        uint64_t behavior;
    } cases[] = {
        { true, true, false, 0, 0x1110 },
        { true, false, false, 0, 0 },
        { false, true, true, 0, 0x1110 },
        { false, true, false, 26, 0 },
        { false, false, true, 0, 0 },
        { false, false, false, 26, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.allowApps) + std::to_string(c.allowSwitch) + std::to_string(c.assessment));
        set("allowSwitchToApplications", Value(c.allowSwitch));
        controller().setIsAACEnabled(c.assessment);
        controller().changeWindowLevels(c.allowApps);
        for (const auto& window : controller().capWindows()) {
            EXPECT_EQ(window->level(), c.level);
            EXPECT_EQ(window->collectionBehavior(), c.behavior);
        }
    }
}

// An alert that is open keeps a level where it stays visible: with other
// programs allowed it goes down to the modal-panel level, but never below a
// window of the program.
TEST_F(KioskTest, ModalAlertsStayAboveTheRaisedWindows)
{
    // The raised levels the process entry installs: an alert opens above
    // the covering windows without any re-levelling.
    startExam();
    ASSERT_TRUE(store().secureBoolForKey(kElevate));
    ASSERT_FALSE(controller().capWindows().empty());
    int level = -1;
    int levelWithOtherProgramsAllowed = -1;
    int programsTopLevel = -1;
    user_.answerModalRun([&](Window& window) {
        level = window.level();
        EXPECT_EQ(machine_.windowSystem().orderedWindows().front(), &window);
        controller().changeWindowLevels(true);
        levelWithOtherProgramsAllowed = window.level();
        for (const Window* shown : machine_.windowSystem().orderedWindows()) {
            if (shown != &window)
                programsTopLevel = std::max(programsTopLevel, shown->level());
        }
        machine_.windowSystem().stopModal(kAlertFirstButtonReturn);
    });
    Alert alert = controller().newAlert();
    alert.messageText = "Something";
    alert.addButtonWithTitle("OK");
    controller().runModalAlert(alert, WindowHandle(), [](ModalResponse) { });
    EXPECT_EQ(level, 30);
    EXPECT_GT(level, controller().capWindows().front()->level());
    EXPECT_EQ(levelWithOtherProgramsAllowed, std::max(kModalPanelWindowLevel, programsTopLevel));
}

// Reinforcing ends in the kiosk state the settings ask for, with the screens
// covered again; not while the preferences window is open.
TEST_F(KioskTest, ReinforcementRestoresTheLockdown)
{
    startExam();
    controller().startKioskModeThirdPartyAppsAllowed(true, true);
    preferences().setPreferencesAreOpen(true);
    center_.post("requestReinforceKioskMode");
    EXPECT_EQ(machine_.application().presentationOptions(), 0xD2u) << "skipped while the preferences are open";
    preferences().setPreferencesAreOpen(false);
    set("showMenuBar", Value(false));
    center_.post("requestReinforceKioskMode");
    EXPECT_EQ(machine_.application().presentationOptions(), 0x1FAu);
    EXPECT_TRUE(store().secureBoolForKey(kElevate));
    EXPECT_FALSE(controller().capWindows().empty());
    for (const auto& window : controller().capWindows())
        EXPECT_EQ(window->level(), 26);
}

struct DockCase {
    const char* name;
    std::vector<std::pair<std::string, Value>> settings;
    bool battery; // the machine has a battery
    std::vector<std::string> rightToolTips; // the right row, from the right edge
    // The x of each right-row view on a 1280 and a 3840 point wide screen.
    std::vector<double> x1280;
    std::vector<double> x3840;
    bool leftItem;
};

// Buttons shown, their order and places for settings of the bar, on a 1280
// and a 3840 point wide screen (bar height 40: icons of 32 points; the clock
// 60 points wide; the battery 40).
TEST_F(KioskTest, DockLayoutForTheSettings)
{
    const DockCase cases[] = {
        { "defaults", {}, false, { "Quit QVT", "Reload Current Page", "" }, { 1240, 1200, 1132 }, { 3800, 3760, 3692 },
            true },
        { "battery with the menu bar hidden", { { "showMenuBar", Value(false) } }, true,
            { "Quit QVT", "Battery Status", "Reload Current Page", "" }, { 1240, 1192, 1152, 1084 },
            { 3800, 3752, 3712, 3644 }, true },
        { "back to start, no clock",
            { { "restartExamUseStartURL", Value(true) }, { "restartExamText", Value(std::string("Restart")) },
                { "showTime", Value(false) } },
            false, { "Quit QVT", "Restart", "Reload Current Page" }, { 1240, 1200, 1160 }, { 3800, 3760, 3720 }, true },
        { "no quit allowed, no browser", { { "allowQuit", Value(false) }, { "enableQvtBrowser", Value(false) } }, false,
            { "" }, { 1212 }, { 3772 }, false },
        { "battery but the menu bar shows", {}, true, { "Quit QVT", "Reload Current Page", "" }, { 1240, 1200, 1132 },
            { 3800, 3760, 3692 }, true },
    };
    HeadlessPowerSources& power = system_->powerSources();
    const DisplayId wide = machine_.displays().connectDisplay({ .size = { 3840, 2160 } });
    born();
    for (const DockCase& c : cases) {
        SCOPED_TRACE(c.name);
        power.setSources(c.battery ? std::vector<PowerSource> { { .name = "BAT0",
                                         .kind = PowerSource::Kind::InternalBattery,
                                         .present = true,
                                         .currentCapacity = 40,
                                         .maxCapacity = 80 } }
                                   : std::vector<PowerSource> {});
        // The defaults, then the case's settings.
        for (const auto& [name, value] : std::vector<std::pair<std::string, Value>> { { "allowQuit", Value(true) },
                 { "showMenuBar", Value(true) }, { "restartExamUseStartURL", Value(false) },
                 { "restartExamText", Value(std::string()) }, { "showTime", Value(true) },
                 { "enableQvtBrowser", Value(true) } })
            set(name, value);
        for (const auto& [name, value] : c.settings)
            set(name, value);
        for (const auto& [width, expected] : { std::pair { 1280.0, c.x1280 }, std::pair { 3840.0, c.x3840 } }) {
            controller().openQVTDock();
            ASSERT_TRUE(controller().dockController());
            QVTDockController& dock = *controller().dockController();
            std::vector<Screen> screens = machine_.displays().screens();
            Screen screen = screens.front();
            for (const Screen& candidate : screens) {
                if (candidate.displayId == wide && width == 3840)
                    screen = candidate;
            }
            screen.frame.size.width = width;
            dock.moveDockToScreen(screen);
            EXPECT_EQ(dock.dockWindow().frame(), Rect(screen.frame.origin.x, screen.frame.origin.y, width, 40));
            std::vector<std::string> tips;
            std::vector<double> xs;
            const View& content = dock.dockWindow().contentView();
            std::vector<const View*> row;
            for (const auto& view : content.subviews()) {
                if (view->frame().origin.x > width / 2)
                    row.push_back(view.get());
            }
            std::sort(row.begin(), row.end(),
                [](const View* a, const View* b) { return a->frame().origin.x > b->frame().origin.x; });
            for (const View* view : row) {
                tips.push_back(view->toolTip());
                xs.push_back(view->frame().origin.x);
                EXPECT_DOUBLE_EQ(view->frame().origin.y + view->frame().size.height / 2, 20) << "centred";
            }
            EXPECT_EQ(tips, c.rightToolTips);
            EXPECT_EQ(xs, expected);
            View* left = dock.dockWindow().contentView().findView("AppIcon");
            EXPECT_EQ(left != nullptr, c.leftItem);
            if (left)
                EXPECT_EQ(left->frame(), Rect(8, 4, 32, 32));
        }
    }
}

TEST_F(KioskTest, DockHeightAndIconSize)
{
    struct Case {
        double setting;
        double height;
        double icon;
    } cases[] = { { 30, 40, 32 }, { 40, 40, 32 }, { 60, 60, 48 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        QVTDockController dock(runtime_, machine_.windowSystem(), machine_.input(), c.setting, false);
        EXPECT_EQ(dock.height(), c.height);
        EXPECT_EQ(dock.iconSize(), c.icon);
        EXPECT_EQ(dock.dockWindow().level(), 30);
        EXPECT_EQ(QVTDockController::calculatedFrame(std::nullopt, dock.height()), Rect(0, 0, 0, c.height));
    }
    QVTDockController blocked(runtime_, machine_.windowSystem(), machine_.input(), 40, true);
    EXPECT_EQ(blocked.dockWindow().sharingType(), WindowSharingType::None);

    // Laying a row out again replaces its views; an item with neither icon
    // nor view takes no place.
    std::vector<std::unique_ptr<QVTDockItem>> items;
    items.push_back(std::make_unique<QVTDockItem>("", std::nullopt, std::nullopt, "nothing", nullptr, nullptr));
    items.push_back(
        std::make_unique<QVTDockItem>("", Image { "QVTReloadIcon", { 64, 64 } }, std::nullopt, "reload", nullptr, nullptr));
    (void)blocked.setCenterItems(std::move(items));
    std::vector<std::unique_ptr<QVTDockItem>> again;
    again.push_back(
        std::make_unique<QVTDockItem>("", Image { "QVTReloadIcon", { 64, 64 } }, std::nullopt, "reload", nullptr, nullptr));
    std::vector<QVTDockItemButton*> buttons = blocked.setCenterItems(std::move(again));
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(blocked.dockWindow().contentView().subviews().size(), 1u);
    EXPECT_EQ(buttons[0]->frame().origin.x, 8) << "no left row: the centre row starts at the edge";
}

// The battery's level from the machine's sources, its tool tip and fill.
TEST_F(KioskTest, BatteryTexts)
{
    struct LevelCase {
        const char* name;
        std::vector<PowerSource> sources;
        double level;
    } levels[] = {
        { "no sources", {}, -1 },
        { "half full",
            { { .name = "BAT0", .kind = PowerSource::Kind::InternalBattery, .present = true, .currentCapacity = 25,
                .maxCapacity = 50 } },
            50 },
        { "capacity 0", { { .name = "BAT0", .kind = PowerSource::Kind::InternalBattery, .present = true,
                              .currentCapacity = 10, .maxCapacity = 0 } },
            -1 },
        { "more than full", { { .name = "BAT0", .kind = PowerSource::Kind::InternalBattery, .present = true,
                                  .currentCapacity = 120, .maxCapacity = 100 } },
            100 },
        { "no charge told, then a peripheral's",
            { { .name = "BAT0", .kind = PowerSource::Kind::InternalBattery, .present = true },
                { .name = "mouse", .kind = PowerSource::Kind::DeviceBattery, .present = true, .currentCapacity = 5,
                    .maxCapacity = 10 } },
            -1 },
    };
    for (const LevelCase& c : levels) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QVTDockItemBattery::batteryLevelOfSources(c.sources), c.level);
    }

    struct TextCase {
        double level;
        double remaining;
        const char* text;
    } texts[] = {
        { 57, kPowerTimeRemainingUnlimited, "Battery Level 57% (Connected to Power Source)" },
        { 57.4, kPowerTimeRemainingUnknown, "Battery Level 57%" },
        { 80, 2 * 3600 + 5 * 60, "Battery Level 80% (2:05 Remaining)" },
        { 3, 59, "Battery Level 3% (0:00 Remaining)" },
    };
    for (const TextCase& c : texts)
        EXPECT_EQ(QVTDockItemBattery::toolTipText(c.level, c.remaining), c.text);

    EXPECT_EQ(QVTDockItemBattery::fillColor(kBatteryWarningNone, 9), Color::orangeColor());
    EXPECT_EQ(QVTDockItemBattery::fillColor(kBatteryWarningNone, 10), Color::greenColor());
    EXPECT_EQ(QVTDockItemBattery::fillColor(kBatteryWarningEarly, 50), Color::orangeColor());
    EXPECT_EQ(QVTDockItemBattery::fillColor(kBatteryWarningFinal, 50), Color::redColor());

    // On the bar: the fill covers (level + 10) / 110 of the inner width.
    system_->powerSources().setSources({ { .name = "BAT0", .kind = PowerSource::Kind::InternalBattery, .present = true,
                                             .currentCapacity = 0, .maxCapacity = 50 },
        { .name = "AC", .kind = PowerSource::Kind::ExternalPower, .present = true, .online = true } });
    QVTDockItemBattery battery(runtime_, system_->powerSources());
    std::unique_ptr<View> view = battery.makeView();
    battery.startDisplayingBattery(40);
    EXPECT_NEAR(battery.fillFrame().size.width, 34 * 10 / 110.0, 1e-9) << "a sliver at 0 percent";
    auto* image = view->find<ImageView>("batteryIconButton");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->image()->name, "QVTBatteryIcon_charging");
    EXPECT_EQ(image->toolTip(), "Battery Level 0% (Connected to Power Source)");
}

// The clock shows the time and turns at every full minute.
TEST_F(KioskTest, ClockTurnsAtTheFullMinute)
{
    runtime_.setWallNow(Date { 1735689600.0 + 12 * 3600 + 34 * 60 + 56 });
    QVTDockItemTime clock(runtime_, std::string());
    std::unique_ptr<View> view = clock.makeView();
    auto* field = static_cast<Label*>(view.get());
    clock.startDisplayingTime(40);
    const auto shown = [&](double seconds) {
        return dateformat::format(Date { seconds }, "HH:mm", dateformat::TimeZone::Local);
    };
    EXPECT_EQ(field->stringValue(), shown(1735689600.0 + 12 * 3600 + 34 * 60));
    EXPECT_EQ(field->attributedStringValue().runs().front().font.pointSize, 15);
    EXPECT_EQ(field->frame().size.width, 60);
    runtime_.advanceBy(3s);
    EXPECT_EQ(field->stringValue(), shown(1735689600.0 + 12 * 3600 + 34 * 60));
    runtime_.advanceBy(1s);
    EXPECT_EQ(field->stringValue(), shown(1735689600.0 + 12 * 3600 + 35 * 60));
    EXPECT_EQ(QVTDockItemTime::delayToNextFullMinute(Date { 120 }), std::chrono::seconds(60)) << "an exact minute";
}

// A press released within half a second clicks; held that long it opens the
// menu instead and the release does not click; the title shows while the
// pointer is over the button.
TEST_F(KioskTest, DockButtonPressesAndHover)
{
    QVTDockController dock(runtime_, machine_.windowSystem(), machine_.input(), 40, false);
    int clicks = 0;
    auto menu = std::make_shared<QVTDockItemMenu>("windows", machine_.windowSystem());
    menu->addItem(Menu::Item { "Exam", {} });
    std::vector<std::unique_ptr<QVTDockItem>> items;
    items.push_back(std::make_unique<QVTDockItem>(
        "Lorvane", Image { "AppIcon", { 512, 512 } }, std::nullopt, std::string(), menu, [&] { ++clicks; }));
    std::vector<QVTDockItemButton*> buttons = dock.setLeftItems(std::move(items));
    ASSERT_EQ(buttons.size(), 1u);
    dock.showDockOnScreen(machine_.displays().screens().front());
    Window& bar = dock.dockWindow();

    ASSERT_TRUE(user_.pressMouse(bar, "AppIcon"));
    EXPECT_EQ(buttons[0]->alphaValue(), 0.5);
    runtime_.advanceBy(400ms);
    ASSERT_TRUE(user_.releaseMouse(bar, "AppIcon"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(buttons[0]->alphaValue(), 1.0);

    user_.dismissMenu();
    ASSERT_TRUE(user_.pressMouse(bar, "AppIcon"));
    runtime_.advanceBy(500ms);
    ASSERT_TRUE(user_.releaseMouse(bar, "AppIcon"));
    EXPECT_EQ(clicks, 1) << "a long press does not click";
    ASSERT_EQ(user_.menusShown().size(), 1u);

    ASSERT_TRUE(user_.movePointerInto(bar, "AppIcon"));
    ASSERT_TRUE(buttons[0]->labelPopover());
    auto* label = buttons[0]->labelPopover()->contentView().find<Label>("label");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->stringValue(), "Lorvane");
    ASSERT_TRUE(user_.movePointerOutOf(bar, "AppIcon"));
    EXPECT_FALSE(buttons[0]->labelPopover());
}

// A pointer that rests where a button comes shows the button's label
// without moving; the label goes when the bar moves away from it.
TEST_F(KioskTest, ALabelShowsForAPointerAlreadyOverTheButton)
{
    QVTDockController dock(runtime_, machine_.windowSystem(), machine_.input(), 40, false);
    std::vector<std::unique_ptr<QVTDockItem>> items;
    items.push_back(std::make_unique<QVTDockItem>(
        "Lorvane", Image { "AppIcon", { 512, 512 } }, std::nullopt, std::string(), nullptr, nullptr));
    std::vector<QVTDockItemButton*> buttons = dock.setLeftItems(std::move(items));
    const Screen screen = machine_.displays().screens().front();
    // The button will stand at (8, 4) to (40, 36) of the screen's bottom edge.
    machine_.input().movePointer(Point { screen.frame.origin.x + 20, screen.frame.origin.y + 20 });
    dock.showDockOnScreen(screen);
    ASSERT_TRUE(buttons[0]->labelPopover());
    const Rect label = buttons[0]->labelPopover()->frame();
    EXPECT_EQ(label.origin.y, screen.frame.origin.y + 36) << "on the button's top edge";
    EXPECT_EQ(label.origin.x, screen.frame.origin.x) << "centred over the button as far as the screen lets it";
    EXPECT_GE(buttons[0]->labelPopover()->level(), dock.dockWindow().level()) << "never behind the bar";

    Screen elsewhere = screen;
    elsewhere.frame.origin.x += 200;
    dock.moveDockToScreen(elsewhere);
    EXPECT_FALSE(buttons[0]->labelPopover());
}

// The menu of a dock button pops up from a popover that stands on the
// button's top edge, about the menu's size (3 points less for two items,
// one point less per item else); when it closes the button shows unpressed.
TEST_F(KioskTest, TheDockMenuPopsUpFromAPopoverAboveTheButton)
{
    HeadlessWindowSystem& windows = machine_.windowSystem();
    auto menu = std::make_shared<QVTDockItemMenu>("windows", windows);
    EXPECT_EQ(menu->numberOfItems(), 1u) << "the pull-down's title item";
    menu->insertItem(Menu::Item { "Exam", {} }, 1);
    EXPECT_EQ(menu->popoverSize().height, windows.menuSize(*menu).height - 3);
    for (const char* title : { "Help", "Notes" })
        menu->insertItem(Menu::Item { title, {} }, 1);
    menu->insertItem(Menu::Item::separatorItem(), 3);
    EXPECT_EQ(menu->numberOfItems(), 5u);
    EXPECT_EQ(menu->popoverSize().height, windows.menuSize(*menu).height - 5);
    EXPECT_EQ(menu->popoverSize().width, windows.menuSize(*menu).width);
    menu->removeItemAtIndex(3);
    EXPECT_EQ(menu->popoverSize().height, windows.menuSize(*menu).height - 4);

    QVTDockController dock(runtime_, windows, machine_.input(), 40, false);
    std::vector<std::unique_ptr<QVTDockItem>> items;
    items.push_back(std::make_unique<QVTDockItem>(
        "Lorvane", Image { "AppIcon", { 512, 512 } }, std::nullopt, std::string(), menu, nullptr));
    std::vector<QVTDockItemButton*> buttons = dock.setLeftItems(std::move(items));
    const Screen screen = machine_.displays().screens().front();
    dock.showDockOnScreen(screen);
    std::optional<Rect> popover;
    std::optional<double> buttonAlpha;
    windows.setMenuHandler([&](Menu& shown) {
        EXPECT_EQ(&shown, menu.get());
        if (Window* window = menu->dockMenuPopover()) {
            popover = window->frame();
            EXPECT_TRUE(window->isVisible());
            EXPECT_GE(window->level(), dock.dockWindow().level());
        }
        buttonAlpha = buttons[0]->alphaValue();
        windows.dismissMenu();
    });
    ASSERT_TRUE(user_.pressRightMouse(dock.dockWindow(), "AppIcon"));
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->size, menu->popoverSize());
    EXPECT_EQ(popover->origin.y, screen.frame.origin.y + 36) << "on the button's top edge";
    EXPECT_EQ(popover->origin.x, screen.frame.origin.x) << "on the screen whole";
    EXPECT_LE(popover->origin.x, screen.frame.origin.x + 24);
    EXPECT_GE(popover->maxX(), screen.frame.origin.x + 24) << "over the button";
    EXPECT_EQ(buttonAlpha, 0.5) << "pressed while the menu shows";
    EXPECT_EQ(buttons[0]->alphaValue(), 1.0) << "unpressed when it closed";
    EXPECT_FALSE(buttons[0]->isHighlighted());
    EXPECT_FALSE(menu->dockMenuPopover());
    EXPECT_EQ(menu->dockItemButton(), buttons[0]);
}

// Every image the dock names comes from the resources; one that is missing
// there is an error in the log, and the button stands in under its name.
TEST_F(KioskTest, TheDockTakesItsImagesFromTheResourcesAndLogsAMissingOne)
{
    born();
    set("restartExamUseStartURL", Value(true));
    controller().openQVTDock();
    EXPECT_TRUE(logged("The image QVTShutDownIcon is missing from the program's resources"));
    EXPECT_TRUE(controller().dockController()->dockWindow().contentView().findView("QVTReloadIcon"))
        << "the button is there all the same";

    const char* const names[] = { "QVTShutDownIcon", "QVTShutDownIconHighlighted", "QVTReloadIcon",
        "QVTReloadIconHighlighted", "QVTSkipBackIcon", "QVTSkipBackIconHighlighted" };
    for (const char* name : names)
        machine_.resources().addImage(Image { name, { 64, 64 } });
    DDLog::flushLog();
    const size_t before = logger_->texts().size();
    controller().openQVTDock();
    DDLog::flushLog();
    for (size_t i = before; i < logger_->texts().size(); ++i)
        EXPECT_EQ(logger_->texts()[i].find("missing from the program's resources"), std::string::npos);
    View* quit = controller().dockController()->dockWindow().contentView().findView("QVTShutDownIcon");
    ASSERT_TRUE(quit);
    EXPECT_EQ(static_cast<Button*>(quit)->image(), (Image { "QVTShutDownIcon", { 32, 32 } }));
}

// The battery shows the charging picture as soon as the system tells that
// the adapter was plugged in, and the plain one when it is pulled out.
TEST_F(KioskTest, TheBatteryFollowsThePowerSourceWhenTheSystemTellsAChange)
{
    HeadlessPowerSources& power = system_->powerSources();
    const PowerSource battery { .name = "BAT0", .kind = PowerSource::Kind::InternalBattery, .present = true,
        .currentCapacity = 30, .maxCapacity = 60, .secondsToEmpty = 3600 };
    PowerSource adapter { .name = "AC", .kind = PowerSource::Kind::ExternalPower, .present = true, .online = false };
    power.setSources({ battery, adapter });
    runtime_.setWallNow(Date { 1735689600.0 + 5 });
    QVTDockItemBattery item(runtime_, power);
    std::unique_ptr<View> view = item.makeView();
    item.startDisplayingBattery(40);
    auto* image = view->find<ImageView>("batteryIconButton");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->image()->name, "QVTBatteryIcon");

    adapter.online = true;
    power.setSources({ battery, adapter });
    runtime_.runUntilIdle();
    EXPECT_EQ(image->image()->name, "QVTBatteryIcon_charging") << "at once, not at the next full minute";
    EXPECT_EQ(image->toolTip(), "Battery Level 50% (Connected to Power Source)");

    adapter.online = false;
    power.setSources({ battery, adapter });
    runtime_.runUntilIdle();
    EXPECT_EQ(image->image()->name, "QVTBatteryIcon");
    EXPECT_EQ(image->toolTip(), "Battery Level 50% (1:00 Remaining)");
}

// Back to start: a confirmation without a quit password, else the password.
TEST_F(KioskTest, BackToStart)
{
    startExam([&] { set("restartExamUseStartURL", Value(true)); });
    auto backToStart = [&] {
        return std::count(browser().calls().begin(), browser().calls().end(), "backToStartCommand");
    };
    user_.answerAlert(kAlertFirstButtonReturn, "Back to Start");
    controller().restartButtonPressed();
    EXPECT_EQ(backToStart(), 0) << "cancelled";
    user_.answerAlert(kAlertSecondButtonReturn, "Back to Start");
    controller().restartButtonPressed();
    EXPECT_EQ(backToStart(), 1);

    set("hashedQuitPassword", Value(hashOf("Ausgang 7")));
    user_.answerPassword("wrong");
    user_.answerAlert(kAlertFirstButtonReturn, "Back to Start");
    controller().restartButtonPressed();
    EXPECT_EQ(user_.dialogsShown().back().informativeText, "Wrong quit/unlock password.");
    user_.answerPassword("Ausgang 7");
    controller().restartButtonPressed();
    EXPECT_EQ(backToStart(), 2);
}

// The administrator password before the preferences window; opening relaxes
// the kiosk mode, closing puts it back (and re-applies it a second later).
TEST_F(KioskTest, PreferencesHandOff)
{
    std::string upperCaseHash = hashOf("admin");
    std::transform(upperCaseHash.begin(), upperCaseHash.end(), upperCaseHash.begin(), ::toupper);
    startExam([&] {
        set("hashedAdminPassword", Value(upperCaseHash));
        set("showMenuBar", Value(false));
    });
    auto opened = [&] {
        return std::count(preferences().calls().begin(), preferences().calls().end(), "openPreferencesWindow");
    };
    struct Attempt {
        const char* name;
        std::optional<std::string> typed;
        bool opens;
    } attempts[] = { { "cancel", std::nullopt, false }, { "wrong", "Admin", false }, { "right", "admin", true } };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        if (attempt.typed)
            user_.answerPassword(*attempt.typed, "Enter administrator password:");
        else
            user_.cancelPassword("Enter administrator password:");
        if (attempt.typed && !attempt.opens)
            user_.answerAlert(kAlertFirstButtonReturn, "Wrong Admin Password");
        controller().openPreferences();
        EXPECT_EQ(opened(), attempt.opens ? 1 : 0);
    }
    EXPECT_EQ(machine_.application().presentationOptions(), 0xD2u) << "other programs and the menu bar while open";
    EXPECT_FALSE(controller().configMenuHidden());
    EXPECT_TRUE(controller().capWindows().empty());

    preferences().setPreferencesAreOpen(true);
    controller().openPreferences();
    EXPECT_EQ(opened(), 1) << "an open window is shown again without a password";
    preferences().setPreferencesAreOpen(false);

    center_.post("preferencesClosed");
    EXPECT_EQ(machine_.application().presentationOptions(), 0x1FAu);
    EXPECT_TRUE(controller().configMenuHidden());
    EXPECT_FALSE(controller().capWindows().empty());
    forgetTranscript();
    runtime_.advanceBy(1s);
    EXPECT_NE(std::find(transcript().begin(), transcript().end(), "requestedReinforceKioskMode requestReinforceKioskMode"),
        transcript().end()) << "the kiosk mode is applied again after a second";

    // Closing with a restart restarts the session.
    forgetTranscript();
    center_.post("preferencesClosedRestartQVT");
    EXPECT_NE(std::find(transcript().begin(), transcript().end(), "requestedRestart requestRestartNotification"),
        transcript().end());
    runtime_.advanceBy(3s);
    EXPECT_FALSE(controller().restarting());
}

// While the program starts, closing the window continues the start, unless
// quitting was chosen meanwhile.
TEST_F(KioskTest, PreferencesClosedDuringTheStart)
{
    born();
    controller().setOpeningSettings(true);
    controller().setQuittingMyself(true);
    controller().preferencesOpenedWhileStartingUpNowClosing();
    EXPECT_TRUE(controller().openingSettings());
    controller().setQuittingMyself(false);
    controller().preferencesOpenedWhileStartingUpNowClosing();
    EXPECT_FALSE(controller().openingSettings());
}

TEST_F(KioskTest, AboutAndHelp)
{
    born();
    user_.answerModalRun([&](Window& window) {
        EXPECT_EQ(window.kind(), "AboutWindow");
        machine_.windowSystem().stopModal(0);
    });
    controller().showAbout();
    EXPECT_EQ(user_.unusedAnswers(), 0u);
    controller().showHelp();
    EXPECT_TRUE(logged("This build names no help page"));
}

}
}
