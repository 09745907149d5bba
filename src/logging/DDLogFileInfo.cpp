#include "logging/DDLogFileInfo.h"

#include "logging/core/ConsoleLog.h"
#include "logging/core/LoggingInternal.h"
#include "platform/runtime/Runtime.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace lorvane {

namespace {

// Creation dates of files this process made, by device, inode and path (an
// inode number freed by a deletion elsewhere may come back for another file).
class CreationDates {
public:
    void record(const std::string& path, const files::FileStatus& status, Date date)
    {
        std::lock_guard lock(mutex_);
        dates_[key(path, status)] = date;
    }
    void forget(const std::string& path, const files::FileStatus& status)
    {
        std::lock_guard lock(mutex_);
        dates_.erase(key(path, status));
    }
    std::optional<Date> find(const std::string& path, const files::FileStatus& status)
    {
        std::lock_guard lock(mutex_);
        auto found = dates_.find(key(path, status));
        if (found == dates_.end())
            return std::nullopt;
        return found->second;
    }

private:
    using Key = std::tuple<uint64_t, uint64_t, std::string>;
    static Key key(const std::string& path, const files::FileStatus& status) { return { status.device, status.inode, path }; }

    std::mutex mutex_;
    std::map<Key, Date> dates_;
};

CreationDates& creationDates()
{
    // Logger threads may use it until the process ends.
    static logging_internal::Immortal<CreationDates> dates;
    return dates.get();
}

// e.g. ("/logs/a.log", "b.log") => "/logs/b.log"
std::string besideFile(const std::string& path, const std::string& name)
{
    std::string folder = files::folderOf(path);
    return folder == "/" ? folder + name : folder + "/" + name;
}

bool exists(const std::string& path)
{
    return files::fileStatus(path, nullptr).has_value();
}

std::string dateText(Date date)
{
    return std::to_string(date.secondsSince1970);
}

}

DDLogFileInfo::DDLogFileInfo(std::string filePath)
    : filePath_(std::move(filePath))
{
}

std::string DDLogFileInfo::fileName() const
{
    return files::fileNameOf(filePath_);
}

const std::optional<files::FileStatus>& DDLogFileInfo::fileAttributes() const
{
    if (!attributesFetched_) {
        attributes_ = files::fileStatus(filePath_, nullptr);
        attributesFetched_ = true;
    }
    return attributes_;
}

Date DDLogFileInfo::creationDate() const
{
    const auto& status = fileAttributes();
    if (!status)
        return Date {};
    if (status->birthDate)
        return std::min(*status->birthDate, status->modificationDate);
    if (auto recorded = creationDates().find(filePath_, *status))
        return *recorded;
    return status->modificationDate;
}

Date DDLogFileInfo::modificationDate() const
{
    const auto& status = fileAttributes();
    return status ? status->modificationDate : Date {};
}

uint64_t DDLogFileInfo::fileSize() const
{
    if (attributesFetched_ && attributes_ && attributes_->size == 0)
        attributesFetched_ = false;
    const auto& status = fileAttributes();
    return status ? status->size : 0;
}

double DDLogFileInfo::age() const
{
    return Runtime::shared().wallNow().secondsSince1970 - creationDate().secondsSince1970;
}

bool DDLogFileInfo::isArchived() const
{
    Error error;
    if (files::extendedAttribute(filePath_, kArchivedAttributeName, &error))
        return true;
    if (files::isUnsupported(error))
        return exists(archivedMarkerPath(filePath_));
    return false;
}

void DDLogFileInfo::setIsArchived(bool archived)
{
    Error error;
    if (archived) {
        if (files::setExtendedAttribute(filePath_, kArchivedAttributeName, {}, &error))
            return;
        if (files::isUnsupported(error)) {
            error = {};
            if (files::createFileExclusively(archivedMarkerPath(filePath_), 0600, &error) || error.code == EEXIST)
                return;
        }
        ConsoleLog::log("DDLogFileInfo: setxattr(%s, %s): error = %s", kArchivedAttributeName, fileName().c_str(),
            error.failureReason.c_str());
        return;
    }
    if (files::removeExtendedAttribute(filePath_, kArchivedAttributeName, &error))
        return;
    if (files::isUnsupported(error)) {
        error = {};
        if (files::removeFile(archivedMarkerPath(filePath_), &error) || error.code == ENOENT)
            return;
    }
    ConsoleLog::log("DDLogFileInfo: removexattr(%s, %s): error = %s", kArchivedAttributeName, fileName().c_str(),
        error.failureReason.c_str());
}

void DDLogFileInfo::reset()
{
    attributesFetched_ = false;
    attributes_.reset();
}

bool DDLogFileInfo::renameFile(const std::string& newFileName)
{
    std::string name = fileName();
    if (newFileName == name)
        return true;
    std::string target = besideFile(filePath_, newFileName);
    Error error;
    if (exists(target) && !files::removeFile(target, &error)) {
        ConsoleLog::log("DDLogFileInfo: Error deleting archive (%s): %s", name.c_str(), error.summary().c_str());
        return false;
    }
    if (!files::moveFile(filePath_, target, &error)) {
        ConsoleLog::log("DDLogFileInfo: Error renaming file (%s): %s", name.c_str(), error.summary().c_str());
        return false;
    }
    // The side records of the archived flag and of the creation date go with the file.
    std::string marker = archivedMarkerPath(filePath_);
    if (exists(marker))
        (void)files::moveFile(marker, archivedMarkerPath(target), nullptr);
    if (auto status = files::fileStatus(target, nullptr)) {
        if (auto recorded = creationDates().find(filePath_, *status)) {
            creationDates().forget(filePath_, *status);
            creationDates().record(target, *status, *recorded);
        }
    }
    filePath_ = std::move(target);
    reset();
    return true;
}

bool DDLogFileInfo::reverseCompareByCreationDate(const DDLogFileInfo& a, const DDLogFileInfo& b)
{
    return a.creationDate() > b.creationDate();
}

bool DDLogFileInfo::reverseCompareByModificationDate(const DDLogFileInfo& a, const DDLogFileInfo& b)
{
    return a.modificationDate() > b.modificationDate();
}

std::string DDLogFileInfo::description() const
{
    const auto& status = fileAttributes();
    std::string attributes;
    if (status) {
        attributes = "{size: " + std::to_string(status->size) + ", inode: " + std::to_string(status->inode)
            + ", links: " + std::to_string(status->linkCount) + "}";
    }
    auto whenPresent = [&](std::string text) { return status ? text : std::string(); };
    return "{filePath: " + filePath_ + ", fileName: " + fileName() + ", fileAttributes: " + attributes
        + ", creationDate: " + whenPresent(dateText(creationDate()))
        + ", modificationDate: " + whenPresent(dateText(modificationDate()))
        + ", fileSize: " + whenPresent(std::to_string(fileSize())) + ", age: " + whenPresent(std::to_string(age()))
        + ", isArchived: " + (isArchived() ? "YES" : "NO") + "}";
}

void DDLogFileInfo::recordCreationDate(const std::string& filePath, Date date)
{
    if (auto status = files::fileStatus(filePath, nullptr))
        creationDates().record(filePath, *status, date);
}

void DDLogFileInfo::forgetCreationDate(const std::string& filePath)
{
    if (auto status = files::fileStatus(filePath, nullptr))
        creationDates().forget(filePath, *status);
}

std::string DDLogFileInfo::archivedMarkerPath(const std::string& filePath)
{
    return besideFile(filePath, "." + files::fileNameOf(filePath) + ".archived");
}

}
