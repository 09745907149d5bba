#pragma once

#include "global/MyGlobals.h"
#include "logging/core/DDLog.h"
#include "logging/core/TestLoggers.h"
#include "platform/core/Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lorvane::testing_support {

// Gives each test its own folders (Paths points into a temporary root), a
// fresh logging core with a recording logger, and fresh global state.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        Paths::setRootForTesting(root_.string());
        DDLog::resetForTesting();
        MyGlobals::sharedMyGlobals().resetForTesting();
        // Everything up to verbose, so that tests see every message.
        MyGlobals::sharedMyGlobals().setLogLevel(31);
        logger_ = std::make_shared<RecordingLogger>();
        DDLog::addLogger(logger_);
    }

    void TearDown() override
    {
        DDLog::resetForTesting();
        MyGlobals::sharedMyGlobals().resetForTesting();
        Paths::clearRootForTesting();
        removeRoot();
    }

    // Removes the test's folders. A background task of the test (a log file
    // being archived, a settings file written by a queue) may still add a
    // file while the folder is removed, which fails the removal: tried again
    // a few times, and what still stands after that is reported.
    void removeRoot()
    {
        std::error_code error;
        for (int attempt = 0; attempt < 50; ++attempt) {
            error.clear();
            std::filesystem::remove_all(root_, error);
            if (!error)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the test's folder " << root_ << " could not be removed: " << error.message();
    }

    // Every message logged so far.
    std::vector<std::string> logged()
    {
        DDLog::flushLog();
        return logger_->texts();
    }

    // How many messages logged so far contain `text`.
    size_t countLogged(const std::string& text)
    {
        auto texts = logged();
        return static_cast<size_t>(std::count_if(
            texts.begin(), texts.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    std::string allLogged()
    {
        std::string all;
        for (const auto& line : logged())
            all += line + "\n";
        return all;
    }

    std::filesystem::path root_;
    std::shared_ptr<RecordingLogger> logger_;
};

}
