// The start-up chain on the headless machine and the virtual runtime, told
// as transcripts: the lines the program logs at the chain's landmarks, and
// the calls the browser and monitoring stand-ins received.

#include "AppTestSupport.h"

#include "app/QVTController.h"
#include "logging/core/TestLoggers.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "settings/QVTSettingsKeys.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lorvane::testing_support {
namespace {

using namespace std::chrono_literals;

// The landmarks of the chain in the log, in the order a start passes them.
const char* const kLandmarks[] = {
    "Delay opening file",
    "Open file event: Loading .qvt settings file",
    "This build names no update manifest",
    "isAACEnabled = ",
    "Prohibited Processes Are Running",
    "Running process ",
    "using QVT kiosk mode",
    "Could not start AAC Assessment Mode",
    "QVT is running on a native system",
    "openMainBrowserWindow",
    "Exam session started",
    "Performing after start actions",
    "OpeningSettings = true, abort",
    "Modal window(s) displayed",
    "An exam is running: settings file",
    "QVT closing reason: ",
};

class StartupChainTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        previousRuntime_ = Runtime::install(&runtime_);
        DDLog::addLogger(logger_);
        settingsFiles_ = std::string(LORVANE_FIXTURES_DIR) + "/settings-files/";
    }
    void TearDown() override
    {
        DDLog::removeLogger(logger_);
        DDLog::flushLog();
        ControllerTest::TearDown();
        Runtime::install(previousRuntime_);
    }

    // Birth and launch, as the process entry and the application do it.
    void launch()
    {
        born();
        machine_.application().setDelegate(&controller());
        machine_.application().launch();
        runtime_.runUntilIdle();
    }

    // The log lines at the chain's landmarks so far, each cut to its landmark
    // and what follows.
    std::vector<std::string> transcript()
    {
        DDLog::flushLog();
        std::vector<std::string> lines;
        for (const std::string& text : logger_->texts()) {
            for (const char* landmark : kLandmarks) {
                size_t at = text.find(landmark);
                if (at != std::string::npos) {
                    lines.push_back(text.substr(at));
                    break;
                }
            }
        }
        return lines;
    }

    std::vector<std::string> browserCalls(std::string_view prefix = "openMainBrowserWindow")
    {
        std::vector<std::string> calls;
        for (const std::string& call : browser().calls()) {
            if (call.starts_with(prefix))
                calls.push_back(call);
        }
        return calls;
    }

    void set(std::string_view name, const Value& value) { store().setSecureObject(value, prefixKey(name)); }

    ScopedHeadlessSystem system_;
    Runtime* previousRuntime_ = nullptr;
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>("startup.transcript");
    std::string settingsFiles_;
};

TEST_F(StartupChainTest, FirstStartWithoutSettingsFile)
{
    launch();
    runtime_.advanceBy(999ms);
    EXPECT_TRUE(browserCalls().empty()) << "the conditional start waits one second";
    runtime_.advanceBy(1ms);
    EXPECT_EQ(browserCalls(), (std::vector<std::string> { "openMainBrowserWindow " + store().secureStringForKey(prefixKey("startURL")).value_or("") }));
    runtime_.advanceBy(2s);
    EXPECT_EQ(transcript(),
        (std::vector<std::string> { "This build names no update manifest, skipping the update check", "isAACEnabled = 0",
            "isAACEnabled = false, using QVT kiosk mode",
            "QVT is running on a native system (no VM) " + system_->facts().virtualMachine().evidence,
            "openMainBrowserWindow",
            "Exam session started: startup finished, display and camera watchers running",
            "Performing after start actions" }));
    EXPECT_FALSE(controller().startingUp());
}

}
}
