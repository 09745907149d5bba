#pragma once

#include "AppTestSupport.h"

#include "app/QVTLockedViewController.h"
#include "app/QVTOSXLockedViewController.h"
#include "app/QVTSystemManager.h"
#include "logging/QVTLogUploader.h"
#include "logging/QVTProtectedFileLogger.h"
#include "logging/core/DDLog.h"
#include "logging/core/TestLoggers.h"
#include "platform/core/Paths.h"
#include "platform/headless/HeadlessSystemSettings.h"
#include "platform/headless/ScopedHeadlessSystem.h"
#include "settings/QVTKeychainManager.h"
#include "settings/QVTSettingsKeys.h"
#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lorvane::testing_support {

// A controller that runs an exam on the headless machine, with system
// settings of its own (the user's: voice assistant and dictation on, the
// touch strip showing app controls, screenshots into a folder of theirs),
// a loopback server standing in for the log storage, and a recording logger.
class QuitTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        previousRuntime_ = Runtime::install(&runtime_);
        previousSettings_ = SystemSettings::install(&systemSettings_);
        DDLog::addLogger(logger_);
        QVTProtectedFileLogger::resetSealForTesting();
        QVTLogUploader::setUploadEndpointForTesting(QVTLogUploadEndpoint { server_.url("/Uploaded"), std::nullopt });
        systemSettings_.preset(QVTSystemManager::kAssistantDomain, QVTSystemManager::kAssistantEnabledKey, Value(true));
        systemSettings_.preset(QVTSystemManager::kDictationDomain, QVTSystemManager::kDictationEnabledKey, Value(true));
        systemSettings_.preset(QVTSystemManager::kTouchBarDomain, QVTSystemManager::kTouchBarGlobalKey,
            Value(std::string("appWithControlStrip")));
        std::filesystem::create_directories(userScreenshots());
        systemSettings_.preset(QVTSystemManager::kScreenCaptureDomain, QVTSystemManager::kScreenCaptureLocationKey,
            Value(userScreenshots()));
    }
    void TearDown() override
    {
        DDLog::removeLogger(logger_);
        DDLog::flushLog();
        ControllerTest::TearDown();
        QVTLogUploader::setUploadEndpointForTesting(std::nullopt);
        SystemSettings::install(previousSettings_);
        Runtime::install(previousRuntime_);
    }

    void set(std::string_view name, const Value& value) { store().setSecureObject(value, prefixKey(name)); }

    // Birth and launch as the process entry does them, `prepare` in between,
    // then the start-up chain until the exam runs.
    void startExam(const std::function<void()>& prepare = {})
    {
        born();
        set("allowQuit", Value(true));
        set("blockScreenShotsLegacy", Value(true));
        if (prepare)
            prepare();
        machine_.application().setDelegate(&controller());
        machine_.application().launch();
        runtime_.advanceBy(std::chrono::seconds(3));
    }

    // The run of the program ends (after its quit, or killed: without
    // anything of the quit) and the next one starts afresh on the same
    // machine, with the files the last one left.
    void nextRun()
    {
        machine_.application().setDelegate(nullptr);
        controller_.reset();
        DDLog::flushLog();
        runtime_.runUntilIdle();
        restart();
        QVTProtectedFileLogger::resetSealForTesting();
        machine_.application().relaunchableForTesting();
    }

    // The steps of the termination and the restore, in the order they ran.
    std::vector<std::string> restoreTranscript() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : transcript()) {
            if (line.starts_with("restore ") || line.starts_with("terminate:"))
                lines.push_back(line);
        }
        return lines;
    }

    // The calls of `names` that monitoring got, in order.
    std::vector<std::string> monitoringCalls(const std::vector<std::string>& names) const
    {
        std::vector<std::string> calls;
        for (const std::string& call : monitoring_.calls()) {
            if (std::find(names.begin(), names.end(), call) != names.end())
                calls.push_back(call);
        }
        return calls;
    }

    // The quit link's quit, taken to the end: the path the current log was
    // uploaded to (empty when it was not uploaded).
    std::string uploadPathOfQuit()
    {
        center_.post("requestQuitNotification");
        runtime_.runUntilIdle();
        EXPECT_TRUE(machine_.application().hasTerminated());
        const std::optional<nlohmann::json> upload = server_.request(1);
        return upload ? (*upload)["path"].get<std::string>() : std::string();
    }

    std::vector<std::string> sealedArchives() const
    {
        std::vector<std::string> archives;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(Paths::logsFolder(), error)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with("QvtClient_Sealed_"))
                archives.push_back(name);
        }
        return archives;
    }

    bool logged(std::string_view text)
    {
        DDLog::flushLog();
        for (const std::string& line : logger_->texts()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    std::optional<Value> systemSetting(std::string_view domain, std::string_view key) const
    {
        return systemSettings_.current(domain, key);
    }

    std::string startURL() { return store().secureStringForKey(prefixKey("startURL")).value_or(""); }
    // Whether the exam of the current start URL is on the list of interrupted exams.
    bool recordedAsInterrupted()
    {
        std::optional<Value::Array> records = store().secureArrayForKey(kAdditionalResourcesKey);
        return records && QVTLockedViewController::getIndexOfLockedExam(*records, startURL()).has_value();
    }

    // The folder where the user's screenshots go.
    static std::string userScreenshots() { return Paths::downloadsFolder() + "/../Pictures"; }

    static std::string hashOf(std::string_view password) { return QVTKeychainManager::generateSHAHashString(password); }

    Runtime* previousRuntime_ = nullptr;
    SystemSettings* previousSettings_ = nullptr;
    ScopedHeadlessSystem system_;
    HeadlessSystemSettings systemSettings_;
    testing::HttpTestServer server_;
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>("quit.transcript");
};

// The restore, step by step, after the termination's own steps.
inline const std::vector<std::string> kRestoreSteps = {
    "terminate: browser windows closed, browser session reset",
    "restore 1: screen unlock no longer observed",
    "restore 2: lock screen shortcut guard stopped, keyboard released",
    "restore 3: Bluetooth restored",
    "restore 4: exam page report logged",
    "restore 5: current log uploaded",
    "restore 6: screen capture restored",
    "restore 7: watchers stopped",
    "restore 8: synthetic Return key released",
    "restore 9: system settings restored",
    "restore 10: interrupted-exam record removed",
    "restore 12: terminated processes listed",
    "restore 13: terminated processes restarted",
    "restore 14: hidden applications shown",
    "restore 15: clipboard cleared",
    "restore 16: power assertion released",
    "restore 17: session end logged",
    "restore 18: log flushed and sealed",
};

}
