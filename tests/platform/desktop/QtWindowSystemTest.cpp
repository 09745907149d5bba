#include "DesktopTestSupport.h"

#include "platform/desktop/DesktopResources.h"
#include "platform/desktop/QtDisplays.h"
#include "platform/desktop/QtWindowSystem.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/Label.h"
#include "platform/ui/Menu.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WindowDialogService.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using desktop_testing::colourCount;
using desktop_testing::hexId;
using desktop_testing::runCommand;
using desktop_testing::saveScreenshot;

constexpr Duration kGuard = 60s;

class QtWindowSystemTest : public ::testing::Test {
protected:
    // Window-relative centres (top-left origin) of views, by identifier.
    using Points = std::map<std::string, std::string>;

    // Once `find` gives a shown window (on a turn of whatever main loop runs,
    // modal ones included), hands its X11 id and the centres of the views named
    // in `views` (as "x y") to `act` on a worker thread, where xdotool and
    // ImageMagick act from outside as a person would.
    void whenShown(std::function<Window*()> find, std::vector<std::string> views,
        std::function<void(const std::string&, const Points&)> act)
    {
        runtime_.mainQueue().asyncAfter(20ms, [this, find, views, act] {
            Window* window = find();
            uint64_t id = window && window->isVisible() ? windows_.nativeWindowId(*window) : 0;
            if (!id) {
                whenShown(find, views, act);
                return;
            }
            Points points;
            for (const std::string& identifier : views) {
                View* view = window->contentView().findView(identifier);
                EXPECT_TRUE(view) << identifier;
                if (!view)
                    continue;
                Rect inWindow = view->convertToWindow(view->bounds());
                points[identifier] = std::to_string(static_cast<int>(inWindow.midX())) + " "
                    + std::to_string(static_cast<int>(window->contentRect().size.height - inWindow.midY()));
            }
            runtime_.globalQueue().async([id, points, act] { act(hexId(id), points); });
        });
    }

    static void click(const std::string& window, const std::string& point)
    {
        runCommand("xdotool mousemove --sync --window " + window + " " + point + " click 1");
    }

    Window* keyWindowOfKind(std::string_view kind)
    {
        Window* key = windows_.keyWindow();
        return key && key->kind() == kind ? key : nullptr;
    }

    void expectContent(const std::string& name, const std::string& window)
    {
        std::string path = saveScreenshot(name, window);
        ASSERT_FALSE(path.empty()) << name;
        // A blank or unrendered window has one or two colours; text and controls have many.
        EXPECT_GT(colourCount(path), 8) << path;
    }

    Runtime& runtime_ = desktop_testing::application().runtime();
    QtDisplays displays_;
    QtWindowSystem windows_ { displays_, runtime_ };
    WindowDialogService dialogs_ { windows_ };
};

// The tests' own Xvfb, which the ordinary account runs as a candidate would
// run a server of their own, shows its own screen: a display for an exam.
TEST_F(QtWindowSystemTest, TheDesktopsOwnXServerShowsItsOwnScreen)
{
    const DisplayServerCheck check = displays_.displayServer();
    EXPECT_EQ(check.verdict, DisplayServerCheck::Verdict::Direct) << check.evidence;
    EXPECT_NE(check.evidence.find("Xvfb"), std::string::npos) << check.evidence;
}

TEST_F(QtWindowSystemTest, AlertsAreAnsweredByKeyAndByClick)
{
    struct Case {
        const char* name;
        const char* key; // pressed when set
        const char* button; // clicked when set
        ModalResponse expected;
    } kCases[] = {
        { "Return presses the default button", "Return", nullptr, kAlertFirstButtonReturn },
        { "Escape presses Cancel", "Escape", nullptr, kAlertSecondButtonReturn },
        { "a click on the second button", nullptr, "alertButton1", kAlertSecondButtonReturn },
    };
    bool first = true;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Alert alert = dialogs_.newAlert();
        alert.messageText = "Quit the exam?";
        alert.informativeText = "Your answers have been sent. Lorvane ends the exam session and closes.";
        alert.addButtonWithTitle("Quit");
        alert.addButtonWithTitle("Cancel");
        WindowHandle handle = alert.window;
        bool screenshot = first;
        first = false;
        std::vector<std::string> views;
        if (c.button)
            views.push_back(c.button);
        whenShown([this, handle] { return windows_.window(handle); }, views,
            [this, c, screenshot](const std::string& id, const Points& points) {
                runCommand("xdotool windowactivate --sync " + id + " 2>&1");
                if (screenshot)
                    expectContent("alert", id);
                if (c.key)
                    runCommand(std::string("xdotool key ") + c.key);
                else
                    click(id, points.at(c.button));
            });
        EXPECT_EQ(dialogs_.runModal(alert), c.expected);
    }
}

// At the desktop's default font, a text laid out at the size the window
// system measures for it shows whole in the label that mirrors it: one line,
// a paragraph wrapped at the label's width, several paragraphs, a bold
// title; and so do the texts of an alert, which sizes itself that way.
TEST_F(QtWindowSystemTest, TextsShowWholeAtTheSizeMeasuredForThem)
{
    const std::string paragraph = "This exam was interrupted before and not finished properly. Enter the quit/unlock "
                                  "password or response, which usually exam supervision/support knows.";
    struct Case {
        const char* name;
        AttributedString text;
        double width;
    };
    const Case kCases[] = {
        { "one line", AttributedString("Wrong password, try again"), 270 },
        { "a paragraph", AttributedString(paragraph), 560 },
        { "paragraphs", AttributedString(paragraph + "\n\n" + paragraph + "\n\n" + paragraph), 560 },
        { "a narrow paragraph", AttributedString(paragraph), 200 },
        { "a bold title", AttributedString().append("Prohibited Process Locked QVT!", Font::boldSystem(18)), 560 },
        { "white bold text", AttributedString().append(paragraph, Font::boldSystem(), Color::whiteColor()), 328 },
    };
    std::unique_ptr<Window> window
        = windows_.createWindow({ "Texts", Rect(20, 20, 600, 760), WindowStyle::Titled, {} });
    double top = window->contentRect().size.height - 10;
    for (const Case& c : kCases) {
        const double height = std::ceil(windows_.textSize(c.text, c.width).height);
        auto& label = window->contentView().addSubview(
            std::make_unique<Label>(c.name, Rect(10, top - height, c.width, height)));
        label.setAttributedStringValue(c.text);
        top -= height + 10;
    }
    ASSERT_GT(top, 0) << "the cases fit the window";
    window->orderFront();
    QWidget* content = windows_.contentWidget(window->handle());
    ASSERT_NE(content, nullptr);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto* label = content->findChild<QLabel*>(c.name);
        ASSERT_NE(label, nullptr);
        EXPECT_LE(label->heightForWidth(label->width()), label->height());
        EXPECT_LE(label->minimumSizeHint().width(), label->width());
    }

    Alert alert = dialogs_.newAlert();
    alert.messageText = "Screen Sharing Detected!";
    alert.informativeText = paragraph + "\n\n" + paragraph;
    alert.addButtonWithTitle("Quit");
    const WindowHandle handle = alert.window;
    int checked = 0;
    std::function<void()> inspect = [&] {
        Window* shown = windows_.window(handle);
        if (!shown || !shown->isVisible()) {
            runtime_.mainQueue().asyncAfter(20ms, inspect);
            return;
        }
        for (QLabel* label : windows_.contentWidget(handle)->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || label->pixmap().isNull() == false)
                continue;
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
            ++checked;
        }
        windows_.stopModal(kAlertFirstButtonReturn);
    };
    runtime_.mainQueue().asyncAfter(20ms, inspect);
    EXPECT_EQ(dialogs_.runModal(alert), kAlertFirstButtonReturn);
    EXPECT_EQ(checked, 2) << "the message and the informative text";
}

TEST_F(QtWindowSystemTest, PasswordDialogTakesTypedTextAndCancels)
{
    struct Case {
        const char* name;
        const char* finish;
        int64_t expectedCode;
        const char* expectedPassword;
    } kCases[] = {
        { "typed and confirmed with Return", "Return", kPasswordDialogOK, "s3same open" },
        { "typed and cancelled with Escape", "Escape", kPasswordDialogCancel, "" },
    };
    bool first = true;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bool screenshot = first;
        first = false;
        whenShown([this] { return keyWindowOfKind(WindowDialogService::kPasswordDialogWindowKind); }, {},
            [this, c, screenshot](const std::string& id, const Points&) {
                runCommand("xdotool windowactivate --sync " + id + " 2>&1");
                runCommand("xdotool type --delay 5 's3same open'");
                if (screenshot)
                    expectContent("password-dialog", id);
                runCommand(std::string("xdotool key ") + c.finish);
            });
        PasswordDialog dialog;
        dialog.message = "Enter the quit password:";
        dialog.windowTitle = "Lorvane";
        PasswordDialogResult result = dialogs_.runPasswordDialog(dialog);
        EXPECT_EQ(result.returnCode, c.expectedCode);
        EXPECT_EQ(result.password.view(), c.expectedPassword);
    }
}

TEST_F(QtWindowSystemTest, WidgetsTellTheViewsWhatTheUserDid)
{
    std::unique_ptr<Window> window
        = windows_.createWindow({ "Form", Rect(200, 300, 360, 200), WindowStyle::Titled, {} });
    window->setTitle("Form");
    View& content = window->contentView();
    auto& label = content.addSubview(std::make_unique<Label>("label", Rect(20, 140, 320, 24)));
    label.setStringValue("Exam name");
    auto& field = content.addSubview(std::make_unique<TextField>("field", Rect(20, 120, 320, 28)));
    auto& box = content.addSubview(std::make_unique<CheckBox>("box", Rect(20, 80, 160, 24), "Allow spell checking"));
    int boxActions = 0;
    box.setAction([&] { ++boxActions; });
    auto& button = content.addSubview(std::make_unique<Button>("button", Rect(240, 20, 100, 32), "Done"));
    bool done = false;
    button.setAction([&] { done = true; });
    window->makeKeyAndOrderFront();
    window->makeFirstResponder(&field);

    Window* shown = window.get();
    whenShown([shown] { return shown; }, { "box", "field", "button" }, [](const std::string& id, const Points& points) {
        runCommand("xdotool windowactivate --sync " + id + " 2>&1");
        click(id, points.at("box"));
        click(id, points.at("field"));
        runCommand("xdotool type --delay 5 'Physik 2'");
        click(id, points.at("button"));
    });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return done; }, kGuard));
    EXPECT_TRUE(box.isTicked());
    EXPECT_EQ(boxActions, 1);
    EXPECT_EQ(field.stringValue().view(), "Physik 2");
}

// A click on a check box leaves the keyboard in the field being typed in: the
// text typed next goes on in the field (its blanks never toggle the box), and
// Return is the field's. What was typed before the click reaches the field's
// editing-ended action first.
TEST_F(QtWindowSystemTest, ACheckBoxClickedLeavesTheKeyboardInTheField)
{
    std::unique_ptr<Window> window
        = windows_.createWindow({ "Unlock", Rect(200, 300, 360, 160), WindowStyle::Titled, {} });
    View& content = window->contentView();
    auto& field = content.addSubview(
        std::make_unique<TextField>("field", Rect(20, 100, 320, 28), TextField::Kind::Secure));
    auto& box = content.addSubview(std::make_unique<CheckBox>("box", Rect(20, 60, 240, 24), "Quit instead of unlocking"));
    std::vector<std::string> events;
    field.setEditingEndedAction([&] { events.push_back("edit ended: " + std::string(field.stringValue().view())); });
    box.setAction([&] { events.push_back(box.isTicked() ? "ticked" : "unticked"); });
    bool returned = false;
    field.setAction([&] { returned = true; });
    window->makeFirstResponder(&field);
    window->makeKeyAndOrderFront();

    Window* shown = window.get();
    whenShown([shown] { return shown; }, { "box" }, [](const std::string& id, const Points& points) {
        runCommand("xdotool windowactivate --sync " + id + " 2>&1");
        runCommand("xdotool type --delay 5 'genug'");
        click(id, points.at("box"));
        runCommand("xdotool type --delay 5 ' fuer heute'");
        runCommand("xdotool key Return");
    });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return returned; }, kGuard))
        << testing::PrintToString(events) << " " << field.stringValue().view();
    EXPECT_EQ(field.stringValue().view(), "genug fuer heute");
    EXPECT_TRUE(box.isTicked());
    EXPECT_EQ(events, (std::vector<std::string> { "edit ended: genug", "ticked", "edit ended: genug fuer heute" }));
}

// Whichever window the X server gives the input focus to while a sheet is
// up (a window manager now and then hands it to the window under the
// sheet), the keys typed reach the sheet, and the focus goes back to it: a
// sheet on a window holds that window's keys, a sheet on no window those of
// every other window of the program, but not those of a modal session in
// force (the lock screen over a page's log-in).
TEST_F(QtWindowSystemTest, KeysTypedAtTheWindowUnderASheetReachTheSheet)
{
    struct Case {
        const char* name;
        bool sheetOnTheExam;
        bool locked;
    } kCases[] = {
        { "a sheet on the window", true, false },
        { "a sheet on no window", false, false },
        { "a sheet on no window under a modal session", false, true },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> returned;
        auto windowWithField = [&](const std::string& kind, Rect frame) {
            std::unique_ptr<Window> window = windows_.createWindow({ kind, frame, WindowStyle::Titled, {} });
            auto& field = window->contentView().addSubview(
                std::make_unique<TextField>(kind + " field", Rect(20, frame.size.height - 60, 300, 28)));
            field.setAction([&returned, kind] { returned.push_back(kind); });
            (void)window->makeFirstResponder(&field);
            return window;
        };
        auto typed = [](Window& window) {
            return std::string(window.contentView().find<TextField>(window.kind() + " field")->stringValue().view());
        };
        std::unique_ptr<Window> exam = windowWithField("Exam", Rect(100, 150, 600, 400));
        exam->makeKeyAndOrderFront();
        std::unique_ptr<Window> lock;
        std::optional<WindowSystem::ModalSessionId> session;
        if (c.locked) {
            lock = windowWithField("Lock", Rect(150, 200, 400, 200));
            session = windows_.beginModalSession(*lock);
        }
        std::unique_ptr<Window> sheet = windowWithField("LogIn", Rect(0, 0, 360, 160));
        windows_.beginSheet(*sheet, c.sheetOnTheExam ? exam.get() : nullptr, nullptr);
        Window& typedAt = c.locked ? *lock : *exam;
        Window& taker = c.locked ? *lock : *sheet;
        const std::string typedAtId = hexId(windows_.nativeWindowId(typedAt));

        Window* shownSheet = sheet.get();
        whenShown([this, shownSheet, &taker] {
            return windows_.keyWindow() == &taker && shownSheet->isVisible() ? shownSheet : nullptr;
        }, {}, [typedAtId](const std::string&, const Points&) {
            runCommand("xdotool windowfocus " + typedAtId + " 2>&1");
            runCommand("xdotool type --delay 5 'genug'");
            runCommand("xdotool key Return");
        });
        ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return !returned.empty(); }, kGuard));
        EXPECT_EQ(returned, std::vector<std::string> { taker.kind() });
        EXPECT_EQ(typed(taker), "genug");
        for (Window* other : { exam.get(), lock.get(), sheet.get() }) {
            if (other && other != &taker)
                EXPECT_EQ(typed(*other), "") << other->kind();
        }
        EXPECT_EQ(windows_.keyWindow(), &taker);
        const uint64_t takerId = windows_.nativeWindowId(taker);
        EXPECT_TRUE(desktop_testing::waitFor(
            runtime_,
            [&] { return std::strtoull(runCommand("xdotool getwindowfocus").c_str(), nullptr, 10) == takerId; },
            kGuard));
        windows_.endSheet(*sheet, kModalResponseAbort);
        sheet->close();
        if (session) {
            windows_.endModalSession(*session);
            lock->close();
        }
        exam->close();
    }
}

// A pop-up button is a combo box: the next item chosen with the keyboard
// selects it in the view and runs the action once.
// Its fitting size grows with its widest item, a button's with its title.
TEST_F(QtWindowSystemTest, PopUpButtonsAreChosenFromTheirListAndFitTheirItems)
{
    std::unique_ptr<Window> window
        = windows_.createWindow({ "Form", Rect(200, 300, 360, 120), WindowStyle::Titled, {} });
    window->setTitle("Pop-up");
    auto& popUp = window->contentView().addSubview(std::make_unique<PopUpButton>("level", Rect(20, 60, 200, 28)));
    popUp.setItems({ "Error", "Warning", "Info" });
    popUp.selectItem(0);
    std::vector<int> chosen;
    popUp.setAction([&] { chosen.push_back(popUp.selectedIndex()); });
    window->makeKeyAndOrderFront();
    window->makeFirstResponder(&popUp);

    Window* shown = window.get();
    whenShown([shown] { return shown; }, {}, [](const std::string& id, const Points&) {
        runCommand("xdotool windowactivate --sync " + id + " 2>&1; xdotool key Down");
    });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return !chosen.empty(); }, kGuard));
    EXPECT_EQ(chosen, std::vector<int> { 1 });
    EXPECT_EQ(popUp.selectedIndex(), 1);

    PopUpButton wide("wide", Rect());
    wide.setItems({ "Error", "allow to use the program only with its service running" });
    EXPECT_GT(windows_.fittingSize(wide).width, windows_.fittingSize(popUp).width);
    const Button button("button", Rect(), "Disable Explorer Shell");
    EXPECT_GT(windows_.fittingSize(button).width, windows_.textSize(AttributedString(button.title()), 0).width);
}

// The visible windows of this process, as the X server lists them.
std::set<std::string> windowsOfThisProcess()
{
    std::set<std::string> ids;
    std::istringstream lines(runCommand("xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            ids.insert(line);
    }
    return ids;
}

// A click into a window, as the window manager's activation of a window it
// maps, makes it the key and main window and tells it so.
TEST_F(QtWindowSystemTest, AClickMakesAWindowKeyAndMainAndTellsIt)
{
    std::unique_ptr<Window> exam = windows_.createWindow({ "Exam", Rect(100, 200, 400, 300), WindowStyle::Titled, {} });
    exam->setTitle("Exam window");
    std::unique_ptr<Window> help = windows_.createWindow({ "Help", Rect(600, 200, 400, 300), WindowStyle::Titled, {} });
    help->setTitle("Help window");
    std::vector<std::string> told;
    std::vector<FeedSubscription> feeds;
    for (Window* window : { exam.get(), help.get() }) {
        feeds.push_back(window->didBecomeKey().subscribe([&told, window] { told.push_back(window->kind() + " key"); }));
        feeds.push_back(window->didBecomeMain().subscribe([&told, window] { told.push_back(window->kind() + " main"); }));
    }
    auto toldAll = [&told](std::vector<std::string> wanted) {
        return std::search(told.begin(), told.end(), wanted.begin(), wanted.end()) != told.end();
    };
    exam->makeKeyAndOrderFront();
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return toldAll({ "Exam key", "Exam main" }); }, kGuard));
    help->orderFront();
    const std::string examId = hexId(windows_.nativeWindowId(*exam));
    bool clicked = false;
    std::atomic<bool> examWasKey = false;
    std::size_t beforeClick = 0;
    runtime_.globalQueue().async([this, examId, &exam, &help, &told, &clicked, &examWasKey, &beforeClick] {
        // The window manager may activate the window it maps: the exam window
        // is activated again and is key before the help window is clicked.
        for (int tries = 0; tries < 100 && !examWasKey; ++tries) {
            runCommand("xdotool windowactivate --sync " + examId + " 2>&1");
            runtime_.mainQueue().sync([&] {
                examWasKey = windows_.keyWindow() == exam.get() && !told.empty() && told.back().starts_with("Exam");
            });
        }
        std::string helpId;
        runtime_.mainQueue().sync([&] {
            helpId = hexId(windows_.nativeWindowId(*help));
            beforeClick = told.size();
        });
        click(helpId, "200 150");
        // Told through the main queue, which wakes the main loop: the news of
        // the click may have come before xdotool returned, and nothing else
        // would make the loop look again.
        runtime_.mainQueue().async([&clicked] { clicked = true; });
    });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return clicked && !told.empty() && told.back() == "Help main"; }, kGuard));
    ASSERT_TRUE(examWasKey);
    // What the click told, after any news of the exam's own activation that
    // was still on its way when the click was made.
    const std::vector<std::string> afterClick(told.begin() + static_cast<std::ptrdiff_t>(beforeClick), told.end());
    ASSERT_GE(afterClick.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(afterClick.end() - 2, afterClick.end()),
        (std::vector<std::string> { "Help key", "Help main" }));
    EXPECT_EQ(std::count(afterClick.begin(), afterClick.end(), "Help key"), 1);
    EXPECT_EQ(windows_.keyWindow(), help.get());
    EXPECT_EQ(windows_.mainWindow(), help.get());
}

// A button that handles the mouse itself hears the pointer come and go and
// the secondary button go down and up.
TEST_F(QtWindowSystemTest, AButtonThatHandlesTheMouseHearsThePointerAndTheSecondaryButton)
{
    std::unique_ptr<Window> bar = windows_.createWindow(
        { "Bar", Rect(100, 100, 300, 60), WindowStyle::Borderless, WindowTraits { false, false, false, false } });
    auto& button = bar->contentView().addSubview(std::make_unique<Button>("item", Rect(10, 10, 40, 40), ""));
    std::vector<std::string> heard;
    auto note = [&heard](const char* what) { return [&heard, what] { heard.push_back(what); }; };
    button.setMouseHandlers(MouseHandlers { note("down"), note("up"), note("right down"), note("right up"),
        note("entered"), note("exited") });
    bar->orderFront();
    Window* shown = bar.get();
    whenShown([shown] { return shown; }, { "item" }, [](const std::string& id, const Points& points) {
        runCommand("xdotool mousemove --sync --window " + id + " 280 30");
        runCommand("xdotool mousemove --sync --window " + id + " " + points.at("item") + " click 3");
        runCommand("xdotool mousemove --sync --window " + id + " 280 30");
    });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return heard.size() >= 4; }, kGuard));
    EXPECT_EQ(heard, (std::vector<std::string> { "entered", "right down", "right up", "exited" }));
}

// The resources' drawings on borderless buttons at the dock's sizes: each
// a picture, none like another.
TEST_F(QtWindowSystemTest, TheDocksImagesShowAsPicturesOfTheirOwn)
{
    DesktopResources resources(LORVANE_RESOURCES_DIR);
    windows_.setResources(&resources);
    const char* const names[] = { "AppIcon", "QVTShutDownIcon", "QVTSkipBackIcon", "QVTReloadIcon" };
    std::unique_ptr<Window> bar = windows_.createWindow(
        { "Bar", Rect(100, 100, 420, 130), WindowStyle::Borderless, WindowTraits { false, false, false, false } });
    bar->setBackgroundColor(Color::whiteColor());
    struct Placed {
        std::string name;
        int side;
        Rect frame;
    };
    std::vector<Placed> placed;
    double x = 10;
    for (const char* name : names) {
        for (int side : { 32, 48 }) {
            const Rect frame(x, 10, side, side);
            auto& button = bar->contentView().addSubview(std::make_unique<Button>(std::string(name), frame, ""));
            button.setBordered(false);
            button.setImage(Image { name, Size { static_cast<double>(side), static_cast<double>(side) } });
            placed.push_back({ name, side, frame });
            x += side + 10;
        }
    }
    bar->orderFront();
    std::string shot;
    bool done = false;
    Window* shown = bar.get();
    whenShown([shown] { return shown; }, {}, [&](const std::string& id, const Points&) {
        shot = saveScreenshot("dock-images", id);
        done = true;
    });
    ASSERT_TRUE(runtime_.runMainLoopUntil([&] { return done; }, kGuard));
    ASSERT_FALSE(shot.empty());
    std::map<std::string, std::string> crops;
    for (const Placed& button : placed) {
        SCOPED_TRACE(button.name + " " + std::to_string(button.side));
        const int top = static_cast<int>(bar->contentRect().size.height - button.frame.maxY());
        const std::string crop = shot + "." + button.name + "-" + std::to_string(button.side) + ".png";
        runCommand("convert " + shot + " -crop " + std::to_string(button.side) + "x" + std::to_string(button.side) + "+"
            + std::to_string(static_cast<int>(button.frame.origin.x)) + "+" + std::to_string(top) + " +repage " + crop);
        EXPECT_GT(colourCount(crop), 4) << "a drawing, not a blank or a one-colour box";
        if (button.side == 32)
            crops[button.name] = crop;
    }
    for (const auto& [a, pathA] : crops) {
        for (const auto& [b, pathB] : crops) {
            if (a < b)
                EXPECT_NE(runCommand("compare -metric AE " + pathA + " " + pathB + " null: 2>&1"), "0") << a << " as " << b;
        }
    }
    windows_.setResources(nullptr);
}

// A pull-down menu pops up without its title item; the keyboard passes the
// separator; the chosen item's action runs after the menu closed.
TEST_F(QtWindowSystemTest, APullDownMenuShowsItsEntriesAndRunsTheChosenOne)
{
    std::unique_ptr<Window> bar = windows_.createWindow({ "Bar", Rect(100, 100, 300, 60), WindowStyle::Borderless, {} });
    auto& anchor = bar->contentView().addSubview(std::make_unique<View>("anchor", Rect(10, 50, 0, 0)));
    bar->orderFront();
    Menu menu;
    menu.setPullsDown(true);
    std::vector<std::string> ran;
    menu.addItem(Menu::Item { "", [&ran] { ran.push_back("title"); } });
    menu.addItem(Menu::Item { "Notes", [&ran] { ran.push_back("Notes"); } });
    menu.addItem(Menu::Item::separatorItem());
    Menu::Item exam { "Exam", [&ran] { ran.push_back("Exam"); } };
    exam.checked = true;
    menu.addItem(exam);
    bool closed = false;
    menu.setDidClose([&] { closed = ran.empty(); });
    const std::set<std::string> before = windowsOfThisProcess();
    runtime_.globalQueue().async([before] {
        // The menu is the window that comes; it takes the keyboard.
        for (int tries = 0; tries < 600; ++tries) {
            std::set<std::string> now = windowsOfThisProcess();
            for (const std::string& id : now) {
                if (!before.count(id)) {
                    saveScreenshot("pull-down-menu", id);
                    runCommand("xdotool key Down Down Return");
                    return;
                }
            }
            usleep(100000);
        }
    });
    windows_.popUpMenu(menu, anchor);
    EXPECT_TRUE(closed) << "told closed before the action";
    EXPECT_EQ(ran, (std::vector<std::string> { "Exam" }));
}

}
}
