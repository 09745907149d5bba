#pragma once

#include "platform/core/Error.h"

#include <memory>

namespace lorvane {

// Told what becomes of an assessment session. Events arrive on the main
// queue, never inside a call of the session.
class AssessmentSessionDelegate {
public:
    virtual ~AssessmentSessionDelegate();

    virtual void assessmentSessionDidBegin() = 0;
    virtual void assessmentSessionFailedToBegin(const Error& error) = 0;
    virtual void assessmentSessionDidEnd() = 0;
    virtual void assessmentSessionWasInterrupted(const Error& error) = 0;
};

// One session of the system's own exam lockdown.
//
// Threads: main thread only. The delegate must outlive the session; events
// that are still queued when the session is destroyed are dropped.
class AssessmentSession {
public:
    virtual ~AssessmentSession();

    // From did-begin until did-end.
    virtual bool isActive() = 0;
    // Asks the system to begin; the outcome arrives as did-begin or
    // failed-to-begin.
    virtual void begin() = 0;
    // Asks the system to end an active session; did-end follows. Does nothing
    // when the session is not active.
    virtual void end() = 0;
};

// The system's assessment mode: a lockdown the operating system enforces for
// the length of an exam.
//
// Threads: main thread only.
class AssessmentMode {
public:
    static constexpr const char* kErrorDomain = "lorvane.assessment";
    enum ErrorCode : int64_t {
        Unsupported = 1, // the system has no assessment mode
    };

    virtual ~AssessmentMode();

    // Whether the system offers assessment sessions. Where it does not, every
    // session fails to begin with an Unsupported error.
    virtual bool isSupported() = 0;

    // A new session, not begun; `delegate` is borrowed.
    virtual std::unique_ptr<AssessmentSession> createSession(AssessmentSessionDelegate& delegate) = 0;
};

}
