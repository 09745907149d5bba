#pragma once

// Helpers for tests of whole log folders: protected logs written by real
// loggers, read back by the independent reader tests/logging/protected_log.py.

#include "FileLoggerTestSupport.h"
#include "logging/QVTLogFileManager.h"
#include "logging/QVTProtectedFileLogger.h"
#include "support/Subprocess.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace lorvane::testing {

inline std::span<const uint8_t> bytesOf(const std::string& text)
{
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The line a file logger writes for a message at kStamp (the tests run with TZ=UTC).
inline std::string stampedLine(const std::string& text)
{
    return "2025/01/02 03:04:05:678  " + text + "\n";
}

// Writes a protected log under `password` into `folder` with one logger of
// its own (one file), and answers its path.
inline std::string writeProtectedLog(const std::string& folder, const std::string& password,
    const std::vector<std::string>& messages)
{
    auto manager = std::make_shared<QVTLogFileManager>(folder);
    auto logger = QVTProtectedFileLogger::create(manager, bytesOf(password));
    for (const auto& message : messages)
        write(*logger, message);
    std::string path;
    onLoggerQueue(*logger, [&] { path = logger->currentLogFileInfo()->filePath(); });
    return path;
}

// How 7z shows the encryption and compression of the archive's first entry,
// e.g. "AES-256 Deflate", "ZipCrypto Store", "Store".
inline std::string zipMethodOf(const std::string& archive, const std::string& password)
{
    auto run = runSubprocess({ "7z", "l", "-slt", "-p" + password, archive });
    size_t at = run.output.find("Method = ");
    return at == std::string::npos ? run.output : run.output.substr(at + 9, run.output.find('\n', at) - at - 9);
}

// What the independent reader makes of a protected log.
struct IndependentReading {
    std::string text;
    size_t unreadable = 0;
    bool ran = false;
};

inline IndependentReading readWithPython(const std::string& path, const std::string& password)
{
    IndependentReading reading;
    auto run = runSubprocess({ "/usr/bin/python3", LORVANE_PROTECTED_LOG_SCRIPT, "decrypt", path, password });
    if (run.exitCode != 0) {
        ADD_FAILURE() << run.output;
        return reading;
    }
    reading.ran = true;
    std::istringstream stream(run.output);
    for (std::string line; std::getline(stream, line);) {
        auto record = nlohmann::json::parse(line);
        if (record.contains("text"))
            reading.text += record["text"].get<std::string>();
        else if (record.contains("plain"))
            reading.text += record["plain"].get<std::string>() + "\n";
        else
            ++reading.unreadable;
    }
    return reading;
}

}
