#pragma once

#include "app/QVTLockedViewController.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>
#include <string_view>

namespace lorvane {

class CheckBox;
class Label;
class QVTController;
class TextField;
class TextView;

// The lock view: title, message, the running lock log, the password field,
// the wrong-password label and the check boxes of the overrides and of
// quitting instead of unlocking. A view model of platform/ui widgets, shown
// by the window system in the first red lock window. Owns the lock logic
// (QVTLockedViewController) and is its UI delegate.
//
// The view lives here while no lock window shows it; view() hands it out to
// be added to a window and takeBackView() returns it.
//
// Threads: main thread only. Lifetime: borrows the controller, which
// outlives it.
class QVTOSXLockedViewController final : public QVTLockedViewUIDelegate {
public:
    // Identifiers of the views (the outlet names).
    static constexpr std::string_view kLockView = "lockView";
    static constexpr std::string_view kAlertTitle = "alertTitle";
    static constexpr std::string_view kAlertMessage = "alertMessage";
    static constexpr std::string_view kLogTextView = "logTextView";
    static constexpr std::string_view kPasswordField = "lockedAlertPasswordField";
    static constexpr std::string_view kPasswordWrongLabel = "passwordWrongLabel";
    static constexpr std::string_view kQuitInsteadUnlocking = "quitInsteadUnlockingButton";
    static constexpr std::string_view kOverrideScreenSharing = "overrideCheckForScreenSharing";
    static constexpr std::string_view kOverrideBuiltinScreen = "overrideEnforcingBuiltinScreen";
    static constexpr std::string_view kOverrideSiri = "overrideCheckForSiri";
    static constexpr std::string_view kOverrideDictation = "overrideCheckForDictation";
    static constexpr std::string_view kOverrideSpecificProcesses = "overrideCheckForSpecifcProcesses";
    static constexpr std::string_view kOverrideAllProcesses = "overrideCheckForAllProcesses";
    static constexpr double kViewWidth = 600;
    // The height with a short message; a longer one makes the view higher.
    static constexpr double kViewHeight = 520;

    QVTOSXLockedViewController();
    ~QVTOSXLockedViewController() override;
    QVTOSXLockedViewController(const QVTOSXLockedViewController&) = delete;
    QVTOSXLockedViewController& operator=(const QVTOSXLockedViewController&) = delete;

    // Setting the controller makes it the logic's controller delegate.
    void setQvtController(QVTController* controller);
    QVTLockedViewController& lockedViewController() { return logic_; }

    // The lock view while it is here (null while a window shows it).
    std::unique_ptr<View> takeView() { return std::move(view_); }
    // The lock view, wherever it is.
    View& lockView() { return *lockView_; }
    // Takes the view back from its window.
    void takeBackView();

    void passwordEntered();
    void setLockdownAlertTitle(const std::string& title, const std::string& message);
    void appendErrorString(std::string_view text, std::optional<Date> time) { logic_.appendErrorString(text, time); }
    void addLockedExam(const std::string& startURL) { logic_.addLockedExam(startURL); }
    void removeLockedExam(const std::string& startURL) { logic_.removeLockedExam(startURL); }
    bool isStartingLockedExam() { return logic_.isStartingLockedExam(); }
    void shouldCloseLockdownWindows();

    // Shows a check box unticked.
    static void showCheckBox(CheckBox& box);

    CheckBox& quitInsteadUnlockingButton() { return *quitInsteadUnlocking_; }
    CheckBox& overrideCheckForScreenSharing() { return *overrideScreenSharing_; }
    CheckBox& overrideEnforcingBuiltinScreen() { return *overrideBuiltinScreen_; }
    CheckBox& overrideCheckForSiri() { return *overrideSiri_; }
    CheckBox& overrideCheckForDictation() { return *overrideDictation_; }
    CheckBox& overrideCheckForSpecifcProcesses() { return *overrideSpecificProcesses_; }
    CheckBox& overrideCheckForAllProcesses() { return *overrideAllProcesses_; }
    TextField& lockedAlertPasswordField() { return *passwordField_; }
    Label& passwordWrongLabel() { return *passwordWrongLabel_; }
    Label& alertTitle() { return *alertTitle_; }
    Label& alertMessage() { return *alertMessage_; }
    TextView& logTextView() { return *logTextView_; }

    // QVTLockedViewUIDelegate
    void scrollToBottom() override;
    SecureString lockedAlertPassword() const override;
    void setLockedAlertPassword(std::string_view password) override;
    void setPasswordWrongLabelHidden(bool hidden) override;
    AttributedString resignActiveLogString() const override { return resignActiveLogString_; }
    void setResignActiveLogString(const AttributedString& log) override;
    void lockdownWindowsWillClose() override;

private:
    // Places the views top down, the title and the message as high as the
    // controller's window system measures them; the view keeps its centre.
    void layOut();

    QVTController* qvtController_ = nullptr;
    QVTLockedViewController logic_;
    AttributedString resignActiveLogString_;
    std::unique_ptr<View> view_;
    View* lockView_ = nullptr;
    Label* alertTitle_ = nullptr;
    Label* alertMessage_ = nullptr;
    TextView* logTextView_ = nullptr;
    TextField* passwordField_ = nullptr;
    Label* passwordWrongLabel_ = nullptr;
    CheckBox* quitInsteadUnlocking_ = nullptr;
    CheckBox* overrideScreenSharing_ = nullptr;
    CheckBox* overrideBuiltinScreen_ = nullptr;
    CheckBox* overrideSiri_ = nullptr;
    CheckBox* overrideDictation_ = nullptr;
    CheckBox* overrideSpecificProcesses_ = nullptr;
    CheckBox* overrideAllProcesses_ = nullptr;
};

}
