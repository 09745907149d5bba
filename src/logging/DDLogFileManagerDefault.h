#pragma once

#include "logging/DDLogFileManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The default owner of a log folder.
//
// Names: "<application name> <UTC time as yyyy-MM-dd HH-mm>.log", e.g.
// "org.tarnwick.Lorvane 2025-01-02 03-04.log"; a name already taken gets an
// attempt number before the extension ("... 03-04 2.log", " 3", ...). Only
// names that isLogFile() accepts are listed, counted and deleted: other files
// in the folder are left alone.
//
// Files are created with mode 0600 and the folder (when this class makes it)
// with 0700: log files keyed with the built-in password must not be readable
// by other users.
//
// Limits: at most maximumNumberOfLogFiles() files (default 5) and
// logFilesDiskQuota() bytes (default 20 MiB); after each creation, and
// asynchronously on DDLog's logging queue whenever a limit changes, the oldest
// files beyond them are deleted, but never the newest file unless it is
// archived. A log's side files go with it (removeSideFilesOfLogFile).
//
// Threads: any thread may call any function. Hold it in a std::shared_ptr
// (a limit change runs work on the logging queue that holds a weak reference).
class DDLogFileManagerDefault : public DDLogFileManager, public std::enable_shared_from_this<DDLogFileManagerDefault> {
public:
    static constexpr uint64_t kDefaultMaximumNumberOfLogFiles = 5;
    static constexpr uint64_t kDefaultLogFilesDiskQuota = 20 * 1024 * 1024;

    // The default folder: Paths::logsFolder().
    DDLogFileManagerDefault();
    // nullopt: the default folder.
    explicit DDLogFileManagerDefault(std::optional<std::string> logsDirectory);

    std::string logsDirectory() override;

    // The program's bundle identifier, else the process name, else "";
    // fixed once per process.
    static std::string applicationName();

    // e.g. at 2025-01-02 03:04:05 UTC => "org.tarnwick.Lorvane 2025-01-02 03-04.log"
    virtual std::string newLogFileName();
    // Whether a name in the folder is one of ours: it starts with the
    // application name and ends in ".log", and what lies between, at least 17
    // characters, splits at blanks into 3 or 4 pieces: nothing before the
    // first blank, a UTC time as newLogFileName() writes it in the second and
    // third (joined by a blank), an attempt number in a fourth. Nothing else
    // in the folder (a user's "notes.log") is ever listed, counted or deleted.
    virtual bool isLogFile(const std::string& fileName);
    // isLogFile() of this class, for any thread and without an instance.
    static bool isDefaultLogFileName(std::string_view fileName);
    // Whether a piece of a name is an attempt number createNewLogFile() adds:
    // digits without a leading zero, e.g. "2" => true, "02", "x", "" => false.
    static bool isAttemptNumber(std::string_view text);

    std::vector<std::string> unsortedLogFilePaths() override;
    std::vector<std::string> unsortedLogFileNames() override;
    std::vector<DDLogFileInfo> unsortedLogFileInfos() override;
    std::vector<std::string> sortedLogFilePaths() override;
    std::vector<std::string> sortedLogFileNames() override;
    std::vector<DDLogFileInfo> sortedLogFileInfos() override;

    [[nodiscard]] std::optional<std::string> createNewLogFile() override;

    // Deletes the oldest files beyond the limits (see above); failures are ignored.
    void deleteOldLogFiles();

    uint64_t maximumNumberOfLogFiles() const override { return maximumNumberOfLogFiles_.load(); }
    void setMaximumNumberOfLogFiles(uint64_t count) override;
    uint64_t logFilesDiskQuota() const override { return logFilesDiskQuota_.load(); }
    void setLogFilesDiskQuota(uint64_t bytes) override;

protected:
    // Removes the files kept beside a log file (here the record of its
    // archived flag), called when the log is deleted and when a new log takes
    // a name, so that no side file outlives its log or passes to a later one.
    // Subclasses that keep side files of their own remove them too.
    virtual void removeSideFilesOfLogFile(const std::string& logPath);

private:
    void deleteOldLogFilesLater();
    void deleteLogFile(const DDLogFileInfo& info);

    const std::string logsDirectory_;
    std::atomic<uint64_t> maximumNumberOfLogFiles_ { kDefaultMaximumNumberOfLogFiles };
    std::atomic<uint64_t> logFilesDiskQuota_ { kDefaultLogFilesDiskQuota };
};

}
