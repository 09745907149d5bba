// The application observers on the headless machine: prohibited applications
// launched during the exam, presentation-option changes and the hand-off of
// ended applications to the prohibited-processes window.

#include "AppTestSupport.h"

#include "global/MyGlobals.h"
#include "logging/core/DDLog.h"
#include "logging/core/TestLoggers.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "settings/QVTSettingsKeys.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lorvane::testing_support {
namespace {

class ApplicationObserversTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        previousRuntime_ = Runtime::install(&runtime_);
        DDLog::addLogger(logger_);
        born();
    }
    void TearDown() override
    {
        DDLog::removeLogger(logger_);
        MyGlobals::sharedMyGlobals().setStartKioskChangedPresentationOptions(false);
        ControllerTest::TearDown();
        Runtime::install(previousRuntime_);
    }
    // An application of the candidate, in the process table and the workspace.
    RunningApplication launch(int32_t pid, const std::string& bundleID)
    {
        const std::string path = "/opt/" + bundleID + "/app";
        system_->processes().addProcess({ .pid = pid, .executablePath = path });
        RunningApplication launched = machine_.workspace().launch(
            { .processIdentifier = pid, .bundleIdentifier = bundleID, .localizedName = bundleID, .executablePath = path });
        runtime_.runUntilIdle();
        return launched;
    }
    size_t count(const std::string& call)
    {
        const std::vector<std::string> calls = monitoring_.calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

    size_t logged(const std::string& text)
    {
        DDLog::flushLog();
        const std::vector<std::string> texts = logger_->texts();
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }

    ScopedHeadlessSystem system_;
    Runtime* previousRuntime_ = nullptr;
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>("observers.transcript");
};

TEST_F(ApplicationObserversTest, ProhibitedApplicationLaunchedDuringTheExamIsEnded)
{
    monitoring_.setProhibitedRunningApplications({ "com.example.chat*" });
    const RunningApplication chat = launch(8001, "com.example.chat.desktop");
    const RunningApplication editor = launch(8002, "org.example.editor");
    EXPECT_FALSE(system_->processes().isRunning(chat.processIdentifier));
    EXPECT_TRUE(system_->processes().isRunning(editor.processIdentifier));

    // Also while assessment mode is on.
    controller().setIsAACEnabled(true);
    const RunningApplication second = launch(8003, "com.example.chat.beta");
    EXPECT_FALSE(system_->processes().isRunning(second.processIdentifier));
}

TEST_F(ApplicationObserversTest, OwnKioskChangeIsNotTakenForAForeignOne)
{
    const std::string switchedBack = "Switched back to QVT after currentSystemPresentationOptions changed!";
    store().setSecureBool(true, "org_tarnwick_elevateWindowLevels");
    MyGlobals::sharedMyGlobals().setStartKioskChangedPresentationOptions(true);
    machine_.application().setPresentationOptions(1);
    runtime_.runUntilIdle();
    EXPECT_FALSE(MyGlobals::sharedMyGlobals().startKioskChangedPresentationOptions()) << "taken once";
    EXPECT_EQ(logged(switchedBack), 0u);
    machine_.application().setPresentationOptions(3);
    runtime_.runUntilIdle();
    EXPECT_EQ(logged(switchedBack), 1u) << "a foreign change brings the program back to the front";

    controller().setIsAACEnabled(true);
    machine_.application().setPresentationOptions(1);
    runtime_.runUntilIdle();
    EXPECT_EQ(logged(switchedBack), 1u) << "ignored in assessment mode";
}

TEST_F(ApplicationObserversTest, EndedApplicationsReachTheProhibitedProcessesWindow)
{
    const RunningApplication editor = launch(8101, "org.example.editor");
    machine_.workspace().quit(editor.processIdentifier);
    runtime_.runUntilIdle();
    EXPECT_EQ(count("processListWindowDidTerminateApplications 1"), 1u);
}

}
}
