#include "AppTestSupport.h"

#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WindowDialogService.h"

namespace lorvane::testing_support {
namespace {

using Shown = HeadlessOperator::ShownDialog;
using Dialogs = WindowDialogService;

class PasswordDialogsTest : public ControllerTest {
protected:
    bool listed(WindowHandle window)
    {
        const auto& windows = controller().modalAlertWindows();
        return std::find(windows.begin(), windows.end(), window) != windows.end();
    }

    // What the user name and password handler got.
    struct Answer {
        std::string username;
        std::string password;
        int64_t code = -1;
        int calls = 0;
    };
    QVTController::UsernamePasswordHandler recordInto(std::shared_ptr<Answer> answer)
    {
        return [answer](const std::string& username, const SecureString& password, int64_t code) {
            answer->username = username;
            answer->password = std::string(password.view());
            answer->code = code;
            ++answer->calls;
        };
    }
    Window& usernameDialog()
    {
        Window* dialog = controller().enterUsernamePasswordDialogWindow();
        EXPECT_NE(dialog, nullptr);
        return *dialog;
    }
};

// The password dialog --------------------------------------------------------------------

TEST_F(PasswordDialogsTest, AnsweredOrCancelledWithoutAParentIsListedWhileItRuns)
{
    born();
    bool listedWhileRunning = false;
    user_.answerModalRun([&](Window& window) {
        listedWhileRunning = listed(window.handle());
        EXPECT_TRUE(user_.type(window, Dialogs::kPasswordField, "sesame"));
        EXPECT_TRUE(user_.click(window, Dialogs::kPasswordOKButton));
    });
    EXPECT_EQ(controller().showEnterPasswordDialog("Enter quit password:", WindowHandle(), std::nullopt), 1);
    EXPECT_TRUE(listedWhileRunning);
    EXPECT_EQ(controller().enterPassword().view(), "sesame");
    EXPECT_TRUE(controller().modalAlertWindows().empty());

    user_.cancelPassword("Enter quit password:");
    EXPECT_EQ(controller().showEnterPasswordDialog("Enter quit password:", WindowHandle(), std::nullopt), 0);
    EXPECT_TRUE(controller().enterPassword().view().empty());
    EXPECT_TRUE(controller().modalAlertWindows().empty());
}

TEST_F(PasswordDialogsTest, ParentChoiceAndTitle)
{
    struct Case {
        const char* name;
        bool parentGiven;
        bool fullScreen;
        bool assessmentMode;
        std::optional<std::string> title;
        bool sheet;
        std::string windowTitle;
        std::vector<TextRun> message;
    };
    const TextRun plain { "Enter administrator password:", Font::system(), std::nullopt, 0 };
    const TextRun boldTitle { "T\n", Font::boldSystem(), std::nullopt, 5 };
    const Case kCases[] = {
        { "sheet on a window with a title", true, false, false, "T", true, "T", { boldTitle, plain } },
        { "sheet on a window without a title", true, false, false, std::nullopt, true, "", { plain } },
        { "sheet with an empty title", true, false, false, "", true, "", { plain } },
        { "free window with a title", false, false, false, "T", false, "T", { plain } },
        { "full-screen main window gives a free window", true, true, false, "T", false, "T", { plain } },
        { "assessment mode makes it a sheet after all", true, true, true, "T", true, "T", { boldTitle, plain } },
        { "assessment mode without a window", false, false, true, std::nullopt, true, "", { plain } },
    };
    born();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        browser().setMainBrowserWindowIsFullScreen(c.fullScreen);
        controller().setIsAACEnabled(c.assessmentMode);
        user_.forgetShownDialogs();
        std::vector<TextRun> message;
        std::string title;
        WindowHandle parentAtRun;
        user_.answerModalRun([&](Window& window) {
            message = window.contentView().find<Label>(Dialogs::kPasswordMessage)->attributedStringValue().runs();
            title = window.title();
            for (const Shown& shown : user_.pendingSheets())
                parentAtRun = shown.parent;
            EXPECT_EQ(listed(window.handle()), !c.sheet);
            EXPECT_TRUE(user_.click(window, Dialogs::kPasswordCancelButton));
        });
        const WindowHandle parent = c.parentGiven ? mainBrowserWindow_->handle() : WindowHandle();
        EXPECT_EQ(controller().showEnterPasswordDialog("Enter administrator password:", parent, c.title), 0);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(title, c.windowTitle);
        EXPECT_EQ(mainBrowserWindow_->isVisible(), true);
        EXPECT_TRUE(controller().modalAlertWindows().empty());
    }
}

// The user name and password dialog -------------------------------------------------------------

TEST_F(PasswordDialogsTest, UsernamePasswordAnsweredCancelledAndClosedByTheProgram)
{
    struct Case {
        const char* name;
        std::function<void(Window&)> act;
        std::string username;
        std::string password;
        int64_t code;
    };
    const std::vector<Case> cases {
        { "OK",
            [this](Window& dialog) {
                EXPECT_TRUE(user_.type(dialog, QVTController::kUsernameField, "alice"));
                EXPECT_TRUE(user_.type(dialog, QVTController::kPasswordSecureField, "s3cret"));
                EXPECT_TRUE(user_.click(dialog, QVTController::kUsernamePasswordOKButton));
            },
            "alice", "s3cret", 1 },
        { "Return in the password field confirms",
            [this](Window& dialog) {
                EXPECT_TRUE(user_.type(dialog, QVTController::kPasswordSecureField, "s3cret"));
                EXPECT_TRUE(user_.pressEnter(dialog, QVTController::kPasswordSecureField));
            },
            "preset", "s3cret", 1 },
        { "Return in the user name field confirms",
            [this](Window& dialog) {
                EXPECT_TRUE(user_.type(dialog, QVTController::kUsernameField, "bob"));
                EXPECT_TRUE(user_.pressEnter(dialog, QVTController::kUsernameField));
            },
            "bob", "", 1 },
        { "confirmed empty: cancelled",
            [this](Window& dialog) {
                EXPECT_TRUE(user_.type(dialog, QVTController::kUsernameField, ""));
                EXPECT_TRUE(user_.click(dialog, QVTController::kUsernamePasswordOKButton));
            },
            "", "", 0 },
        { "Cancel keeps the password typed but empties the user name",
            [this](Window& dialog) {
                EXPECT_TRUE(user_.type(dialog, QVTController::kPasswordSecureField, "typed"));
                EXPECT_TRUE(user_.click(dialog, QVTController::kUsernamePasswordCancelButton));
            },
            "", "typed", 0 },
        { "closed by the program",
            [this](Window& dialog) {
                EXPECT_TRUE(user_.type(dialog, QVTController::kPasswordSecureField, "half"));
                controller().hideEnterUsernamePasswordDialog();
            },
            "", "", 2 },
    };
    born();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = std::make_shared<Answer>();
        browser().setMainBrowserWindowIsFullScreen(true);
        controller().showEnterUsernamePasswordDialog(
            "The server asks for a log-in.", mainBrowserWindow_->handle(), "Log in", "preset", recordInto(answer));
        Window& dialog = usernameDialog();
        // Free-standing (the main window is full-screen), listed while open.
        EXPECT_TRUE(listed(dialog.handle()));
        EXPECT_EQ(dialog.title(), "Log in");
        EXPECT_EQ(dialog.contentView().find<TextField>(QVTController::kUsernameField)->stringValue().view(), "preset");
        EXPECT_EQ(dialog.firstResponder()->identifier(), QVTController::kPasswordSecureField);
        EXPECT_EQ(answer->calls, 0);
        c.act(dialog);
        EXPECT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->username, c.username);
        EXPECT_EQ(answer->password, c.password);
        EXPECT_EQ(answer->code, c.code);
        EXPECT_EQ(controller().enterUsernamePasswordDialogWindow(), nullptr);
        EXPECT_TRUE(controller().modalAlertWindows().empty());
    }
}

TEST_F(PasswordDialogsTest, ASecondRequestEndsTheOpenOneWithCode2)
{
    born();
    auto first = std::make_shared<Answer>();
    auto second = std::make_shared<Answer>();
    controller().showEnterUsernamePasswordDialog("First", mainBrowserWindow_->handle(), std::nullopt, "", recordInto(first));
    EXPECT_EQ(usernameDialog().firstResponder()->identifier(), QVTController::kUsernameField);
    EXPECT_TRUE(user_.type(usernameDialog(), QVTController::kUsernameField, "bob"));
    controller().showEnterUsernamePasswordDialog("Second", mainBrowserWindow_->handle(), std::nullopt, "", recordInto(second));
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(first->code, 2);
    EXPECT_EQ(first->username, "");
    EXPECT_EQ(second->calls, 0);
    Window& dialog = usernameDialog();
    EXPECT_EQ(dialog.contentView().find<Label>(QVTController::kUsernamePasswordText)->stringValue(), "Second");
    EXPECT_TRUE(user_.type(dialog, QVTController::kUsernameField, "carol"));
    EXPECT_TRUE(user_.click(dialog, QVTController::kUsernamePasswordOKButton));
    EXPECT_EQ(second->calls, 1);
    EXPECT_EQ(second->code, 1);
    EXPECT_EQ(second->username, "carol");
    EXPECT_EQ(first->calls, 1);
}

TEST_F(PasswordDialogsTest, UsernamePasswordParentChoice)
{
    struct Case {
        const char* name;
        bool parentGiven;
        bool fullScreen;
        bool preferencesOpen;
        bool assessmentMode;
        bool sheet;
        bool listedInRegistry;
    } const kCases[] = {
        { "sheet on the given window", true, false, false, false, true, false },
        { "full-screen main window: free", true, true, false, false, false, true },
        { "preferences open: free", true, false, true, false, false, true },
        { "no window: free", false, false, false, false, false, true },
        { "assessment mode: sheet on the main window, still listed", false, false, false, true, true, true },
    };
    born();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        browser().setMainBrowserWindowIsFullScreen(c.fullScreen);
        controller().preferencesController();
        preferences().setPreferencesAreOpen(c.preferencesOpen);
        controller().setIsAACEnabled(c.assessmentMode);
        auto answer = std::make_shared<Answer>();
        controller().showEnterUsernamePasswordDialog("Log in", c.parentGiven ? mainBrowserWindow_->handle() : WindowHandle(),
            std::nullopt, "", recordInto(answer));
        Window& dialog = usernameDialog();
        EXPECT_EQ(listed(dialog.handle()), c.listedInRegistry);
        // A sheet covers its parent: the main window takes no clicks.
        EXPECT_EQ(!user_.click(*mainBrowserWindow_), c.sheet) << user_.lastRefusal();
        controller().hideEnterUsernamePasswordDialog();
        EXPECT_EQ(answer->code, 2);
        EXPECT_TRUE(controller().modalAlertWindows().empty());
    }
}

// The exam's windows brought to the front again (the kiosk reinforced as the
// exam starts) leave the keyboard with a log-in sheet open on them: the
// person types into the sheet, not into the page under it.
TEST_F(PasswordDialogsTest, TheLogInSheetKeepsTheKeyboardWhenTheExamIsBroughtToTheFront)
{
    born();
    // Free-standing above the full-screen exam, as in an exam.
    browser().setMainBrowserWindowIsFullScreen(true);
    auto answer = std::make_shared<Answer>();
    controller().showEnterUsernamePasswordDialog(
        "The server asks for a log-in.", mainBrowserWindow_->handle(), "Log in", "", recordInto(answer));
    Window& dialog = usernameDialog();
    ASSERT_EQ(machine_.windowSystem().keyWindow(), &dialog);
    const size_t keyChangesBefore = machine_.windowSystem().keyWindowHistory().size();
    center_.post("requestReinforceKioskMode");
    runtime_.runUntilIdle();
    EXPECT_EQ(machine_.windowSystem().keyWindow(), &dialog);
    // Not even for a moment does another window take the keyboard: on a
    // desktop the keys typed meanwhile would go to the page.
    const std::vector<WindowHandle>& history = machine_.windowSystem().keyWindowHistory();
    EXPECT_EQ(std::vector<WindowHandle>(history.begin() + static_cast<std::ptrdiff_t>(keyChangesBefore), history.end()),
        std::vector<WindowHandle>());
    EXPECT_TRUE(user_.type(dialog, QVTController::kUsernameField, "alice"));
    EXPECT_TRUE(user_.pressEnter(dialog, QVTController::kUsernameField));
    EXPECT_EQ(answer->username, "alice");
}

TEST_F(PasswordDialogsTest, HidingWhenNothingIsOpenDoesNothing)
{
    born();
    controller().hideEnterUsernamePasswordDialog();
    EXPECT_TRUE(controller().modalAlertWindows().empty());
}

}
}
