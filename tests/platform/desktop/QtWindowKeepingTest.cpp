// The program's windows kept on the screen against other clients
// (WindowSystem::setKeepsWindowsShown), judged by the X server's own state;
// and the keys of windows that take no input during a modal session.

#include "DesktopTestSupport.h"

#include "platform/desktop/QtDisplays.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::hexId;
using desktop_testing::runCommand;
using desktop_testing::saveScreenshot;

constexpr Duration kGuard = 30s;

std::string windowInfo(const std::string& id) { return runCommand("xwininfo -id " + id + " 2>&1"); }

bool viewable(const std::string& id) { return windowInfo(id).find("IsViewable") != std::string::npos; }

bool unmapped(const std::string& id) { return windowInfo(id).find("IsUnMapped") != std::string::npos; }

// The window's top-left corner on the root window.
std::pair<int, int> cornerOf(const std::string& id)
{
    const std::string info = windowInfo(id);
    std::smatch x;
    std::smatch y;
    static const std::regex kX("Absolute upper-left X:\\s+(-?\\d+)");
    static const std::regex kY("Absolute upper-left Y:\\s+(-?\\d+)");
    if (!std::regex_search(info, x, kX) || !std::regex_search(info, y, kY))
        return { 0, 0 };
    return { std::stoi(x[1]), std::stoi(y[1]) };
}

std::string rootId()
{
    static const std::regex kRoot("Window id: (0x[0-9a-f]+)");
    std::smatch root;
    const std::string info = runCommand("xwininfo -root 2>&1");
    return std::regex_search(info, root, kRoot) ? root[1].str() : std::string();
}

// The window the window manager framed the window in ("0x…"), or the root window.
std::string parentOf(const std::string& id)
{
    static const std::regex kParent("Parent window id: (0x[0-9a-f]+)");
    std::smatch parent;
    const std::string tree = runCommand("xwininfo -tree -id " + id + " 2>&1");
    return std::regex_search(tree, parent, kParent) ? parent[1].str() : std::string();
}

class QtWindowKeepingTest : public ::testing::Test {
protected:
    std::unique_ptr<Window> showWindow(const std::string& kind, Rect frame)
    {
        std::unique_ptr<Window> window = windows_.createWindow({ kind, frame, WindowStyle::Borderless, {} });
        window->setBackgroundColor(Color { 0.1, 0.3, 0.6, 1 });
        window->contentView().addSubview(std::make_unique<Label>("label", Rect(20, 20, 200, 24))).setStringValue(kind);
        window->makeKeyAndOrderFront();
        EXPECT_TRUE(waitFor([&] { return windows_.nativeWindowId(*window) && shown(*window); }));
        return window;
    }

    std::string idOf(const Window& window) { return hexId(windows_.nativeWindowId(window)); }

    // Shown by the window manager: viewable, in a frame of its own.
    bool shown(const Window& window)
    {
        const std::string id = idOf(window);
        const std::string parent = parentOf(id);
        return viewable(id) && !parent.empty() && parent != rootId();
    }

    std::string runWhileLooping(const std::string& command)
    {
        return desktop_testing::runWhileLooping(runtime_, command, kGuard);
    }

    bool waitFor(const std::function<bool()>& condition) { return desktop_testing::waitFor(runtime_, condition, kGuard); }

    // Lets the program hear everything the X server has told it so far: a
    // window of its own mapped and seen mapped comes after it.
    void hearEverything()
    {
        std::unique_ptr<Window> probe = showWindow("probe", Rect(900, 50, 60, 40));
        probe->orderOut();
        EXPECT_TRUE(waitFor([&] { return unmapped(idOf(*probe)); }));
    }

    Runtime& runtime_ = desktop_testing::application().runtime();
    QtDisplays displays_;
    QtWindowSystem windows_ { displays_, runtime_ };
    std::vector<WindowTampering> told_;
    FeedSubscription feed_ = windows_.windowTampered().subscribe(
        [this](const WindowTampering& tampering) { told_.push_back(tampering); });
};

// Another client's change to the program's window of that kind, made by
// tests/support/change_windows.py.
std::string changeWindow(const std::string& kind, const std::string& change)
{
    return "/usr/bin/python3 " + std::string(LORVANE_SOURCE_DIR) + "/tests/support/change_windows.py "
        + std::to_string(getpid()) + " " + kind + " " + change;
}

// What another client does to a kept window is undone and told: unmapped,
// its frame unmapped, moved off the screen, lowered, shaped, made
// transparent, minimised (whoever marked it so), its frame destroyed. The
// window shows again where it stood, with the window manager's frame around
// it (a window destroyed with its frame is made anew).
TEST_F(QtWindowKeepingTest, AnotherClientsChangeIsUndoneAndTold)
{
    struct Case {
        const char* name;
        std::function<std::string(const std::string& id)> attack;
        WindowTampering::Kind told;
    } const kCases[] = {
        { "an empty shape on its frame", [](const std::string&) { return changeWindow("exam", "shape-frame"); },
            WindowTampering::Kind::Reshaped },
        { "an empty shape on it", [](const std::string&) { return changeWindow("exam", "shape-window"); },
            WindowTampering::Kind::Reshaped },
        { "made transparent", [](const std::string&) { return changeWindow("exam", "transparent"); },
            WindowTampering::Kind::MadeTransparent },
        { "marked minimised by another client, its frame unmapped",
            [](const std::string&) { return changeWindow("exam", "iconic-frame"); }, WindowTampering::Kind::Unmapped },
        { "minimised by the window manager at another client's request",
            [](const std::string&) { return changeWindow("exam", "minimise"); }, WindowTampering::Kind::Unmapped },
        { "its frame destroyed", [](const std::string&) { return changeWindow("exam", "destroy-frame"); },
            WindowTampering::Kind::Destroyed },
        { "unmapped", [](const std::string& id) { return "xdotool windowunmap " + id; },
            WindowTampering::Kind::Unmapped },
        { "its frame unmapped", [](const std::string& id) { return "xdotool windowunmap " + parentOf(id); },
            WindowTampering::Kind::Unmapped },
        { "moved off the screen", [](const std::string& id) { return "xdotool windowmove " + id + " 5000 5000"; },
            WindowTampering::Kind::MovedOffScreen },
        { "lowered below another client's window",
            [](const std::string& id) {
                return "/usr/bin/python3 " + std::string(LORVANE_SOURCE_DIR) + "/tests/support/lower_window.py " + id;
            },
            WindowTampering::Kind::Lowered },
    };
    windows_.setKeepsWindowsShown(true);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        told_.clear();
        std::unique_ptr<Window> exam = showWindow("exam", Rect(200, 200, 300, 200));
        const std::pair<int, int> corner = cornerOf(idOf(*exam));
        const std::string attacker = runWhileLooping(c.attack(idOf(*exam)));
        EXPECT_EQ(attacker.find("stayed below"), std::string::npos) << attacker;
        EXPECT_EQ(attacker.find("gone"), std::string::npos) << attacker;
        EXPECT_TRUE(waitFor([&] { return !told_.empty() && shown(*exam) && cornerOf(idOf(*exam)) == corner; }))
            << windowInfo(idOf(*exam));
        ASSERT_FALSE(told_.empty());
        EXPECT_EQ(told_.front().kind, c.told);
        EXPECT_EQ(told_.front().window, exam->handle());
        EXPECT_EQ(told_.front().windowKind, "exam");
        EXPECT_TRUE(exam->isVisible());
    }
    saveScreenshot("kept-window-shown-again");
}

// A window of another client raised above a kept window where it shows over
// none of it has lowered nothing (a window manager keeps windows of its own,
// 1x1 and off the screen, above the others): nothing is told and nothing is
// raised. Moved over the kept window afterwards, it has: the kept window is
// raised over it again and it is told.
TEST_F(QtWindowKeepingTest, AWindowAboveItThatShowsOverNoneOfItLowersItOnlyOnceItShowsOverIt)
{
    windows_.setKeepsWindowsShown(true);
    std::unique_ptr<Window> exam = showWindow("exam", Rect(200, 200, 300, 200));
    const std::string attacker = runWhileLooping("/usr/bin/python3 " + std::string(LORVANE_SOURCE_DIR)
        + "/tests/support/lower_window.py " + idOf(*exam) + " --from-beside");
    EXPECT_NE(attacker.find("above beside"), std::string::npos) << attacker;
    EXPECT_NE(attacker.find("raised again"), std::string::npos) << attacker;
    ASSERT_TRUE(waitFor([&] { return !told_.empty(); }));
    EXPECT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_.front().kind, WindowTampering::Kind::Lowered);
    EXPECT_EQ(told_.front().window, exam->handle());
}

// Not kept (the default, and outside an exam), a window another client
// unmapped stays off the screen and nothing is told.
TEST_F(QtWindowKeepingTest, AWindowNotKeptStaysAsAnotherClientLeftIt)
{
    std::unique_ptr<Window> exam = showWindow("exam", Rect(200, 200, 300, 200));
    runWhileLooping("xdotool windowunmap " + idOf(*exam));
    ASSERT_TRUE(waitFor([&] { return unmapped(idOf(*exam)); }));
    hearEverything();
    EXPECT_TRUE(unmapped(idOf(*exam)));
    EXPECT_TRUE(told_.empty());
}

// What the program does to its own kept windows is never tampering: ordered
// out it stays out; ordered out and front again in one turn, or its level
// raised, it is shown and nothing is told; one it made translucent itself
// stays so.
TEST_F(QtWindowKeepingTest, TheProgramsOwnChangesAreNotTampering)
{
    windows_.setKeepsWindowsShown(true);
    std::unique_ptr<Window> exam = showWindow("exam", Rect(200, 200, 300, 200));
    std::unique_ptr<Window> dock = showWindow("dock", Rect(200, 450, 300, 60));
    std::unique_ptr<Window> panel = windows_.createWindow({ "panel", Rect(600, 200, 200, 100), WindowStyle::Borderless, {} });
    panel->setAlphaValue(0.85);
    panel->orderFront();
    EXPECT_TRUE(waitFor([&] { return windows_.nativeWindowId(*panel) && shown(*panel); }));
    windows_.lookAtKeptWindows();
    dock->orderOut();
    ASSERT_TRUE(waitFor([&] { return unmapped(idOf(*dock)); }));
    exam->orderOut();
    exam->orderFront();
    exam->setLevel(kNormalWindowLevel + 3);
    hearEverything();
    EXPECT_TRUE(unmapped(idOf(*dock)));
    EXPECT_TRUE(waitFor([&] { return shown(*exam); }));
    windows_.lookAtKeptWindows();
    hearEverything();
    EXPECT_TRUE(told_.empty()) << told_.size() << " changes told, the first of "
                               << (told_.empty() ? "" : told_.front().windowKind) << ": "
                               << runCommand("xprop -id " + idOf(*panel) + " _NET_WM_WINDOW_OPACITY; xprop -id "
                                      + parentOf(idOf(*panel)) + " _NET_WM_WINDOW_OPACITY");
}

// While a modal session runs on one window (the lock screen), keys typed
// while another window of the program has the focus (the exam's, under the
// lock) go nowhere; the modal window gets its keys.
TEST_F(QtWindowKeepingTest, KeysForAWindowUnderAModalSessionGoNowhere)
{
    std::unique_ptr<Window> page = showWindow("page", Rect(100, 100, 400, 300));
    TextField& answer = page->contentView().addSubview(std::make_unique<TextField>("answer", Rect(20, 60, 300, 24)));
    page->makeFirstResponder(&answer);
    std::unique_ptr<Window> lock = showWindow("lock", Rect(600, 100, 400, 300));
    TextField& password = lock->contentView().addSubview(std::make_unique<TextField>("password", Rect(20, 60, 300, 24)));
    lock->makeFirstResponder(&password);
    const WindowSystem::ModalSessionId session = windows_.beginModalSession(*lock);

    runWhileLooping("xdotool windowfocus --sync " + idOf(*page) + " type --delay 20 typed");
    runWhileLooping("xdotool windowfocus --sync " + idOf(*lock) + " type --delay 20 x");
    EXPECT_TRUE(waitFor([&] { return password.stringValue().view().ends_with("x"); })) << password.stringValue().view();
    EXPECT_EQ(answer.stringValue().view(), "");

    windows_.endModalSession(session);
    runWhileLooping("xdotool windowfocus --sync " + idOf(*page) + " type --delay 20 typed");
    EXPECT_TRUE(waitFor([&] { return answer.stringValue().view() == "typed"; })) << answer.stringValue().view();
}

}
}
