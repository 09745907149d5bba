#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/ui/DialogService.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The window system's dialogs without a display: every dialog is recorded,
// and the user's answers come from a script the test (or a run without a
// display) writes beforehand.
//
// Modal dialogs (runModal, runPasswordDialog, presentError, and beginSheet
// without a parent) take the next scripted answer at once. It must be of the
// dialog's kind, and when it names a message, that message. A dialog without
// a fitting answer is reported to the unanswered handler and then ends as if
// the window system had given up: kModalResponseAbort for an alert,
// kPasswordDialogCancel for the password dialog. The default handler stops
// the process (LORVANE_ASSERT), so a dialog nobody expected fails a test
// instead of hanging it; tests install a handler that records a test
// failure, a fuzzer one that ignores it.
//
// Sheets on a parent stay open until endSheet() answers them, as a user
// would later; pendingSheets() lists them.
//
// Threads: main thread only, like every DialogService. Sheet completions run
// inside endSheet().
class HeadlessDialogService final : public DialogService {
public:
    enum class Kind { ModalAlert, Sheet, PasswordDialog, Error };

    // One dialog as it was shown.
    struct Shown {
        Kind kind;
        Alert alert; // ModalAlert and Sheet
        PasswordDialog passwordDialog; // PasswordDialog
        Error error; // Error
        WindowHandle parent; // Sheet, Error
    };

    using UnansweredHandler = std::function<void(const std::string& problem)>;

    HeadlessDialogService();
    ~HeadlessDialogService() override;

    // The script ------------------------------------------------------------
    // The next modal alert is answered with `response`; when `expectedMessage`
    // is given, the alert must show that message.
    void answerAlert(ModalResponse response, std::optional<std::string> expectedMessage = std::nullopt);
    // The next password dialog is closed with OK and `password`.
    void answerPassword(std::string_view password, std::optional<std::string> expectedMessage = std::nullopt);
    // The next password dialog is closed with Cancel.
    void cancelPassword(std::optional<std::string> expectedMessage = std::nullopt);
    // The next error presentation is dismissed.
    void acknowledgeError(std::optional<std::string> expectedDescription = std::nullopt);
    // Scripted answers no dialog has taken yet.
    size_t unusedAnswers() const { return script_.size(); }
    void clearScript() { script_.clear(); }

    void setUnansweredHandler(UnansweredHandler handler);

    // Sheets --------------------------------------------------------------------
    // The alerts of the sheets still open, oldest first.
    std::vector<Alert> pendingSheets() const;
    // Ends the open sheet of that alert window with `response` and calls its
    // completion. False when no such sheet is open.
    [[nodiscard]] bool endSheet(WindowHandle alertWindow, ModalResponse response);

    // What was shown, in order.
    const std::vector<Shown>& shown() const { return shown_; }

    // DialogService ----------------------------------------------------------------
    Alert newAlert() override;
    ModalResponse runModal(const Alert& alert) override;
    void beginSheet(const Alert& alert, WindowHandle parent, SheetCompletion completion) override;
    PasswordDialogResult runPasswordDialog(const PasswordDialog& dialog) override;
    void presentError(const Error& error, WindowHandle parent) override;

private:
    struct Answer {
        Kind kind;
        ModalResponse response = kModalResponseAbort;
        SecureString password;
        std::optional<std::string> expectedMessage;
    };
    struct OpenSheet {
        Alert alert;
        SheetCompletion completion;
    };

    // The next answer when it fits a dialog of `kind` showing `message`;
    // nullopt (reported) otherwise.
    std::optional<Answer> takeAnswer(Kind kind, const std::string& message);

    std::deque<Answer> script_;
    std::vector<Shown> shown_;
    std::vector<OpenSheet> openSheets_;
    UnansweredHandler unansweredHandler_;
    uint64_t nextWindowId_ = 1;
};

}
