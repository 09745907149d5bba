#include "logging/QVTProtectedFileLogger.h"

#include "global/MyGlobals.h"
#include "logging/QVTLogFileManager.h"
#include "logging/QVTLogProtector.h"
#include "logging/QVTLogUploader.h"
#include "logging/core/ConsoleLog.h"
#include "logging/core/DDLog.h"
#include "logging/core/DDLogMessage.h"
#include "platform/core/Assert.h"
#include "platform/core/AtomicFileWriter.h"
#include "platform/core/DateFormat.h"
#include "platform/core/FileHandle.h"
#include "platform/core/Files.h"
#include "platform/core/Unicode.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/ThreadQueue.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace lorvane {

namespace {

constexpr const char* kSealedArchivePrefix = "QvtClient_Sealed_";
constexpr const char* kSealedArchiveDatePattern = "yyyyMMdd'_'HHmmss";
constexpr uint32_t kFileMode = 0600;
// The time of the first lost record in the record that tells the gap.
constexpr const char* kLossDatePattern = "yyyy'/'MM'/'dd' 'HH':'mm':'ss':'SSS";
// Names tried for a sealed archive before the seal gives up ("..._2.zip" ...).
constexpr unsigned kMaximumArchiveNameAttempts = 1000;

std::mutex gSealMutex;
bool gSealDone = false;

bool isRegularFile(const std::string& path)
{
    auto status = files::fileStatus(path, nullptr);
    return status && status->isRegularFile;
}

// One protected log chosen for the seal.
struct SealedLog {
    std::string path;
    // Whether deleting the file after the seal loses nothing: its contents
    // went into the archive, or it was read and held no text.
    bool deletable = false;
};

// What the archive keeps of one log; nullopt when the file cannot be read.
// The decrypted text stands in for the file only when it holds all of it
// (every record decrypted with this password); otherwise the file's own bytes
// go in, which its own password still opens.
std::optional<Data> sealedContentsOf(const std::string& path, std::span<const uint8_t> passwordBytes)
{
    QVTLogDecryptionOutcome outcome;
    auto text = QVTLogProtector::decryptedTextForLogFileAtPath(path, passwordBytes, nullptr, &outcome);
    if (text && outcome.isComplete())
        return Data(text->begin(), text->end());
    return files::readFile(path, QVTLogProtector::kMaximumLogFileSize, nullptr);
}

// Reserves a new archive name in the folder by creating the file: e.g.
// "QvtClient_Sealed_20261209_084641.zip", else "..._084641_2.zip", ...
std::optional<std::string> reserveArchivePath(const std::string& folder)
{
    std::string base = folder + "/" + kSealedArchivePrefix
        + dateformat::format(Runtime::shared().wallNow(), kSealedArchiveDatePattern, dateformat::TimeZone::Local);
    for (unsigned attempt = 1; attempt <= kMaximumArchiveNameAttempts; ++attempt) {
        std::string path = base + (attempt == 1 ? "" : "_" + std::to_string(attempt)) + ".zip";
        Error error;
        if (files::createFileExclusively(path, kFileMode, &error))
            return path;
        if (error.code != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

bool isDigits(std::string_view text, size_t count)
{
    return text.size() >= count && std::all_of(text.begin(), text.begin() + static_cast<ptrdiff_t>(count),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// "QvtClient_Sealed_<yyyyMMdd>_<HHmmss>[_<n>].zip", the names reserveArchivePath makes.
bool isSealedArchiveName(std::string_view name)
{
    constexpr std::string_view kPrefix = kSealedArchivePrefix;
    constexpr std::string_view kSuffix = ".zip";
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return false;
    name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (name.size() < 15 || !isDigits(name, 8) || name[8] != '_' || !isDigits(name.substr(9), 6))
        return false;
    name.remove_prefix(15);
    if (name.empty())
        return true;
    return name.size() >= 2 && name[0] == '_' && name[1] != '0' && isDigits(name.substr(1), name.size() - 1);
}

// "." + an archive name + "." + six letters or digits: the temporary file the
// atomic writer makes beside an archive.
bool isSealedArchiveTemporaryName(std::string_view name)
{
    constexpr size_t kRandomLength = 6;
    if (name.size() < 2 + kRandomLength || name[0] != '.' || name[name.size() - kRandomLength - 1] != '.')
        return false;
    std::string_view random = name.substr(name.size() - kRandomLength);
    if (!std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return false;
    return isSealedArchiveName(name.substr(1, name.size() - kRandomLength - 2));
}

// What a seal that stopped between reserving its archive name and the rename
// leaves: the empty reserved archive and the hidden temporary file.
void removeSealLeftovers(const std::string& folder, const std::vector<std::string>& names,
    const std::string& keptArchivePath)
{
    for (const auto& name : names) {
        std::string path = folder + "/" + name;
        if (path == keptArchivePath)
            continue;
        auto status = files::fileStatus(path, nullptr);
        if (!status || !status->isRegularFile)
            continue;
        bool emptyArchive = isSealedArchiveName(name) && status->size == 0;
        if (!emptyArchive && !isSealedArchiveTemporaryName(name))
            continue;
        Error error;
        if (files::removeFile(path, &error))
            ConsoleLog::log("Removed %s, left by an interrupted seal", name.c_str());
        else
            ConsoleLog::log("Could not remove %s, left by an interrupted seal: %s", name.c_str(), error.summary().c_str());
    }
}

void deleteSealedLog(const std::string& path)
{
    DDLogFileInfo::forgetCreationDate(path);
    (void)files::removeFile(path, nullptr);
    QVTLogUploader::removeSessionMetaForLogFile(path);
    (void)files::removeFile(DDLogFileInfo::archivedMarkerPath(path), nullptr);
}

}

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
    , recordProtector_(keyMaterial_ ? QVTLogRecordProtector::create(*keyMaterial_) : nullptr)
{
    setDoNotReuseLogFiles(true);
}

QVTProtectedFileLogger::~QVTProtectedFileLogger() = default;

void QVTProtectedFileLogger::logMessage(const DDLogMessage& message)
{
    if (!recordProtector_ || !headerLine_)
        return;
    auto text = lineForMessage(message, EmptyText::Drop);
    if (!text)
        return;
    Error error;
    auto handle = currentLogFileHandle(&error);
    if (!handle) {
        recordLoss(message.timestamp(), error);
        return;
    }

    // A file's header goes in with its first record, so that a failed write
    // never leaves records without a header or a header twice.
    bool needsHeader = headeredHandle_.lock() != handle;
    std::string& bytes = recordBytes_;
    bytes.clear();
    if (needsHeader) {
        bytes += *headerLine_;
        bytes += '\n';
    }
    // After lost records the file says so where they are missing.
    std::optional<std::string> gap = gapRecordText(message.timestamp());
    if (gap) {
        recordProtector_->appendRecord(*gap, bytes);
        bytes += '\n';
    }
    recordProtector_->appendRecord(*text, bytes);
    bytes += '\n';
    if (appendToLogFile(*handle, bytes, &error)) {
        if (needsHeader)
            headeredHandle_ = handle;
        if (gap) {
            ConsoleLog::log("QVTProtectedFileLogger writes again after losing %llu record(s)",
                static_cast<unsigned long long>(lostSinceLastWrite_));
            lostSinceLastWrite_ = 0;
        }
    } else {
        recordLoss(message.timestamp(), error);
    }
    maybeRollLogFileDueToSize();
}

void QVTProtectedFileLogger::recordLoss(Date when, const Error& error)
{
    // The console hears of the first failure after a record was written, not
    // of every record lost after it (a full disk loses them all).
    if (lostSinceLastWrite_++ == 0) {
        firstLostSinceLastWrite_ = when;
        ConsoleLog::log("QVTProtectedFileLogger could not write a record: %s", error.summary().c_str());
    }
    // What a person reads: the description and why.
    const std::string reason = error.localizedDescription
        + (error.failureReason.empty() ? std::string() : " (" + error.failureReason + ")");
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(lossMutex_);
        if (writeLoss_.records++ == 0) {
            writeLoss_.first = when;
            handler = writeFailureHandler_;
        }
        writeLoss_.last = when;
        writeLoss_.reason = reason;
    }
    if (handler)
        handler(reason);
}

std::optional<std::string> QVTProtectedFileLogger::gapRecordText(Date now)
{
    if (lostSinceLastWrite_ == 0)
        return std::nullopt;
    std::string reason;
    {
        std::lock_guard lock(lossMutex_);
        reason = writeLoss_.reason;
    }
    char text[512];
    std::snprintf(text, sizeof text, "%llu log record(s) from %s on could not be written here (%s)",
        static_cast<unsigned long long>(lostSinceLastWrite_),
        dateformat::format(firstLostSinceLastWrite_, kLossDatePattern, dateformat::TimeZone::Local).c_str(),
        reason.c_str());
    DDLogMessage message(text, MyGlobals::kLogFlagError, MyGlobals::kLogFlagError, 0, __FILE__, __func__, __LINE__,
        Value(), 0, now);
    return lineForMessage(message, EmptyText::Drop);
}

QVTProtectedFileLogger::WriteLoss QVTProtectedFileLogger::writeLoss() const
{
    std::lock_guard lock(lossMutex_);
    return writeLoss_;
}

void QVTProtectedFileLogger::setWriteFailureHandler(std::function<void(const std::string& reason)> handler)
{
    std::lock_guard lock(lossMutex_);
    writeFailureHandler_ = std::move(handler);
}

std::optional<std::string> QVTProtectedFileLogger::rekeyLogFileOf(
    const QVTProtectedFileLogger& writer, const std::string& path, const std::optional<std::string>& intoFolder) const
{
    const std::string name = files::fileNameOf(path);
    if (!keyMaterial_ || !headerLine_ || !writer.keyMaterial_ || !writer.headerLine_)
        return std::nullopt;
    auto status = files::fileStatus(path, nullptr);
    auto contents = files::readFile(path, QVTLogProtector::kMaximumLogFileSize, nullptr);
    if (!status || !contents)
        return std::nullopt;
    std::string_view remaining(reinterpret_cast<const char*>(contents->data()), contents->size());
    auto protector = QVTLogRecordProtector::create(*keyMaterial_);
    if (!protector)
        return std::nullopt;
    std::string rewritten = *headerLine_ + "\n";
    bool headerSeen = false;
    while (!remaining.empty()) {
        size_t end = remaining.find('\n');
        std::string_view line = remaining.substr(0, end);
        remaining = end == std::string_view::npos ? std::string_view() : remaining.substr(end + 1);
        // Empty lines are what a write cut short leaves before the next record.
        if (line.empty())
            continue;
        if (line == *writer.headerLine_) {
            headerSeen = true;
            continue;
        }
        std::optional<std::string> text
            = headerSeen ? QVTLogProtector::unprotectRecord(line, *writer.keyMaterial_) : std::nullopt;
        if (!text) {
            ConsoleLog::log("Could not take %s over under the new log key: it holds more than its logger wrote",
                name.c_str());
            return std::nullopt;
        }
        protector->appendRecord(*text, rewritten);
        rewritten += '\n';
        secureZero(*text);
    }
    if (!headerSeen)
        return std::nullopt;
    const bool archived = DDLogFileInfo(path).isArchived();
    Error error;
    bool written = AtomicFileWriter::writeFile(path, reinterpret_cast<const uint8_t*>(rewritten.data()),
        rewritten.size(), kFileMode, &error);
    if (!written) {
        ConsoleLog::log("Could not rewrite %s under the new log key: %s", name.c_str(), error.summary().c_str());
        return std::nullopt;
    }
    std::string result = path;
    if (intoFolder) {
        std::string moved = *intoFolder + "/" + name;
        Error moveError;
        if (files::moveFileWithoutReplacing(path, moved, &moveError)) {
            DDLogFileInfo::forgetCreationDate(path);
            (void)files::removeFile(DDLogFileInfo::archivedMarkerPath(path), nullptr);
            (void)files::moveFileWithoutReplacing(QVTLogUploader::metaPathForLogFile(path),
                QVTLogUploader::metaPathForLogFile(moved), nullptr);
            result = moved;
        } else {
            ConsoleLog::log("Could not move %s into the log folder %s: %s", name.c_str(), intoFolder->c_str(),
                moveError.summary().c_str());
        }
    }
    (void)files::setModificationDate(result, status->modificationDate, nullptr);
    if (archived)
        DDLogFileInfo(result).setIsArchived(true);
    ConsoleLog::log("Took %s over under the new log key", files::fileNameOf(result).c_str());
    return result;
}

bool QVTProtectedFileLogger::isKeyedWithPasswordBytes(std::span<const uint8_t> passwordBytes) const
{
    if (!keyMaterial_ || passwordBytes.empty())
        return false;
    auto keyMaterial = QVTLogProtector::keyMaterialForPasswordBytes(passwordBytes, salt_);
    return keyMaterial && constantTimeEquals(*keyMaterial, *keyMaterial_);
}

void QVTProtectedFileLogger::removeFromDDLogAndWait(const std::shared_ptr<DDFileLogger>& logger)
{
    LORVANE_ASSERT(!DDLog::isOnLoggingThread());
    if (!logger)
        return;
    DDLog::removeLogger(logger);
    // The removal runs on the logging queue after the messages before it and
    // queues willRemoveLogger on the logger queue; the sync waits for both.
    DDLog::flushLog();
    logger->loggerQueue()->sync([] {});
}

void QVTProtectedFileLogger::protectReadableLogFilesInDirectory(const std::string& folder,
    const std::string& excludingPath, std::span<const uint8_t> passwordBytes)
{
    if (folder.empty() || passwordBytes.empty())
        return;
    auto names = files::listDirectory(folder, nullptr);
    if (!names)
        return;
    for (const auto& name : *names) {
        if (!QVTLogFileManager::isOwnLogFileName(name))
            continue;
        std::string path = folder + "/" + name;
        if (path == excludingPath || !isRegularFile(path) || QVTLogProtector::isProtectedLogFileAtPath(path))
            continue;
        protectLogFileAtPath(path, passwordBytes);
    }
}

void QVTProtectedFileLogger::protectLogFileAtPath(const std::string& path, std::span<const uint8_t> passwordBytes)
{
    auto contents = files::readFile(path, QVTLogProtector::kMaximumLogFileSize, nullptr);
    auto status = files::fileStatus(path, nullptr);
    if (!contents || contents->empty() || !status)
        return;
    std::string_view text(reinterpret_cast<const char*>(contents->data()), contents->size());
    if (!unicode::isValidUtf8(text))
        return;
    std::string name = files::fileNameOf(path);

    Data salt = QVTLogProtector::newSalt();
    auto keyMaterial = QVTLogProtector::keyMaterialForPasswordBytes(passwordBytes, salt);
    auto record = keyMaterial ? QVTLogProtector::protectRecord(text, *keyMaterial) : std::nullopt;
    auto header = QVTLogProtector::headerLineForSalt(salt);
    if (!record || !header) {
        ConsoleLog::log("Could not protect the readable log %s, leaving it alone", name.c_str());
        return;
    }
    std::string protectedText = *header + "\n" + *record + "\n";
    Error error;
    if (!AtomicFileWriter::writeFile(path, reinterpret_cast<const uint8_t*>(protectedText.data()),
            protectedText.size(), kFileMode, &error)) {
        ConsoleLog::log("Could not rewrite %s in protected format: %s", name.c_str(), error.summary().c_str());
        return;
    }
    // The new file keeps the old one's age (see DDLogFileInfo::creationDate);
    // without it the converted log would pass for the newest.
    (void)files::setModificationDate(path, status->modificationDate, nullptr);
    ConsoleLog::log("Converted the readable log %s to protected format", name.c_str());
}

QVTZipEncryption QVTProtectedFileLogger::sealEncryption()
{
    auto value = QVTEncryptedUserDefaults::standardUserDefaults().secureStringForKey(prefixKey("logZipEncryption"));
    auto encryption = QVTZipArchiver::encryptionForSettingsValue(
        value ? std::optional<std::string_view>(*value) : std::nullopt);
    return encryption == QVTZipEncryption::ZipCrypto ? QVTZipEncryption::ZipCrypto : QVTZipEncryption::AES256;
}

void QVTProtectedFileLogger::sealLogFolderOnce(const std::string& folder, std::span<const uint8_t> passwordBytes,
    const std::set<std::string>& keptPaths, std::string_view lossReport)
{
    {
        std::lock_guard lock(gSealMutex);
        if (gSealDone)
            return;
        gSealDone = true;
    }
    if (folder.empty() || passwordBytes.empty())
        return;
    Error error;
    auto names = files::listDirectory(folder, &error);
    if (!names) {
        if (error.code != ENOENT)
            ConsoleLog::log("Could not seal the log folder: %s", error.summary().c_str());
        return;
    }
    std::sort(names->begin(), names->end());

    std::vector<SealedLog> logs;
    std::vector<QVTZipEntry> entries;
    for (const auto& name : *names) {
        std::string path = folder + "/" + name;
        if (!QVTLogFileManager::isOwnLogFileName(name) || !isRegularFile(path) || !QVTLogProtector::isProtectedLogFileAtPath(path)
            || keptPaths.contains(path))
            continue;
        SealedLog log { path };
        if (auto contents = sealedContentsOf(path, passwordBytes)) {
            log.deletable = true;
            if (!contents->empty())
                entries.push_back(QVTZipEntry { name, std::move(*contents) });
        }
        logs.push_back(std::move(log));
    }
    // What the logs lack goes with them, also when the run could write none.
    if (!lossReport.empty())
        entries.push_back(QVTZipEntry { kLossReportEntryName, Data(lossReport.begin(), lossReport.end()) });
    if (entries.empty())
        return;

    auto archive = QVTZipArchiver::zipDataWithEntries(entries, sealEncryption(), passwordBytes);
    std::optional<std::string> archivePath = archive ? reserveArchivePath(folder) : std::nullopt;
    if (archivePath && !AtomicFileWriter::writeFile(*archivePath, *archive, kFileMode, nullptr)) {
        (void)files::removeFile(*archivePath, nullptr);
        archivePath.reset();
    }
    if (!archivePath) {
        ConsoleLog::log("Could not write the sealed log archive; keeping the original logs");
        return;
    }

    auto written = files::readFile(*archivePath, archive->size(), nullptr);
    int64_t count = written ? QVTZipArchiver::entryCountInZipData(*written) : -1;
    if (count < static_cast<int64_t>(entries.size())) {
        ConsoleLog::log("Log seal incomplete (%ld/%lu) - keeping the original logs", static_cast<long>(count),
            static_cast<unsigned long>(entries.size()));
        return;
    }
    for (const auto& log : logs) {
        if (log.deletable)
            deleteSealedLog(log.path);
    }
    ConsoleLog::log("Sealed %lu log file(s) into %s", static_cast<unsigned long>(entries.size()),
        files::fileNameOf(*archivePath).c_str());
    // The logs of an earlier seal that stopped half-way are in this archive now.
    removeSealLeftovers(folder, *names, *archivePath);
}

void QVTProtectedFileLogger::resetSealForTesting()
{
    std::lock_guard lock(gSealMutex);
    gSealDone = false;
}

}
