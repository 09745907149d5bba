#include "platform/headless/ScopedHeadlessSystem.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "platform/system/AssessmentModeLinux.h"
#include "platform/system/LinuxSystem.h"
#include "platform/system/MediaAccessLinux.h"
#include "platform/system/Processes.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace lorvane {
namespace {

TEST(MediaAccessLinux, NothingIsGated)
{
    ScopedVirtualRuntime runtime;
    MediaAccessLinux media;
    EXPECT_EQ(media.authorization(MediaKind::Audio), MediaAuthorization::Authorized);
    EXPECT_EQ(media.authorization(MediaKind::Video), MediaAuthorization::Authorized);
    EXPECT_TRUE(media.screenCaptureAllowed());
    std::optional<bool> granted;
    media.requestAccess(MediaKind::Video, [&](bool answer) { granted = answer; });
    EXPECT_EQ(granted, std::nullopt); // never inside the call
    runtime->runUntilIdle();
    EXPECT_EQ(granted, true);
}

// Records the events of a session.
class RecordingDelegate : public AssessmentSessionDelegate {
public:
    void assessmentSessionDidBegin() override { events.push_back("began"); }
    void assessmentSessionFailedToBegin(const Error& error) override
    {
        events.push_back("failed: " + error.localizedDescription);
        lastError = error;
    }
    void assessmentSessionDidEnd() override { events.push_back("ended"); }
    void assessmentSessionWasInterrupted(const Error& error) override
    {
        events.push_back("interrupted: " + error.localizedDescription);
    }

    std::vector<std::string> events;
    Error lastError;
};

TEST(AssessmentModeLinux, IsUnsupportedAndEverySessionFailsToBegin)
{
    ScopedVirtualRuntime runtime;
    AssessmentModeLinux mode;
    EXPECT_FALSE(mode.isSupported());
    RecordingDelegate delegate;
    auto session = mode.createSession(delegate);
    session->begin();
    EXPECT_TRUE(delegate.events.empty()); // the refusal arrives on the main queue
    runtime->runUntilIdle();
    ASSERT_EQ(delegate.events.size(), 1u);
    EXPECT_EQ(delegate.lastError.domain, AssessmentMode::kErrorDomain);
    EXPECT_EQ(delegate.lastError.code, AssessmentMode::Unsupported);
    EXPECT_FALSE(session->isActive());
    session->end();
    runtime->runUntilIdle();
    EXPECT_EQ(delegate.events.size(), 1u);

    // A refusal still queued when the session goes is dropped.
    auto gone = mode.createSession(delegate);
    gone->begin();
    gone.reset();
    runtime->runUntilIdle();
    EXPECT_EQ(delegate.events.size(), 1u);
}

TEST(System, SharedIsLinuxUntilAnotherIsInstalled)
{
    System& original = System::shared();
    EXPECT_NE(dynamic_cast<LinuxSystem*>(&original), nullptr);
    EXPECT_EQ(original.processes().currentProcessID(), ::getpid());
    {
        ScopedHeadlessSystem headless;
        EXPECT_EQ(&System::shared(), &headless.system());
        EXPECT_EQ(System::shared().processes().currentProcessID(), HeadlessProcesses::kDefaultProcessID);
    }
    EXPECT_EQ(&System::shared(), &original);
}

}
}
