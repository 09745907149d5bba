#pragma once

#include "platform/core/Files.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane {

// One log file, named by its path. The file system's attributes (and with them
// size and dates) are read on first use and cached until reset(); age() and
// isArchived() ask anew on every call. A value: copies are independent. One
// thread at a time.
//
// Creation date: the earlier of the birth date and the modification date where
// the file system records a birth date (a file rewritten in place by an atomic
// replace keeps its age when its modification date is carried over). Where it
// records none, the creation date this process noted when its log-file manager
// made the file at that path (recordCreationDate), else the modification date.
//
// Archived flag: the extended attribute kArchivedAttributeName with an empty
// value. Where the file system keeps no extended attributes, an empty side file
// stands in for it: archivedMarkerPath() (".<file name>.archived" in the same
// folder), which the log-file manager deletes, renames and clears with the log.
class DDLogFileInfo {
public:
    static constexpr const char* kArchivedAttributeName = "user.org.tarnwick.log.archived";

    explicit DDLogFileInfo(std::string filePath);

    const std::string& filePath() const { return filePath_; }
    // The last path component, e.g. "/logs/a b.log" => "a b.log".
    std::string fileName() const;
    // nullopt when the file cannot be read (e.g. it is gone).
    const std::optional<files::FileStatus>& fileAttributes() const;
    // Date 0 (1970) when the file is gone.
    Date creationDate() const;
    Date modificationDate() const;
    // A cached 0 counts as not read: an empty file is asked again.
    uint64_t fileSize() const;
    // Seconds from creationDate() to the wall time of Runtime::shared().
    double age() const;

    bool isArchived() const;
    // Failures go to the console.
    void setIsArchived(bool archived);

    // Forgets the cached attributes.
    void reset();

    // Renames the file within its folder, replacing a file of the new name.
    // The path changes only when the file was moved; failures go to the
    // console and answer false.
    [[nodiscard]] bool renameFile(const std::string& newFileName);

    // Same path.
    bool operator==(const DDLogFileInfo& other) const { return filePath_ == other.filePath_; }

    // Orders the newer date first: true when `a` is newer than `b`.
    static bool reverseCompareByCreationDate(const DDLogFileInfo& a, const DDLogFileInfo& b);
    static bool reverseCompareByModificationDate(const DDLogFileInfo& a, const DDLogFileInfo& b);

    // "{filePath: ..., fileName: ..., fileAttributes: ..., creationDate: ...,
    // modificationDate: ..., fileSize: ..., age: ..., isArchived: ...}", with
    // the empty text for an absent value.
    std::string description() const;

    // Notes the creation date of a file this process just made, for file
    // systems that record no birth date; forgetCreationDate drops the note
    // when the file is deleted. Thread-safe.
    static void recordCreationDate(const std::string& filePath, Date date);
    static void forgetCreationDate(const std::string& filePath);

    // e.g. "/logs/a b.log" => "/logs/.a b.log.archived"
    static std::string archivedMarkerPath(const std::string& filePath);

private:
    std::string filePath_;
    mutable bool attributesFetched_ = false;
    mutable std::optional<files::FileStatus> attributes_;
};

}
