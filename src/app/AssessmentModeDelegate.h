#pragma once

#include "platform/core/Error.h"

#include <functional>

namespace lorvane {

// What becomes of an assessment session, told by AssessmentModeManager to the
// application controller with the continuation the session was begun or
// ended with.
//
// Threads: main thread.
class AssessmentModeDelegate {
public:
    // The next stage of the chain waiting for the session (empty: none).
    using Continuation = std::function<void()>;

    virtual ~AssessmentModeDelegate() = default;

    virtual void assessmentSessionWillBegin() = 0;
    virtual void assessmentSessionWillEnd() = 0;
    virtual void assessmentSessionDidBeginWithCallback(const Continuation& callback) = 0;
    virtual void assessmentSessionFailedToBeginWithError(const Error& error, const Continuation& callback) = 0;
    virtual void assessmentSessionDidEndWithCallback(const Continuation& callback) = 0;
    virtual void assessmentSessionWasInterruptedWithError(const Error& error) = 0;
};

}
