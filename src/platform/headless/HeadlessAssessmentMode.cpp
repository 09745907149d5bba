#include "platform/headless/HeadlessAssessmentMode.h"

#include "platform/runtime/Runtime.h"

#include <functional>

namespace lorvane {

struct HeadlessAssessmentMode::SessionState {
    AssessmentSessionDelegate* delegate = nullptr; // cleared when the session goes
    bool active = false;
    bool beginning = false;
    bool ending = false;

    // Queues an event; it is dropped when the session has gone by then.
    static void post(const std::shared_ptr<SessionState>& state, std::function<void(SessionState&)> event)
    {
        Runtime::shared().mainQueue().async([state, event = std::move(event)] {
            if (state->delegate)
                event(*state);
        });
    }
};

namespace {

using SessionState = HeadlessAssessmentMode::SessionState;

class HeadlessAssessmentSession final : public AssessmentSession {
public:
    HeadlessAssessmentSession(std::shared_ptr<SessionState> state, bool supported, std::optional<Error> beginFailure)
        : state_(std::move(state))
        , supported_(supported)
        , beginFailure_(std::move(beginFailure))
    {
    }
    ~HeadlessAssessmentSession() override { state_->delegate = nullptr; }

    bool isActive() override { return state_->active; }

    void begin() override
    {
        if (state_->active || state_->beginning)
            return;
        std::optional<Error> failure = beginFailure_;
        if (!supported_)
            failure = Error::make(
                AssessmentMode::kErrorDomain, AssessmentMode::Unsupported, "This system has no assessment mode.");
        state_->beginning = true;
        SessionState::post(state_, [failure](SessionState& state) {
            state.beginning = false;
            if (failure) {
                state.delegate->assessmentSessionFailedToBegin(*failure);
                return;
            }
            state.active = true;
            state.delegate->assessmentSessionDidBegin();
        });
    }

    void end() override
    {
        if (!state_->active || state_->ending)
            return;
        state_->ending = true;
        SessionState::post(state_, [](SessionState& state) {
            state.ending = false;
            state.active = false;
            state.delegate->assessmentSessionDidEnd();
        });
    }

private:
    std::shared_ptr<SessionState> state_;
    bool supported_;
    std::optional<Error> beginFailure_;
};

}

HeadlessAssessmentMode::HeadlessAssessmentMode() = default;
HeadlessAssessmentMode::~HeadlessAssessmentMode() = default;

void HeadlessAssessmentMode::setSupported(bool supported)
{
    supported_ = supported;
}

void HeadlessAssessmentMode::failBegins(std::optional<Error> error)
{
    beginFailure_ = std::move(error);
}

void HeadlessAssessmentMode::interruptActiveSessions(const Error& error)
{
    for (const auto& weak : sessions_) {
        auto state = weak.lock();
        if (!state || !state->active)
            continue;
        SessionState::post(
            state, [error](SessionState& session) { session.delegate->assessmentSessionWasInterrupted(error); });
    }
}

size_t HeadlessAssessmentMode::activeSessionCount()
{
    size_t count = 0;
    for (const auto& weak : sessions_) {
        auto state = weak.lock();
        count += state && state->delegate && state->active;
    }
    return count;
}

bool HeadlessAssessmentMode::isSupported()
{
    return supported_;
}

std::unique_ptr<AssessmentSession> HeadlessAssessmentMode::createSession(AssessmentSessionDelegate& delegate)
{
    auto state = std::make_shared<SessionState>();
    state->delegate = &delegate;
    std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
    sessions_.push_back(state);
    return std::make_unique<HeadlessAssessmentSession>(std::move(state), supported_, beginFailure_);
}

}
