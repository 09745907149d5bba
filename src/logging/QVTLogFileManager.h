#pragma once

#include "logging/DDLogFileManagerDefault.h"

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The owner of the program's log folder: a DDLogFileManagerDefault that names
// each new file after the application and its creation time to the second,
// in local time, e.g. "org.tarnwick.Lorvane 2025-01-02 03-04-05.log" (on a
// name collision "... 03-04-05 2.log"). It still recognises the names of its
// base class.
//
// Threads and lifetime as DDLogFileManagerDefault.
class QVTLogFileManager : public DDLogFileManagerDefault {
public:
    // The pattern of the date in file names (local time).
    static constexpr const char* kFileNameDatePattern = "yyyy'-'MM'-'dd' 'HH'-'mm'-'ss";

    // nullopt or empty: the default folder.
    explicit QVTLogFileManager(std::optional<std::string> logsDirectory = std::nullopt);

    // e.g. at 2025-01-02 03:04:05 local time => "org.tarnwick.Lorvane 2025-01-02 03-04-05.log"
    std::string newLogFileName() override;
    // isOwnLogFileName.
    bool isLogFile(const std::string& fileName) override;
    // Whether a name is one the program gives its log files: the base
    // class's names, and the application name, one blank, a local time as
    // newLogFileName() writes it, optionally a blank and an attempt number,
    // ".log". Only such files of a log folder are ever converted, sealed,
    // uploaded or deleted: a log folder the settings name may be a folder of
    // the user's own. e.g. "org.tarnwick.Lorvane 2025-01-02 03-04-05 2.log" => true,
    // "org.tarnwick.Lorvane notes.log", "notes.log" => false
    static bool isOwnLogFileName(std::string_view fileName);

protected:
    // Also the log's session record ("<log>.sessionmeta", QVTLogUploader).
    void removeSideFilesOfLogFile(const std::string& logPath) override;
};

}
