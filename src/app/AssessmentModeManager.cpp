#include "app/AssessmentModeManager.h"

#include "logging/core/Log.h"

#include <utility>

namespace lorvane {

namespace {

// The code of the interruption reported for a session that ended unasked.
constexpr int64_t kEndedUnaskedCode = 2;

const char* describe(const std::optional<AssessmentModeManager::Continuation>& callback)
{
    return callback && *callback ? "the waiting stage" : "(none)";
}

}

AssessmentModeManager::AssessmentModeManager(AssessmentMode& assessmentMode, Continuation callback)
    : assessmentMode_(assessmentMode)
    , successCallback_(std::move(callback))
{
}

AssessmentModeManager::~AssessmentModeManager() = default;

bool AssessmentModeManager::isSessionActive() const
{
    return assessmentSession_ && assessmentSession_->isActive();
}

bool AssessmentModeManager::beginAssessmentMode()
{
    DDLogDebug("%s", __func__);
    if (isSessionActive()) {
        DDLogWarn("Assessment session is already active!");
        return false;
    }
    assessmentSession_ = assessmentMode_.createSession(*this);
    beganAndNotEnding_ = false;
    if (delegate_)
        delegate_->assessmentSessionWillBegin();
    assessmentSession_->begin();
    return true;
}

bool AssessmentModeManager::endAssessmentModeWithCallback(Continuation callback)
{
    DDLogDebug("%s callback: %s", __func__, describe(callback));
    if (isSessionActive()) {
        DDLogDebug("%s: Ending assessment session, set callback: %s", __func__, describe(callback));
        successCallback_ = std::move(callback);
        beganAndNotEnding_ = false;
        if (delegate_)
            delegate_->assessmentSessionWillEnd();
        assessmentSession_->end();
        return true;
    }
    DDLogWarn("Assessment session is not active!");
    if (delegate_) {
        delegate_->assessmentSessionWillEnd();
        delegate_->assessmentSessionDidEndWithCallback(callback);
    }
    return false;
}

void AssessmentModeManager::assessmentSessionDidBegin()
{
    DDLogDebug("%s", __func__);
    beganAndNotEnding_ = true;
    // The start-up continues once; a later end brings the continuation of
    // whoever asks for it.
    Continuation callback = successCallback_.value_or(Continuation());
    successCallback_.reset();
    if (delegate_)
        delegate_->assessmentSessionDidBeginWithCallback(callback);
}

void AssessmentModeManager::assessmentSessionFailedToBegin(const Error& error)
{
    DDLogDebug("%s error: %s", __func__, error.summary().c_str());
    assessmentSession_.reset();
    beganAndNotEnding_ = false;
    Continuation callback = successCallback_.value_or(Continuation());
    successCallback_.reset();
    if (delegate_)
        delegate_->assessmentSessionFailedToBeginWithError(error, callback);
}

void AssessmentModeManager::assessmentSessionDidEnd()
{
    DDLogDebug("%s: Will call delegate assessmentSessionDidEndWithCallback: %s", __func__, describe(successCallback_));
    assessmentSession_.reset();
    if (beganAndNotEnding_) {
        // Nobody asked for this end: the exam lost the system's lockdown.
        beganAndNotEnding_ = false;
        if (delegate_)
            delegate_->assessmentSessionWasInterruptedWithError(
                Error::make(AssessmentMode::kErrorDomain, kEndedUnaskedCode, "The assessment session ended without being asked to."));
        return;
    }
    if (!successCallback_)
        return;
    Continuation callback = std::move(*successCallback_);
    successCallback_.reset();
    DDLogDebug("%s: Reset callback for delegate assessmentSessionDidEndWithCallback", __func__);
    if (delegate_)
        delegate_->assessmentSessionDidEndWithCallback(callback);
}

void AssessmentModeManager::assessmentSessionWasInterrupted(const Error& error)
{
    DDLogDebug("%s error: %s", __func__, error.summary().c_str());
    beganAndNotEnding_ = false;
    if (delegate_)
        delegate_->assessmentSessionWasInterruptedWithError(error);
    if (assessmentSession_)
        assessmentSession_->end();
}

}
