#include "DesktopTestSupport.h"

#include "platform/desktop/QtDisplays.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/WindowDialogService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::colourCount;
using desktop_testing::hexId;
using desktop_testing::outerFrameOf;
using desktop_testing::runCommand;
using desktop_testing::saveScreenshot;
using desktop_testing::visibleWindowNamed;

constexpr Duration kGuard = 60s;

class QtWindowEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("lorvane-dialogs-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "exam.qvt") << "settings";
        std::ofstream(folder_ / "notes.txt") << "notes";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    bool waitFor(const std::function<bool()>& condition)
    {
        auto poll = runtime_.scheduleMainTimer(20ms, 20ms, RunLoopMode::Common, [] { });
        return runtime_.runMainLoopUntil(condition, kGuard);
    }

    // Runs the shell commands on a worker thread, as a person at the desktop;
    // the main loop goes on meanwhile.
    void actOutside(std::function<void()> act) { runtime_.globalQueue().async(std::move(act)); }

    FileDialog dialog(FileDialogKind kind, const std::string& title)
    {
        FileDialog dialog;
        dialog.kind = kind;
        dialog.title = title;
        dialog.startFolder = folder_.string();
        dialog.allowedSuffixes = { "qvt" };
        return dialog;
    }

    std::filesystem::path folder_;
    Runtime& runtime_ = desktop_testing::application().runtime();
    QtDisplays displays_;
    QtWindowSystem windows_ { displays_, runtime_ };
    WindowDialogService dialogs_ { windows_ };
};

TEST_F(QtWindowEventsTest, FileDialogsAnswerWhatIsTypedAndCancelWithEscape)
{
    std::unique_ptr<Window> parent = windows_.createWindow({ "Preferences", Rect(100, 200, 640, 480), WindowStyle::Titled, {} });
    parent->setTitle("Preferences");
    parent->makeKeyAndOrderFront();

    // Save: the proposed name replaced by a typed one; the suffix is added.
    FileDialog save = dialog(FileDialogKind::Save, "Save Settings");
    save.name = "Exam.qvt";
    save.parent = parent->handle();
    std::atomic<bool> shot { false };
    std::string screenshot;
    actOutside([&] {
        std::string id = visibleWindowNamed("Save Settings");
        runCommand("xdotool windowactivate --sync " + id + " 2>&1");
        screenshot = saveScreenshot("file-dialog-save", id);
        shot = true;
        runCommand("xdotool key ctrl+a type --delay 5 'Final'");
        runCommand("xdotool key Return");
    });
    EXPECT_EQ(dialogs_.runFileDialog(save), std::optional<std::string>((folder_ / "Final.qvt").string()));
    ASSERT_TRUE(shot);
    EXPECT_GT(colourCount(screenshot), 8) << screenshot;

    // Open: a name without the suffix is not taken, the allowed one is.
    FileDialog open = dialog(FileDialogKind::Open, "Open Settings");
    open.parent = parent->handle();
    std::vector<FileDialogResult> answers;
    dialogs_.beginFileDialog(open, [&](FileDialogResult answer) { answers.push_back(answer); });
    actOutside([] {
        std::string id = visibleWindowNamed("Open Settings");
        runCommand("xdotool windowactivate --sync " + id + " 2>&1");
        runCommand("xdotool type --delay 5 'notes.txt'");
        runCommand("xdotool key Return");
        runCommand("xdotool key ctrl+a type --delay 5 'exam.qvt'");
        runCommand("xdotool key Return");
    });
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<FileDialogResult>({ (folder_ / "exam.qvt").string() }));

    // Escape cancels.
    actOutside([] {
        std::string id = visibleWindowNamed("Choose a Folder");
        runCommand("xdotool windowactivate --sync " + id + " 2>&1");
        runCommand("xdotool key Escape");
    });
    EXPECT_EQ(dialogs_.runFileDialog(dialog(FileDialogKind::ChooseFolder, "Choose a Folder")), std::nullopt);

    // A dialog on a window that goes ends as cancelled.
    answers.clear();
    dialogs_.beginFileDialog(open, [&](FileDialogResult answer) { answers.push_back(answer); });
    std::atomic<bool> seen { false };
    actOutside([&] {
        visibleWindowNamed("Open Settings");
        seen = true;
    });
    ASSERT_TRUE(waitFor([&] { return seen.load(); }));
    parent.reset();
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<FileDialogResult>({ std::nullopt }));
}

TEST_F(QtWindowEventsTest, TheWindowManagersCloseAndADragToTheOtherMonitorReachTheWindow)
{
    ASSERT_EQ(desktop_testing::monitorCount(), 2);
    std::unique_ptr<Window> window = windows_.createWindow({ "Document", Rect(100, 300, 400, 300), WindowStyle::Titled, {} });
    window->setTitle("Document");
    window->makeKeyAndOrderFront();
    int asked = 0;
    window->setCloseHandler([&] {
        ++asked;
        return false;
    });
    std::vector<std::string> told;
    std::vector<FeedSubscription> subscriptions;
    subscriptions.push_back(window->willMove().subscribe([&] { told.push_back("willMove"); }));
    subscriptions.push_back(window->didMove().subscribe([&] { told.push_back("didMove"); }));
    subscriptions.push_back(window->didChangeScreen().subscribe([&] { told.push_back("didChangeScreen"); }));
    auto shown = std::make_shared<std::atomic<bool>>(false);
    actOutside([shown] { *shown = !visibleWindowNamed("Document").empty(); });
    ASSERT_TRUE(waitFor([&] { return *shown && windows_.nativeWindowId(*window); }));
    const std::string id = hexId(windows_.nativeWindowId(*window));
    const std::optional<Screen> first = window->screen();
    ASSERT_TRUE(first);

    // Alt+F4, the window manager's close: asked, kept.
    actOutside([id] { runCommand("xdotool windowactivate --sync " + id + " 2>&1; xdotool key alt+F4"); });
    ASSERT_TRUE(waitFor([&] { return asked == 1; }));
    EXPECT_FALSE(window->isClosed());

    // Dragged by its title bar 400 pixels to the right, mostly onto the other
    // monitor. A window manager that moves windows live tells willMove while
    // the button is down; openbox reports the move when the drag ends. It
    // moves the window with the pointer meanwhile: the button goes up once the
    // window is where the pointer took it. On a loaded machine openbox now and
    // then takes no drag from a press and the window stays put: then the
    // button goes up and the drag is made again, as a person would.
    const Rect before = window->frame();
    actOutside([id] {
        // The client area's corner as the server has it; the title bar lies just above.
        runCommand("at() { xwininfo -id " + id + " | awk '/Absolute upper-left X/{print $4}'; }; "
                   "X=$(at); Y=$(xwininfo -id " + id + " | awk '/Absolute upper-left Y/{print $4}'); "
                   "for try in 1 2 3; do "
                   "  xdotool mousemove --sync $((X+100)) $((Y-8)) mousedown 1; "
                   "  for s in 1 2 3 4 5; do xdotool mousemove --sync $((X+100+s*80)) $((Y-8)); done; "
                   "  for i in $(seq 1 40); do [ \"$(at)\" != \"$X\" ] && break; sleep 0.05; done; "
                   "  for i in $(seq 1 60); do [ \"$(at)\" = $((X+400)) ] && break; [ \"$(at)\" = \"$X\" ] && break; sleep 0.05; done; "
                   "  now=$(at); xdotool mouseup 1; "
                   "  [ \"$now\" = \"$X\" ] || break; "
                   "done");
    });
    ASSERT_TRUE(waitFor([&] { return std::count(told.begin(), told.end(), "didChangeScreen") == 1; }))
        << "told " << ::testing::PrintToString(told) << ", frame x " << window->frame().origin.x << " (was "
        << before.origin.x << "), " << runCommand("xwininfo -id " + id + " | grep Absolute 2>&1");
    std::erase(told, "willMove");
    EXPECT_EQ(told, std::vector<std::string>({ "didMove", "didChangeScreen" }));
    EXPECT_EQ(window->frame(), Rect(before.origin.x + 400, before.origin.y, before.size.width, before.size.height));
    ASSERT_TRUE(window->screen());
    EXPECT_NE(window->screen()->displayId, first->displayId);
}

// A titled window's frame is its whole frame, title bar included, as the
// window manager draws it: its top-left corner lies where the frame says,
// when first shown and when placed again while shown, and the window
// manager's framing is no move of the window.
TEST_F(QtWindowEventsTest, ATitledWindowsFrameIsItsWholeFrameWithTheTitleBar)
{
    std::unique_ptr<Window> window = windows_.createWindow({ "Framed", Rect(100, 500, 400, 300), WindowStyle::Titled, {} });
    window->setTitle("Framed");
    int moves = 0;
    FeedSubscription moved = window->didMove().subscribe([&] { ++moves; });
    window->makeKeyAndOrderFront();
    auto shown = std::make_shared<std::atomic<bool>>(false);
    actOutside([shown] { *shown = !visibleWindowNamed("Framed").empty(); });
    ASSERT_TRUE(waitFor([&] { return *shown && windows_.nativeWindowId(*window); }));
    const std::string id = hexId(windows_.nativeWindowId(*window));

    struct Case {
        const char* name;
        Rect frame;
        std::string corner; // in X11's coordinates on the 1024 pixels high screen
    };
    const Case kCases[] = {
        { "first shown", Rect(100, 500, 400, 300), "100,224" },
        { "placed again", Rect(60, 20, 500, 700), "60,304" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        window->setFrame(c.frame);
        // The height is the content's and the window manager's own title bar's, whose height is its own.
        const int width = static_cast<int>(c.frame.size.width);
        const int height = static_cast<int>(c.frame.size.height);
        // The window manager may apply the new place and the new size one after
        // the other: the frame is read until both are there.
        std::string outer;
        EXPECT_TRUE(waitFor([&] {
            outer = outerFrameOf(id);
            int w = 0;
            int h = 0;
            return outer.rfind(c.corner + " ", 0) == 0 && std::sscanf(outer.c_str(), "%*d,%*d %dx%d", &w, &h) == 2
                && std::abs(w - width) <= 10 && std::abs(h - height) <= 10;
        })) << outer;
        int outerWidth = 0;
        int outerHeight = 0;
        ASSERT_EQ(std::sscanf(outer.c_str(), "%*d,%*d %dx%d", &outerWidth, &outerHeight), 2) << outer;
        EXPECT_NEAR(outerWidth, width, 10) << outer;
        EXPECT_NEAR(outerHeight, height, 10) << outer;
        EXPECT_EQ(window->frame(), c.frame);
        saveScreenshot(std::string("titled-frame-") + (c.frame.origin.x == 100 ? "first" : "again"));
    }
    EXPECT_EQ(moves, 0);
}

}
}
