#pragma once

#include "app/AssessmentModeDelegate.h"
#include "platform/system/AssessmentMode.h"

#include <memory>
#include <optional>

namespace lorvane {

// One session of the system's assessment mode, begun for an exam and ended
// at its end, its events forwarded to the delegate (the application
// controller) with the continuation of the chain that waits for them.
//
// The continuation is used once: the delegate gets it with did-begin or
// failed-to-begin (the start-up waits for one of them) and with the did-end
// that a requested end brings. A session that ends without being asked to
// (the system ended it during the exam) is reported as an interruption,
// never by running the start-up's continuation a second time.
//
// On a system without assessment mode (Linux) every session fails to begin,
// and the delegate falls back to the program's own kiosk mode.
//
// Threads: main thread only; the events arrive on the main queue. The
// assessment mode and the delegate are borrowed and outlive the manager.
class AssessmentModeManager final : public AssessmentSessionDelegate {
public:
    using Continuation = AssessmentModeDelegate::Continuation;

    // initWithCallback:selector:
    AssessmentModeManager(AssessmentMode& assessmentMode, Continuation callback);
    ~AssessmentModeManager() override;
    AssessmentModeManager(const AssessmentModeManager&) = delete;
    AssessmentModeManager& operator=(const AssessmentModeManager&) = delete;

    void setDelegate(AssessmentModeDelegate* delegate) { delegate_ = delegate; }

    // Creates and begins a session; false (nothing changes) while one is
    // active. The outcome arrives as an event.
    bool beginAssessmentMode();
    // Ends the active session, and did-end brings `callback` to the delegate.
    // Without an active session the delegate hears will-end and did-end with
    // `callback` at once, and the answer is false.
    bool endAssessmentModeWithCallback(Continuation callback);

    bool isSessionActive() const;

    void assessmentSessionDidBegin() override;
    void assessmentSessionFailedToBegin(const Error& error) override;
    void assessmentSessionDidEnd() override;
    void assessmentSessionWasInterrupted(const Error& error) override;

private:
    AssessmentMode& assessmentMode_;
    std::optional<Continuation> successCallback_;
    AssessmentModeDelegate* delegate_ = nullptr;
    std::unique_ptr<AssessmentSession> assessmentSession_;
    // The session reported did-begin and no end was asked for since.
    bool beganAndNotEnding_ = false;
};

}
