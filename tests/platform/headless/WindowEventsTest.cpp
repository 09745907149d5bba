#include "MachineTestSupport.h"

#include "platform/ui/WindowDialogService.h"

#include <chrono>

namespace lorvane {
namespace {

using testing_support::MachineTest;

class WindowEventsTest : public MachineTest {
protected:
    std::unique_ptr<Window> titledWindow(Rect frame)
    {
        std::unique_ptr<Window> window = windows_.createWindow({ "Document", frame, WindowStyle::Titled, {} });
        window->makeKeyAndOrderFront();
        return window;
    }

    WindowDialogService& dialogs_ = machine_.dialogs();
};

TEST_F(WindowEventsTest, FileDialogsAreAnsweredInOrderAndSaveGetsTheSuffix)
{
    std::unique_ptr<Window> parent = titledWindow(Rect(100, 100, 600, 400));
    FileDialog save;
    save.kind = FileDialogKind::Save;
    save.title = "Save Settings";
    save.startFolder = "/home/exam";
    save.name = "Exam.qvt";
    save.allowedSuffixes = { "qvt" };
    save.parent = parent->handle();

    user_.answerFileDialog("/home/exam/Final", FileDialogKind::Save);
    user_.cancelFileDialog();
    EXPECT_EQ(dialogs_.runFileDialog(save), std::optional<std::string>("/home/exam/Final.qvt"));
    EXPECT_EQ(dialogs_.runFileDialog(save), std::nullopt);
    ASSERT_EQ(user_.fileDialogsShown().size(), 2u);
    EXPECT_EQ(user_.fileDialogsShown()[0].title, "Save Settings");
    EXPECT_EQ(user_.fileDialogsShown()[0].startFolder, "/home/exam");
    EXPECT_EQ(user_.unusedFileDialogAnswers(), 0u);

    // A sheet answers on a later turn.
    FileDialog open = save;
    open.kind = FileDialogKind::Open;
    user_.answerFileDialog("/home/exam/Other.qvt");
    std::vector<FileDialogResult> answers;
    dialogs_.beginFileDialog(open, [&](FileDialogResult answer) { answers.push_back(answer); });
    EXPECT_TRUE(answers.empty());
    runtime_.runUntilIdle();
    EXPECT_EQ(answers, std::vector<FileDialogResult>({ "/home/exam/Other.qvt" }));

    // Its parent gone first, it ends as cancelled and takes no answer.
    user_.answerFileDialog("/home/exam/Unused.qvt");
    dialogs_.beginFileDialog(open, [&](FileDialogResult answer) { answers.push_back(answer); });
    parent.reset();
    runtime_.runUntilIdle();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], std::nullopt);
    EXPECT_EQ(user_.unusedFileDialogAnswers(), 1u);
    user_.clearScript();
}

TEST_F(WindowEventsTest, AnAnswerTheDialogCouldNotGiveFailsTheTestAndCountsAsCancel)
{
    struct Case {
        const char* name;
        FileDialogKind kind;
        FileDialogKind scriptedKind;
        const char* path;
    };
    const Case cases[] = {
        { "open without the suffix", FileDialogKind::Open, FileDialogKind::Open, "/home/exam/notes.txt" },
        { "relative path", FileDialogKind::Save, FileDialogKind::Save, "Exam.qvt" },
        { "another kind of dialog", FileDialogKind::Open, FileDialogKind::Save, "/home/exam/Exam.qvt" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDialog dialog;
        dialog.kind = c.kind;
        dialog.allowedSuffixes = { "qvt" };
        user_.answerFileDialog(c.path, c.scriptedKind);
        EXPECT_EQ(dialogs_.runFileDialog(dialog), std::nullopt);
        EXPECT_EQ(failures_.size(), 1u);
        failures_.clear();
    }
    // Nobody answers.
    EXPECT_EQ(dialogs_.runFileDialog(FileDialog {}), std::nullopt);
    EXPECT_EQ(failures_.size(), 1u);
    failures_.clear();
}

TEST_F(WindowEventsTest, TheCloseButtonAsksTheHandlerOnlyWhileEnabled)
{
    std::unique_ptr<Window> window = titledWindow(Rect(100, 100, 600, 400));
    // Without a handler a click does nothing.
    EXPECT_TRUE(user_.clickCloseButton(*window));
    EXPECT_FALSE(window->isClosed());

    int asked = 0;
    bool answer = false;
    window->setCloseHandler([&] {
        ++asked;
        return answer;
    });
    EXPECT_TRUE(user_.clickCloseButton(*window));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window->isClosed());

    window->setCloseButtonEnabled(false);
    EXPECT_FALSE(user_.clickCloseButton(*window));
    EXPECT_EQ(asked, 1);

    window->setCloseButtonEnabled(true);
    answer = true;
    EXPECT_TRUE(user_.clickCloseButton(*window));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(window->isClosed());

    std::unique_ptr<Window> borderless = windows_.createWindow({ "Cover", Rect(0, 0, 100, 100), WindowStyle::Borderless, {} });
    borderless->orderFront();
    EXPECT_FALSE(user_.clickCloseButton(*borderless)) << "no title bar, no close button";
}

TEST_F(WindowEventsTest, MovesByTheUserAreToldLaterAndADragLandsWhenTheButtonGoesUp)
{
    HeadlessDisplays::DisplaySpec external;
    external.size = { 1280, 1024 };
    (void)machine_.displays().connectDisplay(external);
    runtime_.runUntilIdle();
    std::unique_ptr<Window> window = titledWindow(Rect(100, 100, 600, 400));
    std::vector<std::string> told;
    std::vector<FeedSubscription> subscriptions;
    subscriptions.push_back(window->willMove().subscribe([&] { told.push_back("willMove"); }));
    subscriptions.push_back(window->didMove().subscribe([&] { told.push_back("didMove"); }));
    subscriptions.push_back(window->didResize().subscribe([&] { told.push_back("didResize"); }));
    subscriptions.push_back(window->didChangeScreen().subscribe([&] { told.push_back("didChangeScreen"); }));

    // The program's own setFrame tells nothing.
    window->setFrame(Rect(120, 100, 600, 400));
    windows_.userMovesWindow(*window, Rect(120, 100, 700, 400));
    EXPECT_EQ(window->frame(), Rect(120, 100, 700, 400));
    EXPECT_TRUE(told.empty()) << "told on a later turn";
    runtime_.runUntilIdle();
    EXPECT_EQ(told, std::vector<std::string>({ "didResize" }));

    told.clear();
    ASSERT_TRUE(user_.beginDrag(*window));
    runtime_.runUntilIdle();
    EXPECT_EQ(told, std::vector<std::string>({ "willMove" }));
    EXPECT_EQ(machine_.input().pressedMouseButtons(), kLeftMouseButton);
    const Point grip = machine_.input().pointerLocation();
    user_.dragPointerTo(Point { grip.x + 1440, grip.y + 10 });
    runtime_.runUntilIdle();
    EXPECT_EQ(window->frame(), Rect(120, 100, 700, 400)) << "the frame lands with the drop";
    user_.endDrag();
    EXPECT_EQ(machine_.input().pressedMouseButtons(), 0u);
    EXPECT_EQ(window->frame(), Rect(1560, 110, 700, 400));
    runtime_.runUntilIdle();
    EXPECT_EQ(told, std::vector<std::string>({ "willMove", "didMove", "didChangeScreen" }));
}

TEST_F(WindowEventsTest, TheResizeHandlerDecidesTheSizeAndTheTopEdgeStays)
{
    std::unique_ptr<Window> window = titledWindow(Rect(100, 100, 600, 400));
    std::vector<Size> proposals;
    // Only taller or shorter, never wider or narrower.
    window->setResizeHandler([&](Size proposed) {
        proposals.push_back(proposed);
        return Size { 600, proposed.height };
    });
    windows_.userMovesWindow(*window, Rect(100, 50, 700, 450));
    EXPECT_EQ(window->frame(), Rect(100, 50, 600, 450));
    EXPECT_EQ(proposals, (std::vector<Size> { { 700, 450 } }));
    // The user's top edge stays when the answer differs in height.
    window->setResizeHandler([](Size) { return Size { 600, 400 }; });
    windows_.userMovesWindow(*window, Rect(100, 0, 600, 600));
    EXPECT_EQ(window->frame(), Rect(100, 200, 600, 400));
    // A move alone asks nothing.
    windows_.userMovesWindow(*window, Rect(150, 200, 600, 400));
    EXPECT_EQ(proposals.size(), 1u);
    runtime_.runUntilIdle();
}

TEST_F(WindowEventsTest, DroppedFilesGoToTheDropHandler)
{
    std::unique_ptr<Window> window = titledWindow(Rect(100, 100, 600, 400));
    EXPECT_FALSE(window->acceptsDrops());
    EXPECT_FALSE(user_.dropFiles(*window, { "/tmp/a.qvt" })) << "no handler: no drop";
    std::vector<std::vector<std::string>> dropped;
    window->setDropHandler([&](const std::vector<std::string>& paths) {
        dropped.push_back(paths);
        return paths.size() == 1;
    });
    EXPECT_TRUE(window->acceptsDrops());
    EXPECT_TRUE(user_.dropFiles(*window, { "/tmp/a.qvt" })) << user_.lastRefusal();
    EXPECT_FALSE(user_.dropFiles(*window, { "/tmp/a.qvt", "/tmp/b.qvt" }));
    EXPECT_EQ(user_.lastRefusal(), "the window of kind \"Document\" refused the drop");
    EXPECT_EQ(dropped.size(), 2u);
    window->orderOut();
    EXPECT_FALSE(user_.dropFiles(*window, { "/tmp/a.qvt" }));
    EXPECT_EQ(dropped.size(), 2u) << "a window off the screen takes no drop";
}

}
}
