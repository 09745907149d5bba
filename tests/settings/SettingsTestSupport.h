#pragma once

#include "global/MyGlobals.h"
#include "logging/core/DDLog.h"
#include "logging/core/TestLoggers.h"
#include "platform/core/Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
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
        std::filesystem::remove_all(root_);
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
