#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small file helpers. Paths are UTF-8 text as the operating system takes it.
// Failures report an Error of kFileErrorDomain whose code (and
// systemErrorNumber) is the errno value and whose failure reason names the path.
namespace lorvane {

inline constexpr std::string_view kFileErrorDomain = "lorvane.file";

namespace files {

// The whole contents of a regular file of at most `maxBytes` bytes. A larger
// file fails with EFBIG (nothing is truncated silently); a folder, a device or
// a FIFO fails with EINVAL without blocking.
[[nodiscard]] std::optional<Data> readFile(const std::string& path, size_t maxBytes, Error* error);

// The first `count` bytes of a regular file, fewer when it is shorter.
[[nodiscard]] std::optional<Data> readFileHead(const std::string& path, size_t count, Error* error);

// Creates the folder and every missing parent; each folder it creates gets
// `mode` (exactly, e.g. 0700). Folders that exist stay as they are. A path
// component that exists but is no folder fails with ENOTDIR.
[[nodiscard]] bool createDirectories(const std::string& path, uint32_t mode, Error* error);

// Makes the folder `path` (its parent must exist) with mode 0700, or takes
// the one there, and checks that it is private: a folder itself (not a link
// to one), owned by this program's user, with no permission for anyone else.
// Fails with EPERM (the folder is left alone) when it is not, so that a
// folder another user prepared in a shared place is never written into.
[[nodiscard]] bool createPrivateDirectory(const std::string& path, Error* error);

// The folder part of a path: "/a/b/c.plist" => "/a/b", "/c" => "/", "c" => ".".
std::string folderOf(const std::string& path);
// The last component of a path: "/a/b/c.plist" => "c.plist", "c" => "c", "/a/" => "".
std::string fileNameOf(const std::string& path);

// What the file system tells about a file.
struct FileStatus {
    uint64_t size = 0;
    Date modificationDate;
    // When the file was made, where the file system records it (ext4, xfs and
    // btrfs do; others may not).
    std::optional<Date> birthDate;
    uint64_t device = 0;
    uint64_t inode = 0;
    // 0 once the file was deleted while a descriptor still holds it open.
    uint64_t linkCount = 0;
    uint32_t permissions = 0; // e.g. 0600
    bool isRegularFile = false;
    bool isDirectory = false;
    bool isSymbolicLink = false; // only from linkStatus(): fileStatus() follows links
    uint32_t ownerUserID = 0;

    // Whether both describe the same file (device and inode).
    bool isSameFile(const FileStatus& other) const { return device == other.device && inode == other.inode; }
};

// The status of the file at `path`, following symbolic links.
[[nodiscard]] std::optional<FileStatus> fileStatus(const std::string& path, Error* error);

// Whether the calling process may write to the existing file at `path`
// (following symbolic links).
bool isWritableFile(const std::string& path);

// The status of `path` itself: a symbolic link is reported as the link.
[[nodiscard]] std::optional<FileStatus> linkStatus(const std::string& path, Error* error);

// The names of the folder's entries ("." and ".." left out), in the order the
// file system lists them.
[[nodiscard]] std::optional<std::vector<std::string>> listDirectory(const std::string& path, Error* error);

// Makes a new empty file with exactly `mode` (the umask does not apply).
// Fails with EEXIST when anything, a dangling link included, has that name.
[[nodiscard]] bool createFileExclusively(const std::string& path, uint32_t mode, Error* error);

// Deletes a file (not a folder).
[[nodiscard]] bool removeFile(const std::string& path, Error* error);

// Renames within one file system; an existing file at `to` is replaced.
[[nodiscard]] bool moveFile(const std::string& from, const std::string& to, Error* error);
// Moves a file to `to` only when nothing is there (EEXIST otherwise; a link
// at `to` is not followed), also across file systems (copied into a new file
// of mode 0600, then the original deleted).
[[nodiscard]] bool moveFileWithoutReplacing(const std::string& from, const std::string& to, Error* error);

// Sets the file's modification date (the access date becomes the same), e.g.
// to carry a file's age over to its rewritten copy.
[[nodiscard]] bool setModificationDate(const std::string& path, Date date, Error* error);

// Extended attributes of a file (names as Linux takes them, e.g.
// "user.org.tarnwick.log.archived"). Where the file system keeps no such
// attributes the calls fail with ENOTSUP; see isUnsupported().
//
// extendedAttribute answers nullopt without an error when the file has no
// attribute of that name, and nullopt with an error on failure.
[[nodiscard]] std::optional<Data> extendedAttribute(const std::string& path, const std::string& name, Error* error);
[[nodiscard]] bool setExtendedAttribute(const std::string& path, const std::string& name, const Data& value, Error* error);
// Removing an attribute the file does not have succeeds.
[[nodiscard]] bool removeExtendedAttribute(const std::string& path, const std::string& name, Error* error);

// Whether `error` says that the file system does not support the operation.
bool isUnsupported(const Error& error);

// Makes the extended-attribute calls fail with ENOTSUP, as on a file system
// without them; and makes fileStatus() report no birth date, as on a file
// system that records none.
void setExtendedAttributesUnsupportedForTesting(bool unsupported);
void setBirthDateUnsupportedForTesting(bool unsupported);

// The Error for a failed system call on `path`, e.g. ("Could not read file",
// ENOENT, "/x") => code 2, reason "/x: No such file or directory", system
// reason "No such file or directory".
Error makeFileError(std::string_view description, int errorNumber, std::string_view path);

}

}
