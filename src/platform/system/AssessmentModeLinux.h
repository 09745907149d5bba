#pragma once

#include "platform/system/AssessmentMode.h"

namespace lorvane {

// Linux has no assessment mode: it is not supported, and a session fails to
// begin with an Unsupported error (on the main queue, as a real refusal
// would arrive). The program's own kiosk mode stands in.
class AssessmentModeLinux final : public AssessmentMode {
public:
    bool isSupported() override;
    std::unique_ptr<AssessmentSession> createSession(AssessmentSessionDelegate& delegate) override;
};

}
