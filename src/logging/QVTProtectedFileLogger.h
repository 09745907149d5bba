#pragma once

#include "logging/DDFileLogger.h"
#include "logging/QVTZipArchiver.h"
#include "platform/core/Data.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace lorvane {

class FileHandle;
class QVTLogRecordProtector;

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
// The class also serves a log folder as a whole: converting readable logs
// left in it into the protected format, and sealing it at the end of a run
// into one encrypted zip archive that replaces its protected logs. These
// services report on the console (ConsoleLog), never through DDLog, run on
// the caller's thread and block on disk I/O and key derivation.
//
// Threads and lifetime of a logger as DDFileLogger. The key material lives in
// a wiping buffer for the logger's lifetime.
class QVTProtectedFileLogger : public DDFileLogger {
public:
    // Draws the salt and derives the key material (about 20 ms of key
    // derivation: make it off the main thread where that matters). The caller
    // keeps the password bytes and wipes them.
    static std::shared_ptr<QVTProtectedFileLogger> create(std::shared_ptr<DDLogFileManager> logFileManager,
        std::span<const uint8_t> passwordBytes);

    ~QVTProtectedFileLogger() override;

    bool isArmed() const { return keyMaterial_.has_value(); }
    // Whether the logger is armed and keyed with exactly these password bytes:
    // their key material under the logger's salt equals the logger's
    // (compared in constant time). Costs one key derivation. Any thread.
    bool isKeyedWithPasswordBytes(std::span<const uint8_t> passwordBytes) const;

    void logMessage(const DDLogMessage& message) override;

    // The records the logger could not write: no file could be made or
    // opened, or a write failed (a full disk, a folder made read-only).
    struct WriteLoss {
        uint64_t records = 0;
        // The times of the first and the last record lost.
        Date first;
        Date last;
        // Why the last one was lost, for a person: e.g. "Could not write to
        // the file. (<path>: No space left on device)".
        std::string reason;
    };
    // Any thread. The console says when writing fails and, once it works
    // again, how much was lost; a record then says it in the file too.
    WriteLoss writeLoss() const;
    // Called on the logger queue with the reason when the logger loses its
    // first record (once per logger), e.g. to tell the candidate.
    void setWriteFailureHandler(std::function<void(const std::string& reason)> handler);

    // Rewrites the log file at `path`, which `writer` wrote (each of its
    // headers is the writer's, each record under the writer's key), under
    // this logger's key: this logger's header and every record of the file
    // in the same order, atomically, keeping the file's modification date
    // (and with it its place among the logs sorted by age) and its archived
    // flag. Then it moves the file into `intoFolder` when one is given
    // (under the same name, never replacing a file there, its session meta
    // side file along); where it cannot, the file stays where it was. Returns the file's path, or nullopt when
    // it left the file as it was: anything else in it (another key, a damaged
    // record, a plain line), or the new file could not be written. Either
    // logger may be registered; the writer must no longer write to the file.
    // Any thread but the loggers' queues; reports on the console.
    [[nodiscard]] std::optional<std::string> rekeyLogFileOf(
        const QVTProtectedFileLogger& writer, const std::string& path,
        const std::optional<std::string>& intoFolder) const;

    // Takes the logger off DDLog and returns once it has stopped writing: the
    // messages queued before have been written and the removal has run on the
    // logger queue (its file is closed and marked archived). Call it before
    // sealing the logger's folder, so that no late message goes into a file
    // the seal deletes. Not on a logging thread.
    static void removeFromDDLogAndWait(const std::shared_ptr<DDFileLogger>& logger);

    // Converts every readable log of the folder into the protected format:
    // each entry named as the program names its log files
    // (QVTLogFileManager::isOwnLogFileName; a user's "notes.log" is left
    // alone), whose path is not `excludingPath` and which is not protected
    // already, in the order the file system lists them. Nothing happens
    // without a folder or a password.
    static void protectReadableLogFilesInDirectory(const std::string& folder, const std::string& excludingPath,
        std::span<const uint8_t> passwordBytes);
    // Replaces one readable log (UTF-8 text) atomically by a protected log of
    // two lines: a header with a new salt and one record holding the whole
    // former text. The file keeps its modification date, so that it keeps its
    // place among the logs sorted by age. A file that cannot be read, is
    // empty or is not UTF-8 is left alone.
    static void protectLogFileAtPath(const std::string& path, std::span<const uint8_t> passwordBytes);

    // The encryption of sealed archives: ZipCrypto when the setting
    // `logZipEncryption` asks for it, AES-256 otherwise ("none" included: a
    // sealed archive is always encrypted).
    static QVTZipEncryption sealEncryption();
    // Seals the folder, at most once per process (whatever the outcome of the
    // first call, which need not even have had a folder or a password): the
    // protected logs of the folder (named as the program names its log
    // files, in ascending name order) go into one archive "QvtClient_Sealed_<yyyyMMdd_HHmmss>.zip"
    // (local time; "..._2.zip", "_3", ... when the name is taken, so that no
    // earlier archive is replaced), encrypted with sealEncryption() under the
    // password. An entry holds the log's decrypted text when every record of
    // the log decrypted with this password, else the file as it is on disk
    // (still readable with its own password). Once the archive on disk holds
    // every entry, the logs that went in (and those that held no text) are
    // deleted with their ".sessionmeta" side files; otherwise every log stays.
    // Readable logs and other files are left alone, and so are the logs
    // named in `keptPaths`, which the caller still needs unsealed. A
    // `lossReport` (what the run's logs lack: records that could not be
    // written) goes into the archive as the entry kLossReportEntryName, also
    // when no log could be sealed.
    static void sealLogFolderOnce(const std::string& folder, std::span<const uint8_t> passwordBytes,
        const std::set<std::string>& keptPaths = {}, std::string_view lossReport = {});
    static constexpr const char* kLossReportEntryName = "QvtClient_Lost_Log_Records.txt";
    // Lets the next sealLogFolderOnce seal again.
    static void resetSealForTesting();

private:
    // Counts a record lost at `when` for `error` and reports as
    // writeLoss() says.
    void recordLoss(Date when, const Error& error);
    // After a loss: the line of the record that says how many records the
    // file lacks from then on.
    std::optional<std::string> gapRecordText(Date now);

    QVTProtectedFileLogger(std::shared_ptr<DDLogFileManager> logFileManager, Data salt,
        std::optional<SecureData> keyMaterial);

    const Data salt_;
    const std::optional<SecureData> keyMaterial_;
    const std::optional<std::string> headerLine_;
    // Logger queue only: the records' cipher and MAC under the key material.
    const std::unique_ptr<QVTLogRecordProtector> recordProtector_;
    // Logger queue only: the open file that has its header.
    std::weak_ptr<FileHandle> headeredHandle_;
    // Logger queue only: the bytes of the record being written (kept for
    // their capacity; they hold no plain text).
    std::string recordBytes_;
    // Logger queue only: records lost since the last one written.
    uint64_t lostSinceLastWrite_ = 0;
    Date firstLostSinceLastWrite_;
    mutable std::mutex lossMutex_;
    // Guarded by lossMutex_.
    WriteLoss writeLoss_;
    std::function<void(const std::string& reason)> writeFailureHandler_;
};

}
