#include "DesktopTestSupport.h"

#include "platform/desktop/QtDisplays.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Label.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::colourCount;
using desktop_testing::hexId;
using desktop_testing::outerFrameOf;
using desktop_testing::runCommand;
using desktop_testing::saveScreenshot;

constexpr Duration kGuard = 30s;

// The window's place on the screen as xdotool reports it: "WIDTHxHEIGHT+X+Y".
std::string placeOf(uint64_t id)
{
    std::string output = runCommand("xdotool getwindowgeometry --shell " + hexId(id));
    std::istringstream lines(output);
    std::string line;
    std::string x, y, width, height;
    while (std::getline(lines, line)) {
        if (line.rfind("X=", 0) == 0)
            x = line.substr(2);
        else if (line.rfind("Y=", 0) == 0)
            y = line.substr(2);
        else if (line.rfind("WIDTH=", 0) == 0)
            width = line.substr(6);
        else if (line.rfind("HEIGHT=", 0) == 0)
            height = line.substr(7);
    }
    return width + "x" + height + "+" + x + "+" + y;
}

// The one visible window with this title; 0 while there is none.
uint64_t windowNamed(const std::string& title)
{
    std::string output = runCommand("xdotool search --onlyvisible --name '^" + title + "$'");
    return output.empty() ? 0 : std::stoull(output);
}

std::string stateOf(uint64_t id)
{
    return runCommand("xprop -id " + hexId(id) + " _NET_WM_STATE");
}

// The program's windows in the window manager's stacking order, bottom to top.
std::vector<uint64_t> stacking()
{
    std::string output = runCommand("xprop -root _NET_CLIENT_LIST_STACKING");
    std::vector<uint64_t> ids;
    size_t at = output.find("# ");
    while (at != std::string::npos) {
        size_t start = output.find("0x", at);
        if (start == std::string::npos)
            break;
        size_t used = 0;
        ids.push_back(std::stoull(output.substr(start), &used, 16));
        at = start + used;
    }
    return ids;
}

class QtLevelsTest : public ::testing::Test {
protected:
    bool waitFor(const std::function<bool()>& condition)
    {
        auto poll = runtime_.scheduleMainTimer(20ms, 20ms, RunLoopMode::Common, [] { });
        return runtime_.runMainLoopUntil(condition, kGuard);
    }

    std::unique_ptr<Window> makeWindow(const std::string& kind, Rect frame, WindowStyle style, Color background)
    {
        std::unique_ptr<Window> window = windows_.createWindow({ kind, frame, style, {} });
        window->setTitle(kind);
        window->setBackgroundColor(background);
        auto& label = window->contentView().addSubview(
            std::make_unique<Label>("label", Rect(40, frame.size.height - 120, frame.size.width - 80, 80)));
        AttributedString text;
        text.append(kind, Font::boldSystem(28), Color::whiteColor());
        label.setAttributedStringValue(text);
        return window;
    }

    Runtime& runtime_ = desktop_testing::application().runtime();
    QtDisplays displays_;
    QtWindowSystem windows_ { displays_, runtime_ };
};

TEST_F(QtLevelsTest, TheKioskFillsTheMainScreenAndCoversTheOtherAboveNormalWindows)
{
    ASSERT_EQ(desktop_testing::monitorCount(), 2);
    std::vector<Screen> screens = displays_.screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].frame, Rect(0, 0, 640, 1024));
    EXPECT_EQ(screens[1].frame, Rect(640, 0, 640, 1024));
    std::optional<std::vector<DisplayInfo>> displays = displays_.onlineDisplays(nullptr);
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 2u);
    EXPECT_TRUE((*displays)[0].main);
    EXPECT_FALSE((*displays)[1].main);
    EXPECT_FALSE((*displays)[0].inMirrorSet);

    std::unique_ptr<Window> other = makeWindow("other", Rect(100, 500, 400, 300), WindowStyle::Titled, Color::darkGrayColor());
    std::unique_ptr<Window> kiosk
        = makeWindow("kiosk", screens[0].frame, WindowStyle::Borderless, Color { 0.1, 0.3, 0.6, 1 });
    kiosk->setLevelExact(kScreenSaverWindowLevel);
    std::unique_ptr<Window> cover = makeWindow("cover", screens[1].frame, WindowStyle::Borderless, Color::blackColor());
    cover->setLevelExact(kScreenSaverWindowLevel);
    kiosk->makeKeyAndOrderFront();
    cover->orderFront();
    // A normal window ordered front later still stays below the kiosk's level.
    other->orderFront();

    // Found from outside by their titles, as the window manager sees them.
    uint64_t kioskId = 0;
    uint64_t coverId = 0;
    uint64_t otherId = 0;
    auto settled = [&] {
        kioskId = windowNamed("kiosk");
        coverId = windowNamed("cover");
        otherId = windowNamed("other");
        return placeOf(kioskId) == "640x1024+0+0" && placeOf(coverId) == "640x1024+640+0"
            && stateOf(kioskId).find("_NET_WM_STATE_FULLSCREEN") != std::string::npos
            && stateOf(coverId).find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    };
    EXPECT_TRUE(waitFor(settled)) << placeOf(kioskId) << " " << placeOf(coverId) << " " << stateOf(kioskId);
    EXPECT_NE(stateOf(kioskId).find("_NET_WM_STATE_ABOVE"), std::string::npos);
    EXPECT_EQ(stateOf(otherId).find("_NET_WM_STATE_ABOVE"), std::string::npos);
    std::vector<uint64_t> order = stacking();
    auto position = [&](uint64_t id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    EXPECT_LT(position(otherId), position(kioskId));

    std::vector<Window*> ordered = windows_.orderedWindows();
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered.back(), other.get());

    // Once painted, the screen shows the kiosk's text on its colour beside the cover.
    std::string path;
    EXPECT_TRUE(waitFor([&] {
        path = saveScreenshot("kiosk-window");
        return !path.empty() && colourCount(path) > 8;
    })) << path;

    // Back to a normal window: no longer full screen, no longer above.
    kiosk->setLevelExact(kNormalWindowLevel);
    kiosk->setFrame(Rect(50, 50, 300, 200));
    EXPECT_TRUE(waitFor([&] {
        kioskId = windowNamed("kiosk");
        std::string state = stateOf(kioskId);
        return state.find("_NET_WM_STATE_FULLSCREEN") == std::string::npos
            && state.find("_NET_WM_STATE_ABOVE") == std::string::npos;
    })) << stateOf(kioskId);
}


// A lock screen: a full-screen window of a high level holding a modal session.
// The exam's full-screen window of a lower level, shown and asked to the front
// and key afterwards, stays below it and leaves it the keyboard (a window
// manager lifts a focused full-screen window above every other).
TEST_F(QtLevelsTest, AWindowBelowAModalFullScreenWindowNeitherTakesTheKeyNorRisesAboveIt)
{
    std::vector<Screen> screens = displays_.screens();
    ASSERT_FALSE(screens.empty());
    std::unique_ptr<Window> lock = makeWindow("lock", screens[0].frame, WindowStyle::Borderless, Color::redColor());
    lock->setLevelExact(1000);
    WindowSystem::ModalSessionId session = windows_.beginModalSession(*lock);
    std::unique_ptr<Window> exam
        = makeWindow("exam", screens[0].frame, WindowStyle::Borderless, Color { 0.1, 0.3, 0.6, 1 });
    exam->setLevelExact(27);
    exam->makeKeyAndOrderFront();
    EXPECT_EQ(windows_.keyWindow(), lock.get());

    uint64_t lockId = 0;
    uint64_t examId = 0;
    auto shown = [&] {
        lockId = windowNamed("lock");
        examId = windowNamed("exam");
        return lockId && examId && stateOf(lockId).find("_NET_WM_STATE_FULLSCREEN") != std::string::npos
            && stateOf(examId).find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    };
    ASSERT_TRUE(waitFor(shown)) << stateOf(lockId) << " " << stateOf(examId);
    // The exam asks for the front again, as the kiosk's reinforcement does.
    exam->makeKeyAndOrderFront();
    auto position = [](const std::vector<uint64_t>& order, uint64_t id) {
        return std::find(order.begin(), order.end(), id) - order.begin();
    };
    EXPECT_TRUE(waitFor([&] {
        std::vector<uint64_t> order = stacking();
        return position(order, examId) < position(order, lockId)
            && runCommand("xdotool getactivewindow").find(std::to_string(lockId)) != std::string::npos;
    })) << runCommand("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW") << " lock " << hexId(lockId)
        << " exam " << hexId(examId);
    EXPECT_EQ(windows_.keyWindow(), lock.get());
    std::string path = saveScreenshot("lock-above-the-exam");
    EXPECT_FALSE(path.empty());
    windows_.endModalSession(session);
}

// The exam's full-screen window at a lower level and the program's windows of
// higher levels (the dock, a web-view window, an alert). However the exam's
// window comes back to the focus (a click on it, or made key when a window
// above closes), a window manager lifting a focused full-screen window must not
// lift it over any of them.
TEST_F(QtLevelsTest, AWindowStaysAboveTheFullScreenWindowItIsTransientForWhenTheWindowManagerForgotTheLink)
{
    std::vector<Screen> screens = displays_.screens();
    ASSERT_FALSE(screens.empty());
    const Rect screen = screens[0].frame;
    std::unique_ptr<Window> exam = makeWindow("exam", screen, WindowStyle::Borderless, Color { 0.1, 0.3, 0.6, 1 });
    exam->setLevelExact(27);
    std::unique_ptr<Window> dock = makeWindow(
        "dock", Rect(screen.origin.x, screen.origin.y, screen.size.width, 80), WindowStyle::Borderless, Color::darkGrayColor());
    dock->setLevelExact(30);
    exam->makeKeyAndOrderFront();
    dock->orderFront();

    uint64_t examId = 0;
    uint64_t dockId = 0;
    auto dockAboveTheActiveExam = [&] {
        std::vector<uint64_t> order = stacking();
        auto examAt = std::find(order.begin(), order.end(), examId);
        auto dockAt = std::find(order.begin(), order.end(), dockId);
        return examAt != order.end() && dockAt != order.end() && examAt < dockAt
            && runCommand("xdotool getactivewindow").find(std::to_string(examId)) != std::string::npos;
    };
    ASSERT_TRUE(waitFor([&] {
        examId = windowNamed("exam");
        dockId = windowNamed("dock");
        return examId && dockId && stateOf(examId).find("_NET_WM_STATE_FULLSCREEN") != std::string::npos
            && runCommand("xprop -id " + hexId(dockId) + " WM_TRANSIENT_FOR").find(hexId(examId)) != std::string::npos
            && dockAboveTheActiveExam();
    })) << runCommand("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW");

    // The exam's window unmapped and mapped again: the window manager manages
    // it anew and has forgotten that the dock is transient for it, although
    // the dock still says so. Full screen with the focus, the exam stands in
    // a layer above the dock's until the window manager reads the link again.
    runCommand("xdotool windowunmap --sync " + hexId(examId) + " windowmap --sync " + hexId(examId));
    exam->makeKeyAndOrderFront();
    EXPECT_TRUE(waitFor(dockAboveTheActiveExam))
        << runCommand("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW") << " exam " << hexId(examId)
        << " dock " << hexId(dockId);
    saveScreenshot("dock-above-the-exam-mapped-again");
}

TEST_F(QtLevelsTest, AFullScreenWindowRegainingTheFocusStaysBelowTheWindowsOfHigherLevels)
{
    std::vector<Screen> screens = displays_.screens();
    ASSERT_FALSE(screens.empty());
    const Rect screen = screens[0].frame;
    struct Case {
        const char* name;
        int examLevel;
        int aboveLevel;
    };
    const Case kCases[] = {
        { "elevated", 27, 28 },
        { "not-elevated", 0, 1 },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Window> exam
            = makeWindow("exam", screen, WindowStyle::Borderless, Color { 0.1, 0.3, 0.6, 1 });
        exam->setLevelExact(c.examLevel);
        std::unique_ptr<Window> dock = makeWindow(
            "dock", Rect(screen.origin.x, screen.origin.y, screen.size.width, 80), WindowStyle::Borderless, Color::darkGrayColor());
        dock->setLevelExact(c.aboveLevel + 1);
        std::unique_ptr<Window> page
            = makeWindow("page", Rect(screen.origin.x + 200, screen.origin.y + 300, 400, 300), WindowStyle::Titled, Color { 0.5, 0.5, 0.5, 1 });
        page->setLevelExact(c.aboveLevel);
        exam->makeKeyAndOrderFront();
        dock->orderFront();
        page->makeKeyAndOrderFront();

        uint64_t examId = 0;
        uint64_t dockId = 0;
        uint64_t pageId = 0;
        ASSERT_TRUE(waitFor([&] {
            examId = windowNamed("exam");
            dockId = windowNamed("dock");
            pageId = windowNamed("page");
            return examId && dockId && pageId
                && stateOf(examId).find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
        }));
        auto below = [](uint64_t lower, uint64_t upper) {
            std::vector<uint64_t> order = stacking();
            auto lowerAt = std::find(order.begin(), order.end(), lower);
            auto upperAt = std::find(order.begin(), order.end(), upper);
            return lowerAt != order.end() && upperAt != order.end() && lowerAt < upperAt;
        };
        auto examBelowTheOthers = [&] { return below(examId, dockId) && below(examId, pageId); };
        auto activeIs = [](uint64_t id) {
            return runCommand("xdotool getactivewindow").find(std::to_string(id)) != std::string::npos;
        };
        ASSERT_TRUE(waitFor([&] { return examBelowTheOthers() && activeIs(pageId); }))
            << runCommand("xprop -root _NET_CLIENT_LIST_STACKING");

        // An alert above all of them closes; the exam's window is made key again.
        std::unique_ptr<Window> alert
            = makeWindow("alert", Rect(screen.origin.x + 100, screen.origin.y + 600, 360, 160), WindowStyle::Titled, Color::redColor());
        alert->setLevelExact(c.aboveLevel + 2);
        alert->makeKeyAndOrderFront();
        uint64_t alertId = 0;
        ASSERT_TRUE(waitFor([&] {
            alertId = windowNamed("alert");
            return alertId && activeIs(alertId) && below(examId, alertId);
        })) << runCommand("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW");
        alert->close();
        // The window manager hands the focus on when it has let the alert go
        // (to the window focused before it); the exam asks for it after that,
        // as the kiosk's reinforcement does, not in a race with the hand-over.
        ASSERT_TRUE(waitFor([&] {
            std::vector<uint64_t> order = stacking();
            return std::find(order.begin(), order.end(), alertId) == order.end()
                && (activeIs(examId) || activeIs(dockId) || activeIs(pageId));
        })) << runCommand("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW");
        exam->makeKeyAndOrderFront();
        EXPECT_TRUE(waitFor([&] { return activeIs(examId) && examBelowTheOthers(); }))
            << runCommand("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW") << " exam " << hexId(examId)
            << " dock " << hexId(dockId) << " page " << hexId(pageId);
        saveScreenshot(std::string("exam-key-again-") + c.name);

        // The candidate clicks the exam's page, away from the other windows.
        page->makeKeyAndOrderFront();
        ASSERT_TRUE(waitFor([&] { return activeIs(pageId); }));
        const int clickY = static_cast<int>(screen.size.height) - 150;
        runCommand("xdotool mousemove 20 " + std::to_string(clickY) + " click 1");
        EXPECT_TRUE(waitFor([&] { return activeIs(examId) && examBelowTheOthers(); }))
            << runCommand("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW") << " exam " << hexId(examId)
            << " dock " << hexId(dockId) << " page " << hexId(pageId);
        std::string path = saveScreenshot(std::string("exam-clicked-") + c.name);
        EXPECT_FALSE(path.empty());
    }
}

// A shown window whose level changes stays mapped in the frame the window
// manager made for it (mapping it anew would let the window manager place it
// again, and leave it unmanaged for a moment): only its state above the
// others comes and goes.
TEST_F(QtLevelsTest, AShownWindowChangesItsLevelWithoutBeingMappedAnew)
{
    std::unique_ptr<Window> window = makeWindow("levelled", Rect(100, 500, 400, 300), WindowStyle::Titled, Color::darkGrayColor());
    window->orderFront();
    uint64_t id = 0;
    auto frameOf = [&] {
        // The window manager's frame: the client's ancestor just below the root.
        return runCommand("w=" + hexId(id) + "; root=$(xwininfo -root | awk '/Window id:/{print $4}'); "
            "while p=$(xwininfo -tree -id $w 2>/dev/null | awk '/Parent window id:/{print $4}') && [ -n \"$p\" ] "
            "&& [ \"$p\" != \"$root\" ]; do w=$p; done; echo $w");
    };
    auto above = [&] { return stateOf(id).find("_NET_WM_STATE_ABOVE") != std::string::npos; };
    ASSERT_TRUE(waitFor([&] { return (id = windowNamed("levelled")) && !outerFrameOf(hexId(id)).empty(); }));
    const std::string frame = frameOf();
    ASSERT_NE(frame, hexId(id) + "\n");

    window->setLevelExact(kScreenSaverWindowLevel);
    EXPECT_TRUE(waitFor(above)) << stateOf(id);
    EXPECT_EQ(frameOf(), frame);
    window->setLevelExact(kNormalWindowLevel);
    EXPECT_TRUE(waitFor([&] { return !above(); })) << stateOf(id);
    EXPECT_EQ(frameOf(), frame);
}

// A titled window that may not be minimised asks the window manager for no
// minimise button and is shown again at once when the window manager
// minimises it (openbox does so whatever the window asks), the attempt told;
// a window that may be minimised is minimised.
TEST_F(QtLevelsTest, AWindowThatMayNotBeMinimisedStaysOnTheScreen)
{
    std::unique_ptr<Window> kept = makeWindow("kept", Rect(50, 400, 400, 300), WindowStyle::Titled, Color::darkGrayColor());
    kept->setMiniaturizable(false);
    int refusals = 0;
    FeedSubscription told = kept->miniaturizeRefused().subscribe([&] { ++refusals; });
    std::unique_ptr<Window> other = makeWindow("other", Rect(500, 400, 400, 300), WindowStyle::Titled, Color::darkGrayColor());
    kept->orderFront();
    other->orderFront();
    uint64_t keptId = 0;
    uint64_t otherId = 0;
    auto viewable = [](uint64_t id) { return runCommand("xwininfo -id " + hexId(id)).find("IsViewable") != std::string::npos; };
    auto hidden = [](uint64_t id) { return stateOf(id).find("_NET_WM_STATE_HIDDEN") != std::string::npos; };
    ASSERT_TRUE(waitFor([&] {
        keptId = windowNamed("kept");
        otherId = windowNamed("other");
        return keptId && otherId && viewable(keptId) && viewable(otherId);
    }));
    // The Motif hints ask for the decorations and functions of the window:
    // neither has the minimise bit (0x20 of the decorations, 0x8 of the functions).
    auto motifHints = [](uint64_t id) {
        std::vector<unsigned long> values;
        std::string text = runCommand("xprop -id " + hexId(id) + " _MOTIF_WM_HINTS");
        for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
            values.push_back(std::stoul(text.substr(at), nullptr, 16));
        return values;
    };
    const std::vector<unsigned long> keptHints = motifHints(keptId);
    ASSERT_GE(keptHints.size(), 3u);
    EXPECT_EQ(keptHints[1] & 0x8, 0u);
    EXPECT_EQ(keptHints[2] & 0x20, 0u);

    runCommand("xdotool windowminimize " + hexId(otherId));
    EXPECT_TRUE(waitFor([&] { return hidden(otherId) && !viewable(otherId); })) << stateOf(otherId);
    runCommand("xdotool windowminimize " + hexId(keptId));
    EXPECT_TRUE(waitFor([&] { return refusals == 1 && viewable(keptId) && !hidden(keptId); }))
        << "refusals " << refusals << " " << stateOf(keptId);
    EXPECT_TRUE(kept->isVisible());
    // It stands where it stood: its whole frame where its frame says (50,324
    // in X11's coordinates on the 1024 pixels high screen), though the window
    // manager framed it and minimised it before the program saw either.
    EXPECT_EQ(kept->frame(), Rect(50, 400, 400, 300));
    std::string outer;
    EXPECT_TRUE(waitFor([&] { return (outer = outerFrameOf(hexId(keptId))).rfind("50,324 ", 0) == 0; })) << outer;
    saveScreenshot("kept-on-the-screen");
}

// A full-screen window that may not be minimised comes back full screen over
// its whole screen, each time the window manager minimises it.
TEST_F(QtLevelsTest, AFullScreenWindowThatMayNotBeMinimisedComesBackFullScreen)
{
    std::unique_ptr<Window> kiosk
        = makeWindow("kiosk", displays_.screens()[0].frame, WindowStyle::Borderless, Color { 0.1, 0.3, 0.6, 1 });
    kiosk->setMiniaturizable(false);
    kiosk->setLevelExact(kScreenSaverWindowLevel);
    int refusals = 0;
    FeedSubscription told = kiosk->miniaturizeRefused().subscribe([&] { ++refusals; });
    kiosk->makeKeyAndOrderFront();
    uint64_t kioskId = 0;
    auto fullScreen = [&] {
        const std::string state = stateOf(kioskId);
        return placeOf(kioskId) == "640x1024+0+0" && state.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos
            && state.find("_NET_WM_STATE_HIDDEN") == std::string::npos;
    };
    ASSERT_TRUE(waitFor([&] { return (kioskId = windowNamed("kiosk")) && fullScreen(); }));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // The window manager minimised it while the program was busy: what the
        // program sees of it comes afterwards, all at once.
        runCommand("xdotool windowminimize " + hexId(kioskId));
        int status = 0;
        runCommand("for i in $(seq 100); do xprop -id " + hexId(kioskId)
                + " WM_STATE | grep -q Iconic && exit 0; sleep 0.02; done; exit 1",
            &status);
        ASSERT_EQ(status, 0) << "not minimised: " << stateOf(kioskId);
        EXPECT_TRUE(waitFor(fullScreen)) << placeOf(kioskId) << " " << stateOf(kioskId);
    }
    // Told when the program saw it minimised: its own activation of the new
    // window may have undone the first minimising before it saw it.
    EXPECT_TRUE(waitFor([&] { return refusals >= 1; }));
    EXPECT_TRUE(kiosk->isVisible());
}

}
}
