#include "platform/headless/HeadlessDialogService.h"

#include "platform/core/Assert.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace lorvane {

namespace {

const char* kindName(HeadlessDialogService::Kind kind)
{
    switch (kind) {
    case HeadlessDialogService::Kind::ModalAlert:
        return "modal alert";
    case HeadlessDialogService::Kind::Sheet:
        return "sheet";
    case HeadlessDialogService::Kind::PasswordDialog:
        return "password dialog";
    case HeadlessDialogService::Kind::Error:
        return "error presentation";
    }
    return "dialog";
}

}

HeadlessDialogService::HeadlessDialogService()
    : unansweredHandler_([](const std::string& problem) {
        std::fprintf(stderr, "HeadlessDialogService: %s\n", problem.c_str());
        LORVANE_ASSERT(!"a dialog was shown that no script answers");
    })
{
}

HeadlessDialogService::~HeadlessDialogService() = default;

void HeadlessDialogService::answerAlert(ModalResponse response, std::optional<std::string> expectedMessage)
{
    script_.push_back({ Kind::ModalAlert, response, {}, std::move(expectedMessage) });
}

void HeadlessDialogService::answerPassword(std::string_view password, std::optional<std::string> expectedMessage)
{
    script_.push_back({ Kind::PasswordDialog, kPasswordDialogOK, SecureString(password), std::move(expectedMessage) });
}

void HeadlessDialogService::cancelPassword(std::optional<std::string> expectedMessage)
{
    script_.push_back({ Kind::PasswordDialog, kPasswordDialogCancel, {}, std::move(expectedMessage) });
}

void HeadlessDialogService::acknowledgeError(std::optional<std::string> expectedDescription)
{
    script_.push_back({ Kind::Error, kAlertFirstButtonReturn, {}, std::move(expectedDescription) });
}

void HeadlessDialogService::setUnansweredHandler(UnansweredHandler handler)
{
    LORVANE_ASSERT(handler);
    unansweredHandler_ = std::move(handler);
}

std::vector<Alert> HeadlessDialogService::pendingSheets() const
{
    std::vector<Alert> alerts;
    for (const auto& sheet : openSheets_)
        alerts.push_back(sheet.alert);
    return alerts;
}

bool HeadlessDialogService::endSheet(WindowHandle alertWindow, ModalResponse response)
{
    auto found = std::find_if(openSheets_.begin(), openSheets_.end(),
        [&](const OpenSheet& sheet) { return sheet.alert.window == alertWindow; });
    if (found == openSheets_.end())
        return false;
    SheetCompletion completion = std::move(found->completion);
    openSheets_.erase(found);
    if (completion)
        completion(response);
    return true;
}

Alert HeadlessDialogService::newAlert()
{
    Alert alert;
    alert.window = WindowHandle(nextWindowId_++);
    return alert;
}

ModalResponse HeadlessDialogService::runModal(const Alert& alert)
{
    shown_.push_back({ Kind::ModalAlert, alert, {}, {}, {} });
    std::optional<Answer> answer = takeAnswer(Kind::ModalAlert, alert.messageText);
    return answer ? answer->response : kModalResponseAbort;
}

void HeadlessDialogService::beginSheet(const Alert& alert, WindowHandle parent, SheetCompletion completion)
{
    if (!parent) {
        ModalResponse response = runModal(alert);
        if (completion)
            completion(response);
        return;
    }
    shown_.push_back({ Kind::Sheet, alert, {}, {}, parent });
    openSheets_.push_back({ alert, std::move(completion) });
}

PasswordDialogResult HeadlessDialogService::runPasswordDialog(const PasswordDialog& dialog)
{
    shown_.push_back({ Kind::PasswordDialog, {}, dialog, {}, dialog.parent });
    std::optional<Answer> answer = takeAnswer(Kind::PasswordDialog, dialog.message);
    PasswordDialogResult result;
    if (answer && answer->response == kPasswordDialogOK) {
        result.returnCode = kPasswordDialogOK;
        result.password = std::move(answer->password);
    }
    return result;
}

void HeadlessDialogService::presentError(const Error& error, WindowHandle parent)
{
    shown_.push_back({ Kind::Error, {}, {}, error, parent });
    (void)takeAnswer(Kind::Error, error.localizedDescription);
}

std::optional<HeadlessDialogService::Answer> HeadlessDialogService::takeAnswer(Kind kind, const std::string& message)
{
    if (script_.empty()) {
        unansweredHandler_(std::string("no scripted answer for the ") + kindName(kind) + " \"" + message + "\"");
        return std::nullopt;
    }
    Answer answer = std::move(script_.front());
    script_.pop_front();
    if (answer.kind != kind) {
        unansweredHandler_(std::string("the script answers a ") + kindName(answer.kind) + ", but a " + kindName(kind)
            + " \"" + message + "\" was shown");
        return std::nullopt;
    }
    if (answer.expectedMessage && *answer.expectedMessage != message) {
        unansweredHandler_(std::string("the script answers the ") + kindName(kind) + " \"" + *answer.expectedMessage
            + "\", but \"" + message + "\" was shown");
        return std::nullopt;
    }
    return answer;
}

}
