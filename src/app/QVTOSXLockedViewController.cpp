#include "app/QVTOSXLockedViewController.h"

#include "app/QVTController.h"
#include "logging/core/Log.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/WindowSystem.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lorvane {

namespace {

constexpr double kMargin = 20;
constexpr double kRowHeight = 22;
constexpr double kLogLineHeight = 16;
constexpr double kSpacing = 10;
constexpr double kCheckBoxSpacing = 4;
constexpr double kTitleFontSize = 18;
constexpr double kTitleHeight = 30;
constexpr double kLogHeight = 140;
// The title's and the message's heights when they are short (or no window
// system measures them).
constexpr double kMessageHeight = 72;

}

QVTOSXLockedViewController::QVTOSXLockedViewController()
{
    const double width = kViewWidth - 2 * kMargin;
    view_ = std::make_unique<View>(std::string(kLockView), Rect(0, 0, kViewWidth, kViewHeight));
    lockView_ = view_.get();
    alertTitle_ = &view_->addSubview(std::make_unique<Label>(std::string(kAlertTitle), Rect(kMargin, 0, width, kTitleHeight)));
    alertMessage_ = &view_->addSubview(std::make_unique<Label>(std::string(kAlertMessage), Rect(kMargin, 0, width, 0)));
    logTextView_ = &view_->addSubview(std::make_unique<TextView>(std::string(kLogTextView), Rect(kMargin, 0, width, kLogHeight)));
    passwordField_ = &view_->addSubview(std::make_unique<TextField>(
        std::string(kPasswordField), Rect(kMargin, 0, width / 2, kRowHeight), TextField::Kind::Secure));
    passwordField_->setAction([this] { passwordEntered(); });
    passwordWrongLabel_ = &view_->addSubview(std::make_unique<Label>(
        std::string(kPasswordWrongLabel), Rect(kMargin + width / 2 + 10, 0, width / 2 - 10, kRowHeight)));
    passwordWrongLabel_->setStringValue("Wrong password, try again");
    passwordWrongLabel_->setHidden(true);
    auto checkBox = [&](std::string_view identifier, std::string title, bool hidden) {
        CheckBox& box = view_->addSubview(
            std::make_unique<CheckBox>(std::string(identifier), Rect(kMargin, 0, width, kRowHeight), std::move(title)));
        box.setHidden(hidden);
        return &box;
    };
    quitInsteadUnlocking_ = checkBox(kQuitInsteadUnlocking, "Quit instead of unlocking", false);
    overrideScreenSharing_ = checkBox(kOverrideScreenSharing, "Disable detecting screen sharing", true);
    overrideBuiltinScreen_ = checkBox(kOverrideBuiltinScreen, "Override requirement of a built-in display", true);
    overrideSiri_ = checkBox(kOverrideSiri, "Disable detecting Siri", true);
    overrideDictation_ = checkBox(kOverrideDictation, "Disable detecting dictation", true);
    overrideSpecificProcesses_ = checkBox(kOverrideSpecificProcesses, "Disable detecting the processes listed above", true);
    overrideAllProcesses_ = checkBox(kOverrideAllProcesses, "Disable detecting processes completely", true);
    layOut();
    logic_.setUIDelegate(this);
}

void QVTOSXLockedViewController::layOut()
{
    // The title and the message show whole: the view grows with them.
    double titleHeight = kTitleHeight;
    double messageHeight = kMessageHeight;
    if (qvtController_) {
        const WindowSystem& windows = qvtController_->platform().windowSystem;
        auto measured = [&](const Label& label) {
            return std::ceil(windows.textSize(label.attributedStringValue(), label.frame().size.width).height);
        };
        titleHeight = std::max(titleHeight, measured(*alertTitle_));
        messageHeight = std::max(messageHeight, measured(*alertMessage_));
    }
    const std::vector<CheckBox*> boxes { quitInsteadUnlocking_, overrideScreenSharing_, overrideBuiltinScreen_,
        overrideSiri_, overrideDictation_, overrideSpecificProcesses_, overrideAllProcesses_ };
    const double height = kMargin + titleHeight + kSpacing + messageHeight + kSpacing + kLogHeight + kSpacing
        + kRowHeight + static_cast<double>(boxes.size()) * (kRowHeight + kCheckBoxSpacing) + kMargin;
    // Top down, in the view's coordinates (origin bottom left).
    double top = height - kMargin;
    auto place = [&](View& view, double viewHeight, double spacing) {
        Rect frame = view.frame();
        frame.origin.y = top - viewHeight;
        frame.size.height = viewHeight;
        view.setFrame(frame);
        top -= viewHeight + spacing;
    };
    place(*alertTitle_, titleHeight, kSpacing);
    place(*alertMessage_, messageHeight, kSpacing);
    place(*logTextView_, kLogHeight, kSpacing);
    Rect wrong = passwordWrongLabel_->frame();
    wrong.origin.y = top - kRowHeight;
    passwordWrongLabel_->setFrame(wrong);
    place(*passwordField_, kRowHeight, kCheckBoxSpacing);
    for (CheckBox* box : boxes)
        place(*box, kRowHeight, kCheckBoxSpacing);
    // The view keeps its centre in the lock window.
    const Rect frame = lockView_->frame();
    const double middle = frame.origin.y + frame.size.height / 2;
    lockView_->setFrame(Rect(frame.origin.x, middle - height / 2, frame.size.width, height));
}

QVTOSXLockedViewController::~QVTOSXLockedViewController()
{
    logic_.setUIDelegate(nullptr);
    logic_.setControllerDelegate(nullptr);
}

void QVTOSXLockedViewController::setQvtController(QVTController* controller)
{
    qvtController_ = controller;
    logic_.setControllerDelegate(controller);
}

void QVTOSXLockedViewController::takeBackView()
{
    if (view_)
        return;
    std::unique_ptr<View> view = lockView_->removeFromSuperview();
    if (view)
        view_ = std::move(view);
}

void QVTOSXLockedViewController::passwordEntered()
{
    DDLogDebug("Password entered in lock view alert");
    logic_.passwordEntered();
}

void QVTOSXLockedViewController::setLockdownAlertTitle(const std::string& title, const std::string& message)
{
    const std::string shownMessage = logic_.appendChallengeToMessage(message);
    logic_.setCurrentAlert(title, shownMessage);
    alertTitle_->setAttributedStringValue(AttributedString().append(title, Font::boldSystem(kTitleFontSize)));
    alertMessage_->setStringValue(shownMessage);
    layOut();
    DDLogError("%s: %s: %s", __func__, title.c_str(), shownMessage.c_str());
}

void QVTOSXLockedViewController::shouldCloseLockdownWindows()
{
    const bool builtinMissing = qvtController_ && qvtController_->noRequiredBuiltInScreenAvailable();
    if (quitInsteadUnlocking_->isTicked() || !builtinMissing || overrideBuiltinScreen_->isTicked()) {
        logic_.closeLockdownWindows();
        return;
    }
    DDLogInfo("Quit/Unlock password or response entered in lockscreen, but a required built-in screen is not available "
              "and the override button was not selected: Don't close lockscreen.");
    logic_.appendErrorString("Required built-in display is still not available!\n", std::nullopt);
    logic_.abortClosingLockdownWindows();
}

void QVTOSXLockedViewController::showCheckBox(CheckBox& box)
{
    box.setTicked(false);
    box.setHidden(false);
}

void QVTOSXLockedViewController::scrollToBottom()
{
    // The offset of the last lines from the top: the text's height (one line
    // per line end) less the height the view shows.
    const std::string text = resignActiveLogString_.string();
    const double lines = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
    const double offset = lines * kLogLineHeight - logTextView_->frame().size.height;
    logTextView_->setScrollOffset(offset > 0 ? offset : 0);
}

SecureString QVTOSXLockedViewController::lockedAlertPassword() const
{
    return passwordField_->stringValue();
}

void QVTOSXLockedViewController::setLockedAlertPassword(std::string_view password)
{
    passwordField_->setStringValue(password);
}

void QVTOSXLockedViewController::setPasswordWrongLabelHidden(bool hidden)
{
    passwordWrongLabel_->setHidden(hidden);
}

void QVTOSXLockedViewController::setResignActiveLogString(const AttributedString& log)
{
    resignActiveLogString_ = log;
    logTextView_->setAttributedString(log);
}

void QVTOSXLockedViewController::lockdownWindowsWillClose()
{
    struct Line {
        CheckBox* box;
        const char* text;
    };
    const Line lines[] = {
        { overrideScreenSharing_, "Detecting screen sharing was disabled!\n" },
        { overrideSiri_, "Detecting Siri was disabled!\n" },
        { overrideDictation_, "Detecting dictation was disabled!\n" },
        { overrideSpecificProcesses_, "Detecting the processes listed above was disabled!\n" },
        { overrideBuiltinScreen_, "Overriding required built-in display was enabled!\n" },
    };
    for (const Line& line : lines) {
        if (line.box->isTicked())
            logic_.appendErrorString(line.text, std::nullopt);
    }
}

}
