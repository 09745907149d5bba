#include "logging/DDLogFileManagerDefault.h"

#include "global/MyGlobals.h"
#include "logging/core/ConsoleLog.h"
#include "logging/core/DDLog.h"
#include "logging/core/LoggingInternal.h"
#include "platform/core/DateFormat.h"
#include "platform/core/Paths.h"
#include "platform/runtime/ProcessInfo.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/ThreadQueue.h"

#include <algorithm>
#include <cerrno>

namespace lorvane {

namespace {

constexpr const char* kFileNameDatePattern = "yyyy'-'MM'-'dd' 'HH'-'mm";
constexpr const char* kLogExtension = ".log";
constexpr uint32_t kFolderMode = 0700;
constexpr uint32_t kFileMode = 0600;
// Names tried before creating a file is given up ("name 2.log" ... ).
constexpr unsigned kMaximumNameAttempts = 10000;

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<std::string_view> splitAtBlanks(std::string_view text)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t blank = text.find(' ', start);
        pieces.push_back(text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
        if (blank == std::string_view::npos)
            return pieces;
        start = blank + 1;
    }
}

// e.g. ("a b.log", 2) => "a b 2.log"; ("name", 3) => "name 3"
std::string withAttemptNumber(const std::string& name, unsigned attempt)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + " " + std::to_string(attempt);
    return name.substr(0, dot) + " " + std::to_string(attempt) + name.substr(dot);
}

std::vector<std::string> pathsOf(const std::vector<DDLogFileInfo>& infos)
{
    std::vector<std::string> paths;
    for (const auto& info : infos)
        paths.push_back(info.filePath());
    return paths;
}

std::vector<std::string> namesOf(const std::vector<DDLogFileInfo>& infos)
{
    std::vector<std::string> names;
    for (const auto& info : infos)
        names.push_back(info.fileName());
    return names;
}

}

void DDLogFileManagerDefault::removeSideFilesOfLogFile(const std::string& logPath)
{
    (void)files::removeFile(DDLogFileInfo::archivedMarkerPath(logPath), nullptr);
}

void DDLogFileManagerDefault::deleteLogFile(const DDLogFileInfo& info)
{
    DDLogFileInfo::forgetCreationDate(info.filePath());
    (void)files::removeFile(info.filePath(), nullptr);
    removeSideFilesOfLogFile(info.filePath());
}

DDLogFileManagerDefault::DDLogFileManagerDefault()
    : DDLogFileManagerDefault(std::nullopt)
{
}

DDLogFileManagerDefault::DDLogFileManagerDefault(std::optional<std::string> logsDirectory)
    : logsDirectory_(logsDirectory && !logsDirectory->empty() ? *logsDirectory : Paths::logsFolder())
{
}

std::string DDLogFileManagerDefault::logsDirectory()
{
    Error error;
    if (!files::fileStatus(logsDirectory_, nullptr) && !files::createDirectories(logsDirectory_, kFolderMode, &error))
        ConsoleLog::log("DDFileLogManagerDefault: Error creating logsDirectory: %s", error.summary().c_str());
    return logsDirectory_;
}

std::string DDLogFileManagerDefault::applicationName()
{
    // Never destroyed: loggers may still name a new file on their threads
    // while the process's exit handlers run.
    static logging_internal::Immortal<const std::string> name([] {
        if (auto identifier = MyGlobals::sharedMyGlobals().infoValueForKey("CFBundleIdentifier"); identifier && !identifier->empty())
            return *identifier;
        return processinfo::processName();
    }());
    return name.get();
}

std::string DDLogFileManagerDefault::newLogFileName()
{
    Date now = Runtime::shared().wallNow();
    return applicationName() + " " + dateformat::format(now, kFileNameDatePattern, dateformat::TimeZone::UTC) + kLogExtension;
}

bool DDLogFileManagerDefault::isAttemptNumber(std::string_view text)
{
    return !text.empty() && text.size() <= 10 && text.front() >= '1' && text.front() <= '9'
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool DDLogFileManagerDefault::isLogFile(const std::string& fileName)
{
    return isDefaultLogFileName(fileName);
}

bool DDLogFileManagerDefault::isDefaultLogFileName(std::string_view fileName)
{
    std::string application = applicationName();
    if (!startsWith(fileName, application) || !endsWith(fileName, kLogExtension))
        return false;
    size_t extensionLength = std::string_view(kLogExtension).size();
    if (fileName.size() < application.size() + extensionLength)
        return false;
    std::string_view middle = std::string_view(fileName).substr(application.size(),
        fileName.size() - application.size() - extensionLength);
    if (middle.size() < 17)
        return false;
    auto pieces = splitAtBlanks(middle);
    if (pieces.size() != 3 && pieces.size() != 4)
        return false;
    // Only names this class makes: nothing between the application name and
    // the blank, and an attempt number for a fourth piece.
    if (!pieces[0].empty() || (pieces.size() == 4 && !isAttemptNumber(pieces[3])))
        return false;
    std::string date = std::string(pieces[1]) + " " + std::string(pieces[2]);
    return dateformat::parse(date, kFileNameDatePattern, dateformat::TimeZone::UTC).has_value();
}

std::vector<std::string> DDLogFileManagerDefault::unsortedLogFilePaths()
{
    std::string folder = logsDirectory();
    std::vector<std::string> paths;
    auto names = files::listDirectory(folder, nullptr);
    if (!names)
        return paths;
    for (const auto& name : *names) {
        if (!isLogFile(name))
            continue;
        std::string path = folder + "/" + name;
        auto status = files::fileStatus(path, nullptr);
        if (status && status->isRegularFile)
            paths.push_back(std::move(path));
    }
    return paths;
}

std::vector<std::string> DDLogFileManagerDefault::unsortedLogFileNames()
{
    return namesOf(unsortedLogFileInfos());
}

std::vector<DDLogFileInfo> DDLogFileManagerDefault::unsortedLogFileInfos()
{
    std::vector<DDLogFileInfo> infos;
    for (auto& path : unsortedLogFilePaths())
        infos.emplace_back(std::move(path));
    return infos;
}

std::vector<std::string> DDLogFileManagerDefault::sortedLogFilePaths()
{
    return pathsOf(sortedLogFileInfos());
}

std::vector<std::string> DDLogFileManagerDefault::sortedLogFileNames()
{
    return namesOf(sortedLogFileInfos());
}

std::vector<DDLogFileInfo> DDLogFileManagerDefault::sortedLogFileInfos()
{
    auto infos = unsortedLogFileInfos();
    std::stable_sort(infos.begin(), infos.end(), [](const DDLogFileInfo& a, const DDLogFileInfo& b) {
        if (a.creationDate() != b.creationDate())
            return DDLogFileInfo::reverseCompareByCreationDate(a, b);
        return a.filePath() > b.filePath();
    });
    return infos;
}

std::optional<std::string> DDLogFileManagerDefault::createNewLogFile()
{
    std::string folder = logsDirectory();
    std::string name = newLogFileName();
    Error error;
    for (unsigned attempt = 1; attempt <= kMaximumNameAttempts; ++attempt) {
        std::string path = folder + "/" + (attempt == 1 ? name : withAttemptNumber(name, attempt));
        error = {};
        if (files::createFileExclusively(path, kFileMode, &error)) {
            DDLogFileInfo::recordCreationDate(path, Runtime::shared().wallNow());
            // Side files left by an earlier log of that name.
            removeSideFilesOfLogFile(path);
            deleteOldLogFiles();
            return path;
        }
        if (error.code != EEXIST)
            break;
    }
    ConsoleLog::log("DDLogFileManagerDefault: Error creating a log file: %s", error.summary().c_str());
    return std::nullopt;
}

void DDLogFileManagerDefault::deleteOldLogFiles()
{
    uint64_t quota = logFilesDiskQuota_.load();
    uint64_t maximumCount = maximumNumberOfLogFiles_.load();
    if (quota == 0 && maximumCount == 0)
        return;
    auto infos = sortedLogFileInfos();
    std::optional<uint64_t> start;
    if (quota > 0) {
        uint64_t total = 0;
        for (size_t i = 0; i < infos.size(); ++i) {
            total += infos[i].fileSize();
            if (total > quota) {
                start = i;
                break;
            }
        }
    }
    if (maximumCount > 0)
        start = start ? std::min(*start, maximumCount) : maximumCount;
    if (!start)
        return;
    // The file being written survives, unless it is already archived.
    if (*start == 0 && !infos.empty() && !infos[0].isArchived())
        start = 1;
    for (uint64_t i = *start; i < infos.size(); ++i)
        deleteLogFile(infos[i]);
}

void DDLogFileManagerDefault::setMaximumNumberOfLogFiles(uint64_t count)
{
    if (maximumNumberOfLogFiles_.exchange(count) != count)
        deleteOldLogFilesLater();
}

void DDLogFileManagerDefault::setLogFilesDiskQuota(uint64_t bytes)
{
    if (logFilesDiskQuota_.exchange(bytes) != bytes)
        deleteOldLogFilesLater();
}

void DDLogFileManagerDefault::deleteOldLogFilesLater()
{
    DDLog::loggingQueue().async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->deleteOldLogFiles();
    });
}

}
