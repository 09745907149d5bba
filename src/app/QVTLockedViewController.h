#pragma once

#include "platform/core/Data.h"
#include "platform/core/Value.h"
#include "platform/ui/AttributedString.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// What the lock logic asks of the lock view (QVTOSXLockedViewController).
class QVTLockedViewUIDelegate {
public:
    virtual ~QVTLockedViewUIDelegate() = default;
    virtual void scrollToBottom() = 0;
    virtual SecureString lockedAlertPassword() const = 0;
    virtual void setLockedAlertPassword(std::string_view password) = 0;
    virtual void setPasswordWrongLabelHidden(bool hidden) = 0;
    virtual AttributedString resignActiveLogString() const = 0;
    virtual void setResignActiveLogString(const AttributedString& log) = 0;
    // Adds the lines of the ticked overrides before the lock lifts.
    virtual void lockdownWindowsWillClose() { }
};

// What the lock logic asks of the application controller. The optional
// operations do nothing unless the controller overrides them.
class QVTLockedViewControllerDelegate {
public:
    virtual ~QVTLockedViewControllerDelegate() = default;
    virtual void correctPasswordEntered() = 0;
    virtual Date didLockQVTTime() const = 0;
    virtual void setDidLockQVTTime(Date date) = 0;
    virtual Date didBecomeActiveTime() const = 0;
    virtual void setDidBecomeActiveTime(Date date) = 0;
    virtual Date didResumeExamTime() const = 0;
    virtual void setDidResumeExamTime(Date date) = 0;
    virtual void openInfoHUD(const std::string&) { }
    virtual void closeLockdownWindows() { }
    virtual void setQvtLocked(bool) { }
    virtual void setUnlockPasswordEntered(bool) { }
};

// The platform-neutral lock logic: the quit-password check, the lock log and
// the list of interrupted exams.
//
// The lock log is styled text: each line an optional plain time stamp
// ("yyyy-MM-dd HH:mm:ss  ", local time) and the text in bold. While a quit
// password is set, each exam's log is also kept in the persistent client
// settings under "org_tarnwick_additionalResources": an array of
// {"startURL": string, "logString": data}, at most one entry per start URL,
// so that an exam that ended without the password (crash, forced restart) is
// known at its next start. "logString" is the log in the program's own
// run format (encodeLog); a list or entry of another shape is skipped, an
// undecodable log reads as empty and its entry stays (the exam stays
// flagged).
//
// Threads: main thread only. Lifetime: borrows both delegates, which must
// outlive it (or be reset to null first).
class QVTLockedViewController {
public:
    static constexpr std::string_view kTimeStampPattern = "yyyy-MM-dd HH:mm:ss";

    void setUIDelegate(QVTLockedViewUIDelegate* delegate) { uiDelegate_ = delegate; }
    void setControllerDelegate(QVTLockedViewControllerDelegate* delegate) { controllerDelegate_ = delegate; }
    QVTLockedViewUIDelegate* UIDelegate() const { return uiDelegate_; }
    QVTLockedViewControllerDelegate* controllerDelegate() const { return controllerDelegate_; }

    const std::string& currentAlertTitle() const { return currentAlertTitle_; }
    const std::string& currentAlertMessage() const { return currentAlertMessage_; }
    void setCurrentAlert(std::string title, std::string message)
    {
        currentAlertTitle_ = std::move(title);
        currentAlertMessage_ = std::move(message);
    }
    bool closingLockdownWindowsInProgress() const { return closingLockdownWindowsInProgress_; }

    // The password field's action: checks the typed text against the quit
    // password (any text opens the lock while none is set).
    void passwordEntered();
    // Lifts the lock: duration, override lines, the controller's close, the
    // info panel.
    void closeLockdownWindows();
    void abortClosingLockdownWindows() { closingLockdownWindowsInProgress_ = false; }

    // Adds one line to the lock log (and, with a quit password, to the exam's
    // stored log). `text` is shown as it is, never read as a format.
    void appendErrorString(std::string_view text, std::optional<Date> time);
    AttributedString errorStringWithString(std::string_view text, std::optional<Date> time) const;
    std::string appendChallengeToMessage(std::string message) const { return message; }

    // Interrupted exams.
    void addLockedExam(const std::string& startURL);
    void removeLockedExam(const std::string& startURL);
    bool isStartingLockedExam();
    static std::optional<size_t> getIndexOfLockedExam(const Value::Array& lockedExams, const std::string& startURL);
    // The stored list, its malformed entries left out.
    static Value::Array lockedExams();

    // The log's own format: "LVLOG1", then per run one style byte ('P' plain,
    // 'B' bold) and the text's length (4 bytes, big-endian) and bytes.
    static Data encodeLog(const AttributedString& log);
    // nullopt for anything that is not exactly that format.
    static std::optional<AttributedString> decodeLog(const Data& data);

private:
    static std::string currentStartURL();
    static bool quitPasswordSet();

    QVTLockedViewUIDelegate* uiDelegate_ = nullptr;
    QVTLockedViewControllerDelegate* controllerDelegate_ = nullptr;
    std::string currentAlertTitle_;
    std::string currentAlertMessage_;
    bool closingLockdownWindowsInProgress_ = false;
};

}
