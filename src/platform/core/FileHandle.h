#pragma once

#include "platform/core/Error.h"
#include "platform/core/Files.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lorvane {

// A file opened for appending: the current log file of a file logger.
//
// append() puts its bytes at the end of the file in one piece or not at all:
// when the file system refuses part of them (disk full, a size limit, an I/O
// error), the bytes that did go in are cut off again, so the file still ends
// where the last complete append ended. Only when that cut fails too do the
// stray bytes stay; hasPartialAppend() then says so until the next append
// succeeds, and a writer of lines starts its next append with a line break.
//
// The descriptor is closed when the handle goes (without a flush to disk; call
// synchronize() first where that matters). One thread at a time.
class FileHandle {
public:
    // Opens an existing file; fails (ENOENT) when there is none.
    [[nodiscard]] static std::unique_ptr<FileHandle> openForAppending(const std::string& path, Error* error);

    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    const std::string& path() const { return path_; }

    [[nodiscard]] bool append(std::span<const uint8_t> bytes, Error* error);
    [[nodiscard]] bool append(std::string_view text, Error* error)
    {
        return append(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
    }
    bool hasPartialAppend() const { return partialAppend_; }

    // The file's length as far as this handle wrote it: its length when
    // opened plus what the appends added.
    uint64_t offset() const { return offset_; }

    // Flushes the file's data and attributes to disk (fsync).
    [[nodiscard]] bool synchronize(Error* error);

    // The status of the open file, also after it was deleted or moved (its
    // linkCount is 0 once no name is left).
    [[nodiscard]] std::optional<files::FileStatus> status(Error* error) const;

    // Whether the open file still has a name (false once it was deleted, or
    // when the kernel cannot tell). Asks for the link count alone: a status
    // query that includes the change time makes the file system stamp the
    // next write with a fine-grained time and log the inode again, which
    // costs a writer that checks before every write more than the check.
    bool hasName() const;

    // Whether `path()` still names this very file (false once it was
    // deleted, moved away or replaced).
    bool isStillAtPath() const;

    // Makes the cut after a failed append fail, as it may on a broken disk.
    void setTruncationFailsForTesting(bool fails) { truncationFailsForTesting_ = fails; }

private:
    FileHandle(std::string path, int descriptor, uint64_t offset);

    std::string path_;
    int descriptor_;
    uint64_t offset_;
    bool partialAppend_ = false;
    bool truncationFailsForTesting_ = false;
};

}
