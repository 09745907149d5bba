#pragma once

#include "logging/DDLogFileInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// What a file logger needs of the owner of its log folder: naming, listing
// and creating log files, and keeping the folder within a count and a disk
// quota. DDLogFileManagerDefault is the implementation the program uses.
//
// The file logger calls it on its logger queue; an implementation may be
// called from several threads and guards its own state.
class DDLogFileManager {
public:
    virtual ~DDLogFileManager() = default;

    // The folder, made when it does not exist.
    virtual std::string logsDirectory() = 0;

    // The log files of the folder, in the order the file system lists them.
    virtual std::vector<std::string> unsortedLogFilePaths() = 0;
    virtual std::vector<std::string> unsortedLogFileNames() = 0;
    virtual std::vector<DDLogFileInfo> unsortedLogFileInfos() = 0;
    // The same, newest creation date first; as a rule the first is the file
    // being written.
    virtual std::vector<std::string> sortedLogFilePaths() = 0;
    virtual std::vector<std::string> sortedLogFileNames() = 0;
    virtual std::vector<DDLogFileInfo> sortedLogFileInfos() = 0;

    // Makes a new empty log file and answers its path; nullopt when it could
    // not be made (the failure went to the console).
    [[nodiscard]] virtual std::optional<std::string> createNewLogFile() = 0;

    // 0: no limit.
    virtual uint64_t maximumNumberOfLogFiles() const = 0;
    virtual void setMaximumNumberOfLogFiles(uint64_t count) = 0;
    // Bytes; 0: no quota.
    virtual uint64_t logFilesDiskQuota() const = 0;
    virtual void setLogFilesDiskQuota(uint64_t bytes) = 0;

    // Told when the file logger marked a file archived because it was due when
    // the logger chose its file, and when it rolled and archived its file.
    // Nothing happens by default.
    virtual void didArchiveLogFile(const std::string& logFilePath) { }
    virtual void didRollAndArchiveLogFile(const std::string& logFilePath) { }
};

}
