#pragma once

#include "logging/core/ConsoleLog.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace lorvane::testing {

// Keeps the console lines written while it lives instead of printing them.
class ConsoleCapture {
public:
    ConsoleCapture()
    {
        ConsoleLog::setCaptureForTesting([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~ConsoleCapture() { ConsoleLog::setCaptureForTesting({}); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // How many lines contain `text`.
    size_t count(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}
