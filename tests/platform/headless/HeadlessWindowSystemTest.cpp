#include "MachineTestSupport.h"

#include "platform/ui/CheckBox.h"
#include "platform/ui/Menu.h"
#include "platform/ui/TextField.h"

#include <chrono>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using testing_support::MachineTest;
using Strings = std::vector<std::string>;

class HeadlessWindowSystemTest : public MachineTest { };

TEST_F(HeadlessWindowSystemTest, WindowsStackByLevelThenByOrder)
{
    auto first = showWindow("first");
    auto second = showWindow("second");
    auto cover = showWindow("cover", 26);
    auto panel = showWindow("panel", kModalPanelWindowLevel);
    EXPECT_EQ(stack(), (Strings { "cover", "panel", "second", "first" }));

    // Ordering front only passes windows of the same level.
    first->orderFront();
    EXPECT_EQ(stack(), (Strings { "cover", "panel", "first", "second" }));
    second->setLevelExact(kScreenSaverWindowLevel + 1);
    EXPECT_EQ(stack(), (Strings { "second", "cover", "panel", "first" }));

    panel->orderOut();
    EXPECT_EQ(stack(), (Strings { "second", "cover", "first" }));
    cover->close();
    cover->orderFront();
    EXPECT_TRUE(cover->isClosed());
    EXPECT_EQ(stack(), (Strings { "second", "first" }));
    panel.reset();
    EXPECT_EQ(windows_.allWindows().size(), 3u);
}

// The key and main windows are told to their windows on the next turn,
// whoever made them: the program, a click, the key window going away. A
// window that cannot become main takes the keyboard and leaves the main
// window as it was.
TEST_F(HeadlessWindowSystemTest, KeyAndMainWindowsAreToldOnTheNextTurn)
{
    auto first = showWindow("first");
    auto second = showWindow("second");
    auto panel = showWindow("panel", kFloatingWindowLevel, WindowTraits { true, false, false, true });
    std::vector<std::string> told;
    std::vector<FeedSubscription> feeds;
    for (Window* window : { first.get(), second.get(), panel.get() }) {
        feeds.push_back(window->didBecomeKey().subscribe([&told, window] { told.push_back(window->kind() + " key"); }));
        feeds.push_back(window->didBecomeMain().subscribe([&told, window] { told.push_back(window->kind() + " main"); }));
    }
    first->makeKeyAndOrderFront();
    EXPECT_TRUE(told.empty()) << "not within the call";
    runtime_.runUntilIdle();
    EXPECT_EQ(told, (Strings { "first key", "first main" }));
    EXPECT_TRUE(first->isMainWindow());

    told.clear();
    ASSERT_TRUE(user_.click(*second));
    runtime_.runUntilIdle();
    EXPECT_EQ(told, (Strings { "second key", "second main" }));

    told.clear();
    panel->makeKeyAndOrderFront();
    runtime_.runUntilIdle();
    EXPECT_EQ(told, (Strings { "panel key" }));
    EXPECT_TRUE(second->isMainWindow());
    EXPECT_EQ(windows_.keyWindow(), panel.get());

    // The panel goes: the frontmost window takes the keyboard again; the
    // main window stays main and is not told again.
    told.clear();
    panel->close();
    runtime_.runUntilIdle();
    EXPECT_EQ(told, (Strings { "second key" }));

    // Made key and left again in one turn: only the window still key is told.
    told.clear();
    first->makeKeyAndOrderFront();
    second->makeKeyAndOrderFront();
    runtime_.runUntilIdle();
    EXPECT_EQ(told, (Strings { "second key", "second main" }));
    second->close();
    runtime_.runUntilIdle();
    EXPECT_EQ(windows_.keyWindow(), first.get());
    EXPECT_EQ(windows_.mainWindow(), first.get()) << "a closed main window is main no more";
}

TEST_F(HeadlessWindowSystemTest, TheLevelMapperDecidesSetLevelButNotSetLevelExact)
{
    bool raised = true;
    windows_.setLevelMapper([&raised](int level) {
        if (!raised)
            return level;
        switch (level) {
        case kNormalWindowLevel:
            return 29;
        case kModalPanelWindowLevel:
            return 30;
        case kMainMenuWindowLevel:
            return kScreenSaverWindowLevel + 1;
        default:
            return level;
        }
    });
    auto window = showWindow("window");
    struct Case {
        int requested;
        bool raised;
        int level;
    } cases[] = {
        { kNormalWindowLevel, true, 29 },
        { kFloatingWindowLevel, true, kFloatingWindowLevel },
        { kModalPanelWindowLevel, true, 30 },
        { kMainMenuWindowLevel, true, 1001 },
        // The mapper is asked at each call.
        { kNormalWindowLevel, false, kNormalWindowLevel },
        { kMainMenuWindowLevel, false, kMainMenuWindowLevel },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.requested) + (c.raised ? " raised" : ""));
        raised = c.raised;
        window->setLevel(c.requested);
        EXPECT_EQ(window->level(), c.level);
    }
    raised = true;
    window->setLevelExact(26);
    EXPECT_EQ(window->level(), 26);
    windows_.setLevelMapper(nullptr);
    window->setLevel(kNormalWindowLevel);
    EXPECT_EQ(window->level(), kNormalWindowLevel);
}

TEST_F(HeadlessWindowSystemTest, TheKeyWindowPassesToTheFrontmostWindowThatCanTakeIt)
{
    auto back = showWindow("back");
    auto front = showWindow("front");
    auto hud = showWindow("hud", kModalPanelWindowLevel, { .canBecomeKey = false });
    back->makeKeyAndOrderFront();
    EXPECT_TRUE(back->isKeyWindow());
    hud->makeKeyAndOrderFront();
    EXPECT_TRUE(back->isKeyWindow()) << "a panel that cannot become key leaves the key window";
    back->orderOut();
    EXPECT_TRUE(front->isKeyWindow()) << "not the panel in front of it";
    front->close();
    EXPECT_EQ(windows_.keyWindow(), nullptr);
    back->makeKeyAndOrderFront();
    back.reset();
    EXPECT_EQ(windows_.keyWindow(), nullptr);
}

TEST_F(HeadlessWindowSystemTest, AModalRunTakesInputFromEveryOtherWindow)
{
    auto browser = showWindow("browser");
    auto panel = showWindow("panel", kNormalWindowLevel, { .worksWhenModal = true });
    auto dialog = showWindow("dialog", kModalPanelWindowLevel);
    int browserClicks = 0, panelClicks = 0;
    addButton(*browser, "button", browserClicks);
    addButton(*panel, "button", panelClicks);
    dialog->contentView().addSubview(std::make_unique<Button>("ok", Rect(10, 10, 80, 30), "OK")).setAction([this] {
        windows_.stopModal(5);
    });

    bool commonFired = false, defaultFired = false;
    auto common = runtime_.scheduleMainTimer(1s, 0s, RunLoopMode::Common, [&] { commonFired = true; });
    auto held = runtime_.scheduleMainTimer(1s, 0s, RunLoopMode::Default, [&] { defaultFired = true; });
    user_.answerModalRun(
        [&](Window& window) {
            EXPECT_EQ(&window, dialog.get());
            EXPECT_EQ(windows_.modalWindow(), dialog.get());
            EXPECT_TRUE(dialog->isKeyWindow());
            EXPECT_TRUE(commonFired) << "Common timers fire inside a modal run";
            EXPECT_FALSE(defaultFired) << "Default timers wait for it to end";
            EXPECT_FALSE(user_.click(*browser, "button"));
            EXPECT_EQ(user_.lastRefusal(), "the window of kind \"dialog\" is modal");
            EXPECT_TRUE(user_.click(*panel, "button")) << user_.lastRefusal();
            EXPECT_TRUE(user_.click(window, "ok")) << user_.lastRefusal();
        },
        2s);
    EXPECT_EQ(windows_.runModal(*dialog), 5);
    EXPECT_EQ(browserClicks, 0);
    EXPECT_EQ(panelClicks, 1);
    EXPECT_EQ(windows_.modalWindow(), nullptr);
    runtime_.runUntilIdle();
    EXPECT_TRUE(defaultFired);
    EXPECT_TRUE(user_.click(*browser, "button"));
    EXPECT_EQ(browserClicks, 1);
}

TEST_F(HeadlessWindowSystemTest, NestedModalRunsEndInnermostFirst)
{
    auto outer = showWindow("outer");
    auto inner = showWindow("inner");
    std::vector<std::string> events;
    user_.answerModalRun([&](Window&) {
        events.push_back("outer began");
        events.push_back("inner returned " + std::to_string(windows_.runModal(*inner)));
        EXPECT_EQ(windows_.modalWindow(), outer.get());
        windows_.stopModal(1);
    });
    user_.answerModalRun([&](Window&) {
        events.push_back("inner began");
        EXPECT_EQ(windows_.modalRunDepth(), 2u);
        windows_.stopModal(2);
    });
    EXPECT_EQ(windows_.runModal(*outer), 1);
    EXPECT_EQ(events, (Strings { "outer began", "inner began", "inner returned 2" }));
    EXPECT_EQ(windows_.modalRunDepth(), 0u);
}

TEST_F(HeadlessWindowSystemTest, AModalSessionRoutesInputWhileTheMainLoopGoesOn)
{
    auto browser = showWindow("browser");
    int browserClicks = 0;
    addButton(*browser, "button", browserClicks);
    auto lock = showWindow("lock", kScreenSaverWindowLevel, { .worksWhenModal = true });
    lock->contentView().addSubview(
        std::make_unique<TextField>("password", Rect(10, 10, 200, 24), TextField::Kind::Secure));
    auto cover = showWindow("cover", 26);

    const WindowSystem::ModalSessionId session = windows_.beginModalSession(*lock);
    EXPECT_TRUE(lock->isKeyWindow());
    bool fired = false;
    auto watcher = runtime_.scheduleMainTimer(1s, 0s, RunLoopMode::Default, [&] { fired = true; });
    runtime_.advanceBy(2s);
    EXPECT_TRUE(fired) << "the session is no modal loop";

    EXPECT_FALSE(user_.click(*browser, "button"));
    cover->makeKeyAndOrderFront();
    EXPECT_TRUE(lock->isKeyWindow()) << "no other window becomes key during the session";
    EXPECT_TRUE(user_.type(*lock, "password", "secret")) << user_.lastRefusal();

    windows_.endModalSession(session);
    EXPECT_TRUE(user_.click(*browser, "button")) << user_.lastRefusal();
    EXPECT_EQ(browserClicks, 1);
}

TEST_F(HeadlessWindowSystemTest, AModalRunNobodyAnswersFailsInsteadOfHanging)
{
    auto dialog = showWindow("dialog");
    EXPECT_EQ(windows_.runModal(*dialog), kModalResponseAbort);
    EXPECT_EQ(failures_, Strings { "no scripted answer for the modal run of the window of kind \"dialog\"" });
    failures_.clear();

    // An answer that leaves the run open: the main loop runs (timers fire)
    // until the window system's patience ends.
    windows_.setModalPatience(1min);
    int ticks = 0;
    auto watcher = runtime_.scheduleMainTimer(250ms, 250ms, RunLoopMode::Common, [&] { ++ticks; });
    user_.answerModalRun([](Window&) {});
    const Duration before = runtime_.monotonicNow();
    EXPECT_EQ(windows_.runModal(*dialog), kModalResponseAbort);
    EXPECT_EQ(runtime_.monotonicNow() - before, Duration(1min));
    EXPECT_EQ(ticks, 240);
    EXPECT_EQ(failures_, Strings { "nobody answered the modal run of the window of kind \"dialog\"" });
    failures_.clear();
}

TEST_F(HeadlessWindowSystemTest, SheetsWaitTheirTurnOnTheirParent)
{
    auto parent = showWindow("parent");
    auto other = showWindow("other");
    int parentClicks = 0, otherClicks = 0;
    addButton(*parent, "button", parentClicks);
    addButton(*other, "button", otherClicks);
    std::unique_ptr<Window> first = machine_.windowSystem().createWindow({ "first", Rect(0, 0, 200, 100) });
    std::unique_ptr<Window> second = machine_.windowSystem().createWindow({ "second", Rect(0, 0, 200, 100) });
    std::vector<std::pair<std::string, ModalResponse>> ended;
    windows_.beginSheet(*first, parent.get(), [&](ModalResponse response) {
        ended.emplace_back("first", response);
        first.reset(); // a completion may destroy its sheet
    });
    windows_.beginSheet(*second, parent.get(), [&](ModalResponse response) { ended.emplace_back("second", response); });

    // The sheet sits right in front of its parent (which comes front with
    // it), centred at its top.
    EXPECT_EQ(stack(), (Strings { "first", "parent", "other" }));
    EXPECT_EQ(first->frame(), Rect(200, 300, 200, 100));
    EXPECT_TRUE(first->isKeyWindow());
    EXPECT_FALSE(second->isVisible()) << "waits until the first has ended";
    EXPECT_FALSE(user_.click(*parent, "button"));
    EXPECT_EQ(user_.lastRefusal(), "a sheet is open on the window of kind \"parent\"");
    EXPECT_TRUE(user_.click(*other, "button")) << "a sheet is modal for its parent only";

    windows_.endSheet(*first, 7);
    EXPECT_EQ(ended, (std::vector<std::pair<std::string, ModalResponse>> { { "first", 7 } }));
    auto third = machine_.windowSystem().createWindow({ "third", Rect(0, 0, 200, 100) });
    windows_.beginSheet(*third, parent.get(), [&](ModalResponse response) { ended.emplace_back("third", response); });
    windows_.endSheet(*third, 3);
    EXPECT_EQ(ended.back(), std::make_pair(std::string("third"), ModalResponse(3))) << "ended while it waited";
    EXPECT_FALSE(third->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(windows_.sheetParent(*second), parent.get());
    windows_.endSheet(*second, 8);
    EXPECT_EQ(ended.back(), std::make_pair(std::string("second"), ModalResponse(8)));
    EXPECT_EQ(ended.size(), 3u) << "the third never came up";
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(user_.click(*parent, "button"));
    EXPECT_EQ(parentClicks, 1);

    // Without a parent a sheet is a window of its own.
    windows_.beginSheet(*second, nullptr, [&](ModalResponse response) { ended.emplace_back("free", response); });
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(user_.click(*parent, "button"));
    windows_.endSheet(*second, 9);
    EXPECT_EQ(ended.back(), std::make_pair(std::string("free"), ModalResponse(9)));
}

TEST_F(HeadlessWindowSystemTest, AWindowGoingWithItsSheetsOpenDropsThem)
{
    auto parent = showWindow("parent");
    auto sheet = machine_.windowSystem().createWindow({ "sheet", Rect(0, 0, 200, 100) });
    auto waiting = machine_.windowSystem().createWindow({ "waiting", Rect(0, 0, 200, 100) });
    int completions = 0;
    windows_.beginSheet(*sheet, parent.get(), [&](ModalResponse) { ++completions; });
    windows_.beginSheet(*waiting, parent.get(), [&](ModalResponse) { ++completions; });
    parent.reset();
    EXPECT_FALSE(windows_.sheetParent(*waiting));
    EXPECT_EQ(windows_.sheetParent(*sheet), nullptr) << "left as a window of its own";
    windows_.endSheet(*sheet, 1);
    EXPECT_EQ(completions, 1);
}

TEST_F(HeadlessWindowSystemTest, MenusAreChosenFromOrDismissed)
{
    auto dock = showWindow("dock", 30, {}, Rect(0, 0, 1440, 40));
    int clicks = 0;
    Button& anchor = addButton(*dock, "item", clicks);
    std::vector<std::string> events;
    Menu menu("Windows");
    menu.addItem({ "Exam", [&] { events.push_back("Exam chosen"); } });
    menu.addItem({ "Help", [&] { events.push_back("Help chosen"); } });
    menu.setDidClose([&] { events.push_back("closed"); });
    EXPECT_EQ(windows_.menuSize(menu), (Size { 66, 52 }));

    user_.chooseMenuItem("Help");
    user_.dismissMenu();
    windows_.popUpMenu(menu, anchor);
    windows_.popUpMenu(menu, anchor);
    EXPECT_EQ(events, (Strings { "closed", "Help chosen", "closed" }));
    ASSERT_EQ(user_.menusShown().size(), 2u);
    EXPECT_EQ(user_.menusShown()[0].items, (Strings { "Exam", "Help" }));

    struct Case {
        const char* name;
        std::function<void()> script;
        const char* failure;
    } cases[] = {
        { "no answer", [] {}, "no scripted answer for the menu \"Windows\"" },
        { "an item the menu lacks", [this] { user_.chooseMenuItem("Quit"); },
            "the script chooses \"Quit\", which the menu \"Windows\" does not have" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        c.script();
        windows_.popUpMenu(menu, anchor);
        EXPECT_EQ(events, Strings { "closed" }) << "dismissed";
        EXPECT_EQ(failures_, Strings { c.failure });
        failures_.clear();
    }
}

TEST_F(HeadlessWindowSystemTest, APopoverSitsCentredAboveItsAnchor)
{
    auto dock = showWindow("dock", 30, {}, Rect(100, 0, 400, 40));
    auto& holder = dock->contentView().addSubview(std::make_unique<View>("holder", Rect(10, 0, 100, 40)));
    auto& anchor = holder.addSubview(std::make_unique<View>("anchor", Rect(0, 4, 32, 32)));
    EXPECT_EQ(anchor.convertToWindow(anchor.bounds()), Rect(10, 4, 32, 32));
    auto popover = machine_.windowSystem().createWindow({ "popover", Rect(0, 0, 100, 30) });
    windows_.showPopover(*popover, anchor);
    EXPECT_EQ(popover->frame(), Rect(76, 36, 100, 30));
    EXPECT_TRUE(popover->isVisible());
    EXPECT_FALSE(popover->isKeyWindow());
}

TEST_F(HeadlessWindowSystemTest, WindowsKnowTheirScreenAndCentreOnIt)
{
    const DisplayId external = machine_.displays().connectDisplay({ { 1920, 1080 }, false, 7, "External" });
    auto window = showWindow("window", kNormalWindowLevel, {}, Rect(1500, 100, 400, 300));
    ASSERT_TRUE(window->screen());
    EXPECT_EQ(window->screen()->displayId, external);
    window->center();
    EXPECT_EQ(window->frame(), Rect(1440 + 760, 390, 400, 300));
    auto offScreen = showWindow("off", kNormalWindowLevel, {}, Rect(-500, -500, 100, 100));
    EXPECT_FALSE(offScreen->screen());
    offScreen->center();
    EXPECT_EQ(offScreen->frame(), Rect(670, 388, 100, 100)) << "on the first screen, below the menu bar";
    runtime_.runUntilIdle();
}

TEST_F(HeadlessWindowSystemTest, TitledWindowsKeepTheirContentBelowTheTitleBar)
{
    auto window = machine_.windowSystem().createWindow({ "titled", Rect(0, 0, 300, 222), WindowStyle::Titled });
    EXPECT_EQ(window->contentRect(), Rect(0, 0, 300, 200));
    EXPECT_EQ(window->contentView().frame(), Rect(0, 0, 300, 200));
    window->setFrame(Rect(10, 20, 400, 122));
    EXPECT_EQ(window->contentView().frame(), Rect(0, 0, 400, 100));
    EXPECT_EQ(window->convertToScreen(Rect(5, 5, 10, 10)), Rect(15, 25, 10, 10));
}

TEST_F(HeadlessWindowSystemTest, TextIsMeasuredTheSameEverywhere)
{
    struct Case {
        const char* name;
        AttributedString text;
        double maxWidth;
        Size size;
    } cases[] = {
        { "one line", AttributedString("Quit"), 0, { 26, 17 } },
        { "bold", AttributedString().append("Quit", Font::boldSystem()), 0, { 29, 17 } },
        { "two lines", AttributedString("ab\nabcd"), 0, { 26, 33 } },
        { "wrapped", AttributedString("abcdefghij"), 30, { 30, 49 } },
        { "characters, not bytes", AttributedString("Prüfung…"), 0, { 52, 17 } },
        { "empty", AttributedString(), 0, { 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windows_.textSize(c.text, c.maxWidth), c.size);
    }
}

}
}
