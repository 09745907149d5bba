#include "platform/headless/HeadlessDialogService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorvane {
namespace {

using Kind = HeadlessDialogService::Kind;

class HeadlessDialogServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialogs_.setUnansweredHandler([this](const std::string& problem) { problems_.push_back(problem); });
    }

    static Alert alert(HeadlessDialogService& dialogs, const std::string& message)
    {
        Alert alert = dialogs.newAlert();
        alert.messageText = message;
        alert.addButtonWithTitle("OK");
        alert.addButtonWithTitle("Cancel");
        return alert;
    }

    HeadlessDialogService dialogs_;
    std::vector<std::string> problems_;
};

TEST_F(HeadlessDialogServiceTest, ScriptedAnswersAreTakenInOrder)
{
    dialogs_.answerAlert(kAlertSecondButtonReturn, "First");
    dialogs_.answerPassword("secret", "Password:");
    dialogs_.cancelPassword();
    dialogs_.acknowledgeError("Failed");

    EXPECT_EQ(dialogs_.runModal(alert(dialogs_, "First")), kAlertSecondButtonReturn);
    PasswordDialogResult typed = dialogs_.runPasswordDialog({ "Password:", "Title", WindowHandle(3) });
    EXPECT_EQ(typed.returnCode, kPasswordDialogOK);
    EXPECT_EQ(typed.password.view(), "secret");
    PasswordDialogResult cancelled = dialogs_.runPasswordDialog({ "Again:", std::nullopt, WindowHandle() });
    EXPECT_EQ(cancelled.returnCode, kPasswordDialogCancel);
    EXPECT_TRUE(cancelled.password.empty());
    dialogs_.presentError(Error::make("domain", 1, "Failed"), WindowHandle(4));

    EXPECT_TRUE(problems_.empty());
    EXPECT_EQ(dialogs_.unusedAnswers(), 0u);
    ASSERT_EQ(dialogs_.shown().size(), 4u);
    EXPECT_EQ(dialogs_.shown()[0].kind, Kind::ModalAlert);
    EXPECT_EQ(dialogs_.shown()[1].passwordDialog.windowTitle, "Title");
    EXPECT_EQ(dialogs_.shown()[1].parent, WindowHandle(3));
    EXPECT_EQ(dialogs_.shown()[3].kind, Kind::Error);
    EXPECT_EQ(dialogs_.shown()[3].parent, WindowHandle(4));
}

TEST_F(HeadlessDialogServiceTest, ADialogWithoutAFittingAnswerIsReportedAndGivenUp)
{
    struct Case {
        const char* name;
        std::function<void(HeadlessDialogService&)> script;
        bool password; // a password dialog is shown, else an alert
        const char* problem;
    } cases[] = {
        { "no answer for an alert", [](auto&) {}, false, "no scripted answer for the modal alert \"Question\"" },
        { "no answer for a password", [](auto&) {}, true, "no scripted answer for the password dialog \"Question\"" },
        { "answer of another kind", [](auto& dialogs) { dialogs.answerPassword("x"); }, false,
            "the script answers a password dialog, but a modal alert \"Question\" was shown" },
        { "answer for another message", [](auto& dialogs) { dialogs.answerAlert(kAlertFirstButtonReturn, "Other"); },
            false, "the script answers the modal alert \"Other\", but \"Question\" was shown" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        problems_.clear();
        c.script(dialogs_);
        if (c.password) {
            PasswordDialogResult result = dialogs_.runPasswordDialog({ "Question", std::nullopt, WindowHandle() });
            EXPECT_EQ(result.returnCode, kPasswordDialogCancel);
        } else {
            EXPECT_EQ(dialogs_.runModal(alert(dialogs_, "Question")), kModalResponseAbort);
        }
        EXPECT_EQ(problems_, std::vector<std::string> { c.problem });
        EXPECT_EQ(dialogs_.unusedAnswers(), 0u);
    }
}

TEST(HeadlessDialogServiceDeathTest, AnUnansweredDialogStopsTheProcessByDefault)
{
    HeadlessDialogService dialogs;
    EXPECT_DEATH((void)dialogs.runModal(dialogs.newAlert()), "no scripted answer");
}

TEST_F(HeadlessDialogServiceTest, SheetsStayOpenUntilAnswered)
{
    std::vector<std::pair<std::string, ModalResponse>> answered;
    const Alert first = alert(dialogs_, "First");
    const Alert second = alert(dialogs_, "Second");
    EXPECT_NE(first.window, second.window);
    dialogs_.beginSheet(first, WindowHandle(9), [&](ModalResponse r) { answered.emplace_back("First", r); });
    dialogs_.beginSheet(second, WindowHandle(9), [&](ModalResponse r) { answered.emplace_back("Second", r); });
    EXPECT_TRUE(answered.empty());
    ASSERT_EQ(dialogs_.pendingSheets().size(), 2u);
    EXPECT_EQ(dialogs_.pendingSheets()[0].messageText, "First");

    ASSERT_TRUE(dialogs_.endSheet(second.window, kAlertSecondButtonReturn));
    EXPECT_FALSE(dialogs_.endSheet(second.window, kAlertFirstButtonReturn));
    ASSERT_TRUE(dialogs_.endSheet(first.window, kAlertFirstButtonReturn));
    EXPECT_EQ(answered,
        (std::vector<std::pair<std::string, ModalResponse>> {
            { "Second", kAlertSecondButtonReturn }, { "First", kAlertFirstButtonReturn } }));
    EXPECT_TRUE(dialogs_.pendingSheets().empty());

    // Without a parent the sheet runs modally and answers at once.
    dialogs_.answerAlert(kAlertFirstButtonReturn, "Third");
    dialogs_.beginSheet(
        alert(dialogs_, "Third"), WindowHandle(), [&](ModalResponse r) { answered.emplace_back("Third", r); });
    EXPECT_EQ(answered.back(), std::make_pair(std::string("Third"), kAlertFirstButtonReturn));
    EXPECT_TRUE(problems_.empty());
}

}
}
