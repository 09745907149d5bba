#include "logging/QVTProtectedFileLogger.h"

#include "logging/QVTLogProtector.h"
#include "logging/core/ConsoleLog.h"
#include "logging/core/DDLogMessage.h"
#include "platform/core/FileHandle.h"

namespace lorvane {

std::shared_ptr<QVTProtectedFileLogger> QVTProtectedFileLogger::create(std::shared_ptr<DDLogFileManager> logFileManager,
    std::span<const uint8_t> passwordBytes)
{
    Data salt = QVTLogProtector::newSalt();
    auto keyMaterial = QVTLogProtector::keyMaterialForPasswordBytes(passwordBytes, salt);
    if (!keyMaterial)
        ConsoleLog::log("QVT log encryption could not be armed - log content will be suppressed for this session");
    return std::shared_ptr<QVTProtectedFileLogger>(
        new QVTProtectedFileLogger(std::move(logFileManager), std::move(salt), std::move(keyMaterial)));
}

QVTProtectedFileLogger::QVTProtectedFileLogger(std::shared_ptr<DDLogFileManager> logFileManager, Data salt,
    std::optional<SecureData> keyMaterial)
    : DDFileLogger(std::move(logFileManager))
    , salt_(std::move(salt))
    , keyMaterial_(std::move(keyMaterial))
    , headerLine_(keyMaterial_ ? QVTLogProtector::headerLineForSalt(salt_) : std::nullopt)
{
    setDoNotReuseLogFiles(true);
}

void QVTProtectedFileLogger::logMessage(const DDLogMessage& message)
{
    if (!keyMaterial_ || !headerLine_)
        return;
    auto text = lineForMessage(message, EmptyText::Drop);
    if (!text)
        return;
    auto record = QVTLogProtector::protectRecord(*text, *keyMaterial_);
    if (!record)
        return;
    auto handle = currentLogFileHandle(nullptr);
    if (!handle)
        return;

    // A file's header goes in with its first record, so that a failed write
    // never leaves records without a header or a header twice.
    bool needsHeader = headeredHandle_.lock() != handle;
    std::string bytes;
    bytes.reserve((needsHeader ? headerLine_->size() + 1 : 0) + record->size() + 1);
    if (needsHeader) {
        bytes += *headerLine_;
        bytes += '\n';
    }
    bytes += *record;
    bytes += '\n';
    Error error;
    if (appendToLogFile(*handle, bytes, &error)) {
        if (needsHeader)
            headeredHandle_ = handle;
    } else {
        ConsoleLog::log("QVTProtectedFileLogger could not write a record: %s", error.summary().c_str());
    }
    maybeRollLogFileDueToSize();
}

}
