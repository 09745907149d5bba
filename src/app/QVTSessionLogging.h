#pragma once

#include "logging/QVTProtectedFileLogger.h"
#include "platform/core/Data.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace lorvane {

class DDFileLogger;
class DDLogFileManager;
class QVTLogFileManager;
class SystemFacts;

// The program's file logger as the application controller keeps it: a
// temporary protected logger from the first step of the start (the built-in
// password, the default log folder), replaced by the session logger the
// settings ask for (folder, password) or removed when they switch logging
// off; the hand-over of logs to the uploader at the start of monitoring and
// at the quit, and the sealing of the log folder as the quit's last act.
//
// Every logger installed here rolls every 24 hours and keeps 7 files; it is
// registered with DDLog and handed to `setFileLogger` (the session state,
// which reports on it; null when there is none). Password bytes live in a
// wiping buffer for the length of one call.
//
// Threads: main thread only; the loggers write on their own queues.
// Lifetime: borrows the system facts; the sink is called during the calls
// here only.
class QVTSessionLogging {
public:
    static constexpr double kRollingFrequency = 86400.0;
    static constexpr uint64_t kMaximumNumberOfLogFiles = 7;
    // Seconds the upload of the current log may hold the quit.
    static constexpr double kCurrentLogUploadTimeout = 15.0;

    using FileLoggerSink = std::function<void(const std::shared_ptr<DDFileLogger>& logger)>;
    // Told on the main thread, with the reason, when a logger installed here
    // loses its first record (it cannot write its file).
    using WriteFailureSink = std::function<void(const std::string& reason)>;

    QVTSessionLogging(SystemFacts& facts, FileLoggerSink setFileLogger, WriteFailureSink writeFailed = nullptr);
    ~QVTSessionLogging();
    QVTSessionLogging(const QVTSessionLogging&) = delete;
    QVTSessionLogging& operator=(const QVTSessionLogging&) = delete;

    // The first step of the controller's start.
    void initializeTemporaryLogger();
    // After the settings were applied, whenever new settings were stored
    // (from a file, a settings link, the preferences window), and at every
    // restart of the session. A new logger (another folder or password) takes
    // over the files this run wrote before under a key no exam's settings
    // chose (the start, the client's settings): they are rewritten under its
    // key and moved into its folder, so that the exam's log password reads
    // the whole run and its seal carries it. Lines written for an exam keep
    // their key.
    void initializeLogger();
    // The setting `logEncryptionPassword` when it is not empty, else the
    // built-in log password; nullopt when that cannot be unwrapped.
    static std::optional<SecureData> logPasswordBytes();

    void uploadLogsFromPreviousSessions();
    // Uploads the newest log, holding the caller at most
    // kCurrentLogUploadTimeout (or the time-out set for testing).
    void uploadCurrentSessionLog();
    static void setCurrentLogUploadTimeoutForTesting(std::optional<double> seconds);
    // Seals the log folder, leaving out the logs of earlier runs that still
    // mark an exam as interrupted (QVTInterruptedExamMarks). When the run's
    // loggers lost records, the archive says how many and when.
    void sealLogFolder();
    // What the run's loggers could not write so far; records 0 when nothing
    // was lost.
    QVTProtectedFileLogger::WriteLoss writeLoss() const;
    // Whether the logs of the folder that the log password opens leave the
    // exam of `startURL` marked as interrupted.
    bool logsMarkExamAsInterrupted(const std::string& startURL) const;

    // The current file logger (kept when logging was switched off, but then
    // not registered); null before initializeTemporaryLogger.
    const std::shared_ptr<QVTProtectedFileLogger>& myLogger() const { return myLogger_; }
    // The newest log file of the logger's folder; nullopt when there is none
    // (logging off before any file was written, an empty folder).
    std::optional<std::string> newestLogFilePath() const;

private:
    std::shared_ptr<QVTProtectedFileLogger> newLogger(
        const std::shared_ptr<QVTLogFileManager>& manager, const std::optional<SecureData>& password);
    // Rewrites this run's files of `previous` under myLogger_'s key, into
    // its folder.
    void takeOverRunsLogFilesOf(const QVTProtectedFileLogger& previous);
    void addLossOf(const QVTProtectedFileLogger& logger);
    std::vector<std::string> sortedLogFilePaths() const;
    // Notes the log files of the manager's folder, before this run's loggers
    // write there for the first time, as earlier runs' files.
    void noteEarlierRunsLogFiles(DDLogFileManager& manager);
    // The folder's logs that the password opens, oldest first: (path, text).
    std::vector<std::pair<std::string, std::string>> readableLogs(std::span<const uint8_t> password) const;
    void logStartBanner();

    SystemFacts& facts_;
    FileLoggerSink setFileLogger_;
    WriteFailureSink writeFailed_;
    // Tells the loggers' failure handlers whether this object still lives.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<QVTProtectedFileLogger> myLogger_;
    // Whether myLogger_ wrote while an exam's settings were in force.
    bool myLoggerWroteForExam_ = false;
    // What the run's replaced loggers lost.
    QVTProtectedFileLogger::WriteLoss replacedLoggersLoss_;
    // The paths of the log files earlier runs left, and the folders looked at.
    std::set<std::string> earlierRunsLogFiles_;
    std::set<std::string> notedFolders_;
};

}
