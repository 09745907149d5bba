#include "app/AssessmentModeManager.h"

#include "platform/headless/HeadlessAssessmentMode.h"
#include "platform/runtime/ScopedVirtualRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorvane {
namespace {

// Records what the manager tells, and runs the continuations it gets.
class RecordingDelegate final : public AssessmentModeDelegate {
public:
    void assessmentSessionWillBegin() override { events.push_back("will begin"); }
    void assessmentSessionWillEnd() override { events.push_back("will end"); }
    void assessmentSessionDidBeginWithCallback(const Continuation& callback) override
    {
        events.push_back("did begin");
        run(callback);
    }
    void assessmentSessionFailedToBeginWithError(const Error& error, const Continuation& callback) override
    {
        events.push_back("failed: " + error.localizedDescription);
        run(callback);
    }
    void assessmentSessionDidEndWithCallback(const Continuation& callback) override
    {
        events.push_back("did end");
        run(callback);
    }
    void assessmentSessionWasInterruptedWithError(const Error& error) override
    {
        events.push_back("interrupted: " + error.localizedDescription);
    }

    void run(const Continuation& callback)
    {
        if (callback)
            callback();
    }

    std::vector<std::string> events;
};

class AssessmentModeManagerTest : public ::testing::Test {
protected:
    AssessmentModeManager::Continuation stage(const std::string& name)
    {
        return [this, name] { delegate_.events.push_back("continue with " + name); };
    }

    ScopedVirtualRuntime runtime_;
    HeadlessAssessmentMode mode_;
    RecordingDelegate delegate_;
};

TEST_F(AssessmentModeManagerTest, BeginContinuesOnceAndARequestedEndBringsItsOwnContinuation)
{
    AssessmentModeManager manager(mode_, stage("lockdown"));
    manager.setDelegate(&delegate_);
    EXPECT_TRUE(manager.beginAssessmentMode());
    // Beginning is not being active: a second request replaces the first.
    EXPECT_TRUE(manager.beginAssessmentMode());
    runtime_->runUntilIdle();
    EXPECT_TRUE(manager.isSessionActive());
    EXPECT_FALSE(manager.beginAssessmentMode()) << "already active";

    EXPECT_TRUE(manager.endAssessmentModeWithCallback(stage("termination")));
    runtime_->runUntilIdle();
    EXPECT_FALSE(manager.isSessionActive());
    EXPECT_EQ(delegate_.events,
        (std::vector<std::string> { "will begin", "will begin", "did begin", "continue with lockdown", "will end",
            "did end", "continue with termination" }));
}

TEST_F(AssessmentModeManagerTest, UnsupportedSystemFailsToBeginAndContinuesWithTheFallback)
{
    mode_.setSupported(false);
    AssessmentModeManager manager(mode_, stage("kiosk lockdown"));
    manager.setDelegate(&delegate_);
    EXPECT_TRUE(manager.beginAssessmentMode());
    runtime_->runUntilIdle();
    ASSERT_EQ(delegate_.events.size(), 3u);
    EXPECT_EQ(delegate_.events[1], "failed: This system has no assessment mode.");
    EXPECT_EQ(delegate_.events[2], "continue with kiosk lockdown");
    EXPECT_FALSE(manager.isSessionActive());
}

TEST_F(AssessmentModeManagerTest, EndingWithoutASessionStillContinues)
{
    AssessmentModeManager manager(mode_, stage("unused"));
    manager.setDelegate(&delegate_);
    EXPECT_FALSE(manager.endAssessmentModeWithCallback(stage("termination")));
    EXPECT_EQ(delegate_.events, (std::vector<std::string> { "will end", "did end", "continue with termination" }));
}

TEST_F(AssessmentModeManagerTest, InterruptionIsReportedOnceAndNeverReRunsTheStartUp)
{
    AssessmentModeManager manager(mode_, stage("lockdown"));
    manager.setDelegate(&delegate_);
    ASSERT_TRUE(manager.beginAssessmentMode());
    runtime_->runUntilIdle();
    mode_.interruptActiveSessions(Error::make("test", 1, "lost"));
    runtime_->runUntilIdle();
    EXPECT_EQ(delegate_.events,
        (std::vector<std::string> { "will begin", "did begin", "continue with lockdown", "interrupted: lost" }));
    EXPECT_FALSE(manager.isSessionActive());
    EXPECT_EQ(mode_.activeSessionCount(), 0u);
}

}
}
