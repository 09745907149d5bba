#include "platform/system/AssessmentModeLinux.h"

#include "platform/runtime/Runtime.h"

namespace lorvane {

namespace {

class UnsupportedSession final : public AssessmentSession {
public:
    explicit UnsupportedSession(AssessmentSessionDelegate& delegate)
        : delegate_(std::make_shared<AssessmentSessionDelegate*>(&delegate))
    {
    }
    ~UnsupportedSession() override { *delegate_ = nullptr; }

    bool isActive() override { return false; }

    void begin() override
    {
        Runtime::shared().mainQueue().async([delegate = delegate_] {
            if (*delegate) {
                (*delegate)->assessmentSessionFailedToBegin(Error::make(
                    AssessmentMode::kErrorDomain, AssessmentMode::Unsupported, "This system has no assessment mode."));
            }
        });
    }

    void end() override { }

private:
    // Cleared when the session goes, so that a refusal still queued is dropped.
    std::shared_ptr<AssessmentSessionDelegate*> delegate_;
};

}

bool AssessmentModeLinux::isSupported()
{
    return false;
}

std::unique_ptr<AssessmentSession> AssessmentModeLinux::createSession(AssessmentSessionDelegate& delegate)
{
    return std::make_unique<UnsupportedSession>(delegate);
}

}
