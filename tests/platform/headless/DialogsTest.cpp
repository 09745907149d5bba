#include "MachineTestSupport.h"

#include "platform/ui/Label.h"
#include "platform/ui/WindowDialogService.h"

namespace lorvane {
namespace {

using testing_support::MachineTest;
using Kind = HeadlessOperator::ShownDialog::Kind;
using Strings = std::vector<std::string>;

class DialogsTest : public MachineTest {
protected:
    Alert alert(const std::string& message, Strings buttons = { "OK", "Cancel" })
    {
        Alert alert = dialogs_.newAlert();
        alert.messageText = message;
        alert.informativeText = "More about " + message;
        alert.buttons = std::move(buttons);
        alert.alertStyle = AlertStyle::Critical;
        return alert;
    }

    WindowDialogService& dialogs_ = machine_.dialogs();
};

TEST_F(DialogsTest, AnAlertIsAWindowAnsweredThroughItsButtons)
{
    windows_.setLevelMapper([](int level) { return level == kModalPanelWindowLevel ? 30 : level; });
    const Alert quit = alert("Quit Lorvane", { "Quit", "Cancel" });
    Window* window = windows_.window(quit.window);
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible()) << "shown only when it runs";
    EXPECT_EQ(window->level(), 30) << "the modal-panel level, through the mapper";
    window->setLevelExact(kModalPanelWindowLevel);

    user_.answerModalRun([&](Window& running) {
        EXPECT_EQ(&running, window);
        EXPECT_EQ(running.level(), kModalPanelWindowLevel) << "the program's choice stays";
        EXPECT_EQ(
            running.contentView().find<Label>(WindowDialogService::kAlertMessageText)->stringValue(), "Quit Lorvane");
        EXPECT_TRUE(user_.click(running, "alertButton1")) << user_.lastRefusal();
    });
    EXPECT_EQ(dialogs_.runModal(quit), kAlertSecondButtonReturn);
    EXPECT_FALSE(windows_.window(quit.window)) << "the window goes with the run";

    ASSERT_EQ(user_.dialogsShown().size(), 1u);
    const HeadlessOperator::ShownDialog& shown = user_.dialogsShown().front();
    EXPECT_EQ(shown.kind, Kind::ModalAlert);
    EXPECT_EQ(shown.window, quit.window);
    EXPECT_EQ(shown.messageText, "Quit Lorvane");
    EXPECT_EQ(shown.informativeText, "More about Quit Lorvane");
    EXPECT_EQ(shown.buttons, (Strings { "Quit", "Cancel" }));
    EXPECT_EQ(shown.alertStyle, AlertStyle::Critical);
    EXPECT_FALSE(shown.parent);
}

TEST_F(DialogsTest, ScriptedAnswersAreTakenInOrder)
{
    auto browser = showWindow("browser");
    user_.answerAlert(kAlertSecondButtonReturn, "First");
    user_.answerPassword("secret", "Password:");
    user_.cancelPassword();
    user_.answerAlert(kAlertFirstButtonReturn, "Failed");

    EXPECT_EQ(dialogs_.runModal(alert("First")), kAlertSecondButtonReturn);
    PasswordDialogResult typed = dialogs_.runPasswordDialog({ "Password:", "Title", browser->handle() });
    EXPECT_EQ(typed.returnCode, kPasswordDialogOK);
    EXPECT_EQ(typed.password.view(), "secret");
    PasswordDialogResult cancelled = dialogs_.runPasswordDialog({ "Again:", std::nullopt, WindowHandle() });
    EXPECT_EQ(cancelled.returnCode, kPasswordDialogCancel);
    EXPECT_TRUE(cancelled.password.empty());
    dialogs_.presentError(Error::make("domain", 1, "Failed", "It broke.", "Try again."), browser->handle());

    EXPECT_EQ(user_.unusedAnswers(), 0u);
    const auto& shown = user_.dialogsShown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].kind, Kind::PasswordDialog);
    EXPECT_EQ(shown[1].windowTitle, "Title");
    EXPECT_EQ(shown[1].parent, browser->handle()) << "a sheet on its parent";
    EXPECT_EQ(shown[2].windowTitle, "");
    EXPECT_FALSE(shown[2].parent);
    EXPECT_EQ(shown[3].kind, Kind::ModalAlert);
    EXPECT_EQ(shown[3].informativeText, "It broke.\n\nTry again.");
    EXPECT_EQ(shown[3].buttons, Strings { "OK" });
    EXPECT_EQ(shown[3].parent, browser->handle());
    EXPECT_EQ(windows_.orderedWindows(), std::vector<Window*> { browser.get() }) << "every dialog window went";
}

TEST_F(DialogsTest, APasswordDialogOnAParentHoldsTheParent)
{
    auto browser = showWindow("browser");
    int clicks = 0;
    addButton(*browser, "reload", clicks);
    user_.answerModalRun([&](Window& dialog) {
        EXPECT_EQ(windows_.sheetParent(dialog), browser.get());
        EXPECT_FALSE(user_.click(*browser, "reload"));
        EXPECT_TRUE(user_.type(dialog, WindowDialogService::kPasswordField, "typed")) << user_.lastRefusal();
        EXPECT_TRUE(user_.pressEnter(dialog, WindowDialogService::kPasswordField)) << "presses OK, the default button";
    });
    PasswordDialogResult result
        = dialogs_.runPasswordDialog({ "Enter quit password:", std::nullopt, browser->handle() });
    EXPECT_EQ(result.returnCode, kPasswordDialogOK);
    EXPECT_EQ(result.password.view(), "typed");
    EXPECT_TRUE(user_.click(*browser, "reload"));
    EXPECT_EQ(clicks, 1);
}

TEST_F(DialogsTest, ADialogWithoutAFittingAnswerIsReportedAndGivenUp)
{
    struct Case {
        const char* name;
        std::function<void(HeadlessOperator&)> script;
        bool password; // a password dialog is shown, else an alert
        const char* problem;
    } cases[] = {
        { "no answer for an alert", [](auto&) {}, false, "no scripted answer for the modal alert \"Question\"" },
        { "no answer for a password", [](auto&) {}, true, "no scripted answer for the password dialog \"Question\"" },
        { "answer of another kind", [](auto& user) { user.answerPassword("x"); }, false,
            "the script answers a password dialog, but a modal alert \"Question\" was shown" },
        { "answer for another message", [](auto& user) { user.answerAlert(kAlertFirstButtonReturn, "Other"); }, false,
            "the script answers the modal alert \"Other\", but \"Question\" was shown" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script(user_);
        if (c.password) {
            PasswordDialogResult result = dialogs_.runPasswordDialog({ "Question", std::nullopt, WindowHandle() });
            EXPECT_EQ(result.returnCode, kPasswordDialogCancel);
        } else {
            EXPECT_EQ(dialogs_.runModal(alert("Question")), kModalResponseAbort);
        }
        EXPECT_EQ(failures_, Strings { c.problem });
        failures_.clear();
        EXPECT_EQ(user_.unusedAnswers(), 0u);
    }
}

// A person reads a dialog's texts whole: a shown label of an alert or a
// password dialog too low for its text, as the window system measures it, is
// reported; a text that fits, or a label hidden with its group, is not.
TEST_F(DialogsTest, ADialogWithATextCutByItsLabelIsReported)
{
    const std::string text = "A long message that needs several lines at this width to show whole.";
    const double needed = windows_.textSize(AttributedString(text), 200).height;
    ASSERT_GT(needed, 40) << "several lines";
    struct Case {
        const char* name;
        std::string_view kind;
        double labelHeight;
        bool hidden;
        std::vector<std::string> failures;
    };
    const Case kCases[] = {
        { "alert, text fits", WindowDialogService::kAlertWindowKind, needed, false, {} },
        { "alert, text cut", WindowDialogService::kAlertWindowKind, 20, false,
            { "the text \"" + text + "\" is cut: it needs " + std::to_string(needed)
                + " points, its label is 20.000000 high" } },
        { "alert, cut label hidden", WindowDialogService::kAlertWindowKind, 20, true, {} },
        { "password dialog, text cut", WindowDialogService::kPasswordDialogWindowKind, 20, false,
            { "the text \"" + text + "\" is cut: it needs " + std::to_string(needed)
                + " points, its label is 20.000000 high" } },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Window> dialog = showWindow(std::string(c.kind));
        auto& group = dialog->contentView().addSubview(std::make_unique<View>("group", Rect(0, 0, 400, 300)));
        group.addSubview(std::make_unique<Label>("message", Rect(10, 200, 200, c.labelHeight))).setStringValue(text);
        group.setHidden(c.hidden);
        user_.answerModalRun([this](Window&) { windows_.stopModal(kAlertFirstButtonReturn); });
        EXPECT_EQ(windows_.runModal(*dialog), kAlertFirstButtonReturn);
        EXPECT_EQ(failures_, c.failures);
        failures_.clear();
    }
}

TEST_F(DialogsTest, AnAnswerThatIsNoButtonEndsTheRunWithItsCode)
{
    user_.answerAlert(kModalResponseAbort, "Question");
    EXPECT_EQ(dialogs_.runModal(alert("Question")), kModalResponseAbort);
}

TEST_F(DialogsTest, AlertSheetsStayOpenUntilAnswered)
{
    auto browser = showWindow("browser");
    std::vector<std::pair<std::string, ModalResponse>> answered;
    const Alert first = alert("First");
    const Alert second = alert("Second");
    EXPECT_NE(first.window, second.window);
    dialogs_.beginSheet(first, browser->handle(), [&](ModalResponse r) { answered.emplace_back("First", r); });
    dialogs_.beginSheet(second, browser->handle(), [&](ModalResponse r) { answered.emplace_back("Second", r); });
    EXPECT_TRUE(answered.empty());
    ASSERT_EQ(user_.pendingSheets().size(), 1u) << "the second waits for the first";
    EXPECT_EQ(user_.pendingSheets()[0].messageText, "First");
    EXPECT_EQ(user_.pendingSheets()[0].kind, Kind::Sheet);
    EXPECT_EQ(user_.pendingSheets()[0].parent, browser->handle());

    ASSERT_TRUE(user_.endSheet(first.window, kAlertSecondButtonReturn));
    EXPECT_FALSE(windows_.window(first.window));
    ASSERT_EQ(user_.pendingSheets().size(), 1u);
    EXPECT_EQ(user_.pendingSheets()[0].messageText, "Second");
    EXPECT_FALSE(user_.endSheet(first.window, kAlertFirstButtonReturn));
    ASSERT_TRUE(user_.endSheet(second.window, kAlertFirstButtonReturn));
    EXPECT_EQ(answered,
        (std::vector<std::pair<std::string, ModalResponse>> {
            { "First", kAlertSecondButtonReturn }, { "Second", kAlertFirstButtonReturn } }));
    EXPECT_TRUE(user_.pendingSheets().empty());

    // Without a parent, or on one that was closed, the sheet runs modally
    // and answers at once.
    browser->close();
    for (WindowHandle parent : { WindowHandle(), browser->handle() }) {
        user_.answerAlert(kAlertFirstButtonReturn, "Third");
        dialogs_.beginSheet(alert("Third"), parent, [&](ModalResponse r) { answered.emplace_back("Third", r); });
        EXPECT_EQ(answered.back(), std::make_pair(std::string("Third"), kAlertFirstButtonReturn));
        EXPECT_EQ(user_.dialogsShown().back().kind, Kind::ModalAlert);
    }
}

TEST_F(DialogsTest, AnAlertKeepsItsWindowUntilItRuns)
{
    const Alert unused = alert("Unused");
    EXPECT_TRUE(windows_.window(unused.window));
    // Running an alert whose window went before gives it a new window.
    user_.answerAlert(kAlertFirstButtonReturn, "Unused");
    EXPECT_EQ(dialogs_.runModal(unused), kAlertFirstButtonReturn);
    user_.answerAlert(kAlertSecondButtonReturn, "Unused");
    EXPECT_EQ(dialogs_.runModal(unused), kAlertSecondButtonReturn);
    EXPECT_NE(user_.dialogsShown()[1].window, unused.window);
}

}
}
