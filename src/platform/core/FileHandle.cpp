#include "platform/core/FileHandle.h"

#include "platform/core/FilesInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvane {

std::unique_ptr<FileHandle> FileHandle::openForAppending(const std::string& path, Error* error)
{
    int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        setError(error, files::makeFileError("Could not open the file.", errno, path));
        return nullptr;
    }
    off_t end = ::lseek(descriptor, 0, SEEK_END);
    if (end < 0) {
        int errorNumber = errno;
        ::close(descriptor);
        setError(error, files::makeFileError("Could not open the file.", errorNumber, path));
        return nullptr;
    }
    return std::unique_ptr<FileHandle>(new FileHandle(path, descriptor, static_cast<uint64_t>(end)));
}

FileHandle::FileHandle(std::string path, int descriptor, uint64_t offset)
    : path_(std::move(path))
    , descriptor_(descriptor)
    , offset_(offset)
{
}

FileHandle::~FileHandle()
{
    ::close(descriptor_);
}

bool FileHandle::append(std::span<const uint8_t> bytes, Error* error)
{
    size_t written = 0;
    int errorNumber = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(descriptor_, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            errorNumber = errno;
            break;
        }
        if (count == 0) {
            errorNumber = EIO;
            break;
        }
        written += static_cast<size_t>(count);
    }
    if (written == bytes.size()) {
        offset_ += written;
        partialAppend_ = false;
        return true;
    }
    if (written > 0) {
        // The file is opened for appending, so the part that went in is at its end.
        struct stat status {};
        bool cut = !truncationFailsForTesting_ && ::fstat(descriptor_, &status) == 0
            && static_cast<uint64_t>(status.st_size) >= written
            && ::ftruncate(descriptor_, status.st_size - static_cast<off_t>(written)) == 0;
        if (cut) {
            offset_ = static_cast<uint64_t>(status.st_size) - written;
        } else {
            offset_ += written;
            partialAppend_ = true;
        }
    }
    setError(error, files::makeFileError("Could not write to the file.", errorNumber, path_));
    return false;
}

bool FileHandle::synchronize(Error* error)
{
    if (::fsync(descriptor_) != 0) {
        setError(error, files::makeFileError("Could not flush the file to disk.", errno, path_));
        return false;
    }
    return true;
}

std::optional<files::FileStatus> FileHandle::status(Error* error) const
{
    int errorNumber = 0;
    auto status = files::internal::statusAt(descriptor_, "", AT_EMPTY_PATH, errorNumber);
    if (!status)
        setError(error, files::makeFileError("Could not read the file's attributes.", errorNumber, path_));
    return status;
}

bool FileHandle::hasName() const
{
    struct statx status {};
    return ::statx(descriptor_, "", AT_EMPTY_PATH, STATX_NLINK, &status) == 0 && (status.stx_mask & STATX_NLINK) != 0
        && status.stx_nlink > 0;
}

bool FileHandle::isStillAtPath() const
{
    auto open = status(nullptr);
    if (!open || open->linkCount == 0)
        return false;
    auto named = files::fileStatus(path_, nullptr);
    return named && named->isSameFile(*open);
}

}
