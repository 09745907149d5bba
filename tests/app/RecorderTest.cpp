#include "app/Recorder.h"

#include "platform/core/Files.h"
#include "platform/core/Paths.h"
#include "platform/core/SystemLog.h"
#include "platform/headless/HeadlessMediaAccess.h"
#include "platform/runtime/ScopedVirtualRuntime.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lorvane {
namespace {

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Paths::setRootForTesting(root_.path());
        ASSERT_EQ(::mkdir(root_.path("run").c_str(), 0700), 0);
        systemlog::setCaptureForTesting([this](systemlog::Priority, const std::string& line) { lines_.push_back(line); });
    }
    void TearDown() override
    {
        systemlog::setCaptureForTesting({});
        Paths::clearRootForTesting();
    }

    bool probeExists() const { return files::fileStatus(Recorder::probeFilePath(), nullptr).has_value(); }

    testing::TemporaryFolder root_ { "recorder" };
    ScopedVirtualRuntime runtime_;
    HeadlessMediaAccess mediaAccess_;
    std::vector<std::string> lines_;
};

TEST_F(RecorderTest, AllowedCaptureLeavesAPrivateProbeAndReplacesAnOldOne)
{
    ASSERT_TRUE(files::createPrivateDirectory(Paths::runtimeFolder(), nullptr));
    testing::TemporaryFolder::write(Recorder::probeFilePath(), "left from an earlier start");
    Recorder::screenRecording(*runtime_, mediaAccess_);
    auto status = files::fileStatus(Recorder::probeFilePath(), nullptr);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->size, 0u) << "made anew";
    EXPECT_EQ(status->permissions, 0600u);
    EXPECT_EQ(files::fileStatus(Paths::runtimeFolder(), nullptr)->permissions, 0700u);
    runtime_->advanceBy(Recorder::kRecordingTime);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.back(), "Did finish recording to " + Recorder::probeFilePath() + " due to error (none)");
}

TEST_F(RecorderTest, DeniedCaptureLeavesNoProbe)
{
    ASSERT_TRUE(files::createPrivateDirectory(Paths::runtimeFolder(), nullptr));
    testing::TemporaryFolder::write(Recorder::probeFilePath(), "");
    mediaAccess_.setScreenCaptureAllowed(false);
    Recorder::screenRecording(*runtime_, mediaAccess_);
    EXPECT_FALSE(probeExists());
    EXPECT_EQ(lines_.back(), "Screen recording permission denied. Please grant permission in System Preferences > "
                             "Security & Privacy > Privacy > Screen Recording");
}

TEST_F(RecorderTest, NeverWritesThroughALinkOrIntoAForeignFolder)
{
    // A folder that others may read is not used at all.
    ASSERT_EQ(::mkdir(Paths::runtimeFolder().c_str(), 0755), 0);
    Recorder::screenRecording(*runtime_, mediaAccess_);
    EXPECT_FALSE(probeExists());
    ASSERT_EQ(::chmod(Paths::runtimeFolder().c_str(), 0700), 0);

    // A link planted under the probe's name is replaced, never followed.
    std::string target = root_.path("elsewhere");
    ASSERT_EQ(::symlink(target.c_str(), Recorder::probeFilePath().c_str()), 0);
    Recorder::screenRecording(*runtime_, mediaAccess_);
    EXPECT_FALSE(files::fileStatus(target, nullptr));
    struct stat status {};
    ASSERT_EQ(::lstat(Recorder::probeFilePath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    runtime_->advanceBy(Recorder::kRecordingTime);
}

}
}
