#pragma once

#include "platform/system/AssessmentMode.h"

#include <optional>
#include <vector>

namespace lorvane {

// A scripted assessment mode for tests. At first supported, and a session
// begins when asked. Events go through the runtime's main queue.
//
// Threads: main thread only.
class HeadlessAssessmentMode final : public AssessmentMode {
public:
    HeadlessAssessmentMode();
    ~HeadlessAssessmentMode() override;

    // For sessions created later.
    void setSupported(bool supported);
    // Sessions created later fail to begin with the error (nullopt: they begin).
    void failBegins(std::optional<Error> error);
    // The system interrupts the active sessions; each then ends when asked to.
    void interruptActiveSessions(const Error& error);
    // How many sessions are active now.
    size_t activeSessionCount();

    bool isSupported() override;
    std::unique_ptr<AssessmentSession> createSession(AssessmentSessionDelegate& delegate) override;

    struct SessionState;

private:
    bool supported_ = true;
    std::optional<Error> beginFailure_;
    std::vector<std::weak_ptr<SessionState>> sessions_;
};

}
