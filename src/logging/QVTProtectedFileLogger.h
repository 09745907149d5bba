#pragma once

#include "logging/DDFileLogger.h"
#include "platform/core/Data.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lorvane {

class FileHandle;

// The file logger the program writes its log with: every formatted line is
// one record of the protected log format (QVTLogProtector), and every file it
// opens starts with the format's header line, written together with the
// file's first record. One logger keeps one salt and one key for every file it
// writes; a new logger draws a new salt. It always starts a new file
// (doNotReuseLogFiles is set) and otherwise rolls as a DDFileLogger does,
// counting the protected bytes against the size limit.
//
// Without key material (an empty password) the logger is "not armed": it says
// so once on the console at creation and writes nothing, not even a file.
//
// Threads and lifetime as DDFileLogger. The key material lives in a wiping
// buffer for the logger's lifetime.
class QVTProtectedFileLogger : public DDFileLogger {
public:
    // Draws the salt and derives the key material (about 20 ms of key
    // derivation: make it off the main thread where that matters). The caller
    // keeps the password bytes and wipes them.
    static std::shared_ptr<QVTProtectedFileLogger> create(std::shared_ptr<DDLogFileManager> logFileManager,
        std::span<const uint8_t> passwordBytes);

    bool isArmed() const { return keyMaterial_.has_value(); }

    void logMessage(const DDLogMessage& message) override;

private:
    QVTProtectedFileLogger(std::shared_ptr<DDLogFileManager> logFileManager, Data salt,
        std::optional<SecureData> keyMaterial);

    const Data salt_;
    const std::optional<SecureData> keyMaterial_;
    const std::optional<std::string> headerLine_;
    // Logger queue only: the open file that has its header.
    std::weak_ptr<FileHandle> headeredHandle_;
};

}
