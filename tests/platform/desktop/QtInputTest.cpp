#include "DesktopTestSupport.h"

#include "platform/desktop/QtDisplays.h"
#include "platform/desktop/QtInput.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Label.h"
#include "platform/ui/Menu.h"
#include "platform/ui/TextField.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::hexId;
using desktop_testing::runCommand;

constexpr Duration kGuard = 30s;

// The one visible window with this title, found from outside as the window
// manager sees it; 0 while there is none.
uint64_t windowNamed(const std::string& title)
{
    std::string output = runCommand("xdotool search --onlyvisible --name '^" + title + "$'");
    return output.empty() ? 0 : std::stoull(output);
}

// Whether another X client is refused the keyboard (AlreadyGrabbed): asked
// by a program of its own, which lets go of a grab it got.
bool keyboardRefusedToOthers()
{
    return runCommand("/usr/bin/python3 " + std::string(LORVANE_SOURCE_DIR) + "/tests/support/keyboard_probe.py")
               .find("grabbed")
        != std::string::npos;
}

// The active window as the window manager announces it on the root window.
uint64_t activeWindow()
{
    std::string output = runCommand("xprop -root _NET_ACTIVE_WINDOW");
    size_t hash = output.find("# ");
    return hash == std::string::npos ? 0 : std::stoull(output.substr(hash + 2), nullptr, 16);
}

class QtInputTest : public ::testing::Test {
protected:
    std::unique_ptr<Window> showWindow(const std::string& title, Rect frame)
    {
        std::unique_ptr<Window> window = windows_.createWindow({ title, frame, WindowStyle::Titled, {} });
        window->setTitle(title);
        window->contentView().addSubview(std::make_unique<Label>("label", Rect(20, 20, 200, 24))).setStringValue(title);
        window->makeKeyAndOrderFront();
        return window;
    }

    std::string runWhileLooping(const std::string& command)
    {
        return desktop_testing::runWhileLooping(runtime_, command, kGuard);
    }

    bool waitFor(const std::function<bool()>& condition) { return desktop_testing::waitFor(runtime_, condition, kGuard); }

    // Activates the window through the window manager and waits until it is active.
    void activate(const Window& window)
    {
        uint64_t id = 0;
        ASSERT_TRUE(waitFor([&] { return (id = windowNamed(window.title())) != 0; }));
        runWhileLooping("xdotool windowactivate --sync " + hexId(id) + " 2>&1");
        ASSERT_TRUE(waitFor([&] { return activeWindow() == id; }));
    }

    Runtime& runtime_ = desktop_testing::application().runtime();
    QtDisplays displays_;
    QtWindowSystem windows_ { displays_, runtime_ };
    QtInput input_;
};

TEST_F(QtInputTest, GrabbedCombinationsComeToTheProgramAndAHeldOneIsUnsupported)
{
    std::vector<KeyCombination> heard;
    std::vector<KeyCombination> unsupported;
    const KeyCombination superL { "l", { ModifierFlags::kLeftCommand } };
    const KeyCombination controlAltL { "l", { ModifierFlags::kLeftControl | ModifierFlags::kLeftOption } };
    // openbox binds Alt+Tab itself: X11 refuses a second client's grab of it.
    const KeyCombination altTab { "Tab", { ModifierFlags::kLeftOption } };
    std::unique_ptr<KeyEventHook> grabs = input_.grabKeyCombinations({ superL, controlAltL, altTab },
        [&](const KeyCombination& pressed) { heard.push_back(pressed); }, &unsupported);
    ASSERT_TRUE(grabs);
    EXPECT_EQ(unsupported, (std::vector<KeyCombination> { altTab }));

    runWhileLooping("xdotool key super+l ctrl+alt+l");
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return heard.size() == 2; }, kGuard));
    EXPECT_EQ(heard, (std::vector<KeyCombination> { superL, controlAltL }));

    // Released: the next press is nobody's business of ours.
    grabs.reset();
    std::unique_ptr<Window> window = showWindow("after", Rect(100, 100, 300, 200));
    activate(*window);
    int monitored = 0;
    std::unique_ptr<KeyEventHook> monitor = input_.addLocalKeyMonitor([&](const KeyEvent& event) {
        ++monitored;
        return KeyEventDisposition::Pass;
    });
    runWhileLooping("xdotool key super+l");
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return monitored > 0; }, kGuard));
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(QtInputTest, AGrabbedKeyboardKeepsAltTabFromTheWindowManager)
{
    std::unique_ptr<Window> first = showWindow("first", Rect(50, 400, 300, 200));
    std::unique_ptr<Window> second = showWindow("second", Rect(500, 400, 300, 200));
    activate(*second);
    activate(*first);
    uint64_t firstId = windowNamed("first");
    uint64_t secondId = windowNamed("second");

    // Without the grab, openbox's Alt+Tab switches to the other window.
    runWhileLooping("xdotool key alt+Tab");
    ASSERT_TRUE(waitFor([&] { return activeWindow() == secondId; }));
    activate(*first);

    std::vector<KeyEvent> seen;
    std::unique_ptr<KeyEventHook> monitor = input_.addLocalKeyMonitor([&](const KeyEvent& event) {
        seen.push_back(event);
        return KeyEventDisposition::Consume;
    });
    Error error;
    std::unique_ptr<KeyEventHook> keyboard = input_.grabKeyboard(&error);
    ASSERT_TRUE(keyboard) << error.summary();
    runWhileLooping("xdotool key alt+Tab");
    // The press reached the program, so the window manager never had it.
    ASSERT_TRUE(runtime_.runMainLoopUntil(
        [&] {
            return std::any_of(seen.begin(), seen.end(),
                [](const KeyEvent& event) { return event.keyCode == kKeyCodeTab && event.modifiers.option(); });
        },
        kGuard));
    EXPECT_EQ(activeWindow(), firstId);

    // Let go, the window manager has its shortcut back.
    keyboard.reset();
    monitor.reset();
    runWhileLooping("xdotool key alt+Tab");
    EXPECT_TRUE(waitFor([&] { return activeWindow() == secondId; }));
}

// The key monitor tells the left Alt and Shift keys from the right ones: the
// exam cycles its windows on the left Option key only, and Right-Alt+Tab
// reaches the page.
TEST_F(QtInputTest, TheKeyMonitorTellsTheLeftAltAndShiftKeysFromTheRightOnes)
{
    std::unique_ptr<Window> exam = showWindow("sides", Rect(100, 100, 400, 300));
    activate(*exam);
    // Held like the exam holds it, so that the window manager keeps none of the presses.
    Error error;
    std::unique_ptr<KeyEventHook> keyboard = input_.grabKeyboard(&error);
    ASSERT_TRUE(keyboard) << error.summary();
    std::vector<uint32_t> tabs;
    std::unique_ptr<KeyEventHook> monitor = input_.addLocalKeyMonitor([&](const KeyEvent& event) {
        if (event.keyCode == kKeyCodeTab)
            tabs.push_back(event.modifiers.keys);
        return KeyEventDisposition::Consume;
    });
    struct Case {
        const char* keys;
        uint32_t modifiers;
    } const kCases[] = {
        { "Alt_R Tab", ModifierFlags::kRightOption },
        { "Alt_L Tab", ModifierFlags::kLeftOption },
        { "Alt_L Shift_R Tab", ModifierFlags::kLeftOption | ModifierFlags::kRightShift },
        { "Alt_R Shift_L Tab", ModifierFlags::kRightOption | ModifierFlags::kLeftShift },
        { "Alt_L Alt_R Tab", ModifierFlags::kLeftOption | ModifierFlags::kRightOption },
        { "Tab", 0 },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keys);
        tabs.clear();
        // Exactly these keys, held in order (xdotool would add the left key of each modifier).
        runWhileLooping("/usr/bin/python3 " + std::string(LORVANE_SOURCE_DIR) + "/tests/support/press_keys.py "
            + c.keys + " 2>&1");
        ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return !tabs.empty(); }, kGuard));
        EXPECT_EQ(tabs, std::vector<uint32_t> { c.modifiers });
    }
}

TEST_F(QtInputTest, AGrabbedKeyboardIsNoOtherClientsButTypesIntoTheProgramsWindows)
{
    std::unique_ptr<Window> exam = showWindow("exam", Rect(100, 100, 400, 300));
    activate(*exam);
    EXPECT_FALSE(keyboardRefusedToOthers());
    Error error;
    std::unique_ptr<KeyEventHook> keyboard = input_.grabKeyboard(&error);
    ASSERT_TRUE(keyboard) << error.summary();
    EXPECT_TRUE(keyboardRefusedToOthers());

    // A window opened while the keyboard is held (a lock screen) gets what is typed.
    std::unique_ptr<Window> lock = showWindow("lock", Rect(300, 200, 400, 200));
    TextField& field = lock->contentView().addSubview(std::make_unique<TextField>("password", Rect(20, 60, 300, 24)));
    lock->makeFirstResponder(&field);
    activate(*lock);
    runWhileLooping("xdotool type --delay 20 secret");
    EXPECT_TRUE(waitFor([&] { return field.stringValue().view() == "secret"; })) << field.stringValue().view();

    // A pop-up menu takes the keyboard for itself while it is open; once it
    // closed, the program holds it again.
    Menu menu("choices");
    menu.addItem({ "one", {} });
    std::atomic<bool> menuClosed { false };
    runtime_.globalQueue().async([&] {
        while (!menuClosed)
            runCommand("sleep 0.2; xdotool key Escape");
    });
    windows_.popUpMenu(menu, field);
    menuClosed = true;
    EXPECT_TRUE(waitFor([&] { return keyboardRefusedToOthers(); }));

    // Let go (once the turn is over): another client may have the keyboard.
    keyboard.reset();
    EXPECT_TRUE(waitFor([&] { return !keyboardRefusedToOthers(); }));
}

// Keys another client sends (XSendEvent) reach the program's window while
// nothing refuses them, and none while it refuses sent input; keys of the X
// test extension still come, as the user's do.
TEST_F(QtInputTest, KeysAnotherClientSendsGoNowhereWhileSentInputIsRefused)
{
    std::unique_ptr<Window> page = showWindow("page", Rect(100, 100, 400, 300));
    TextField& field = page->contentView().addSubview(std::make_unique<TextField>("answer", Rect(20, 60, 300, 24)));
    page->makeFirstResponder(&field);
    activate(*page);
    const std::string sendKeys
        = "/usr/bin/python3 " + std::string(LORVANE_SOURCE_DIR) + "/tests/support/send_keys.py " + hexId(windowNamed("page"));
    runWhileLooping(sendKeys + " abc");
    ASSERT_TRUE(waitFor([&] { return field.stringValue().view() == "abc"; })) << field.stringValue().view();

    std::unique_ptr<KeyEventHook> refusal = input_.refuseSentInput();
    runWhileLooping(sendKeys + " xyz");
    // Typed after them through the X test extension: once it is there, the
    // sent keys would have come before it.
    runWhileLooping("xdotool type --delay 20 d");
    ASSERT_TRUE(waitFor([&] { return field.stringValue().view().ends_with("d"); })) << field.stringValue().view();
    EXPECT_EQ(field.stringValue().view(), "abcd");

    refusal.reset();
    runWhileLooping(sendKeys + " e");
    EXPECT_TRUE(waitFor([&] { return field.stringValue().view() == "abcde"; })) << field.stringValue().view();
}

}
}
