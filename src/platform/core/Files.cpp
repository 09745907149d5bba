#include "platform/core/Files.h"

#include "platform/core/FilesInternal.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace lorvane::files {

namespace {

std::atomic<bool> gExtendedAttributesUnsupported { false };
std::atomic<bool> gBirthDateUnsupported { false };

Date dateOf(const struct statx_timestamp& time)
{
    return Date { static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9 };
}

bool failed(Error* error, std::string_view description, int errorNumber, std::string_view path)
{
    setError(error, makeFileError(description, errorNumber, path));
    return false;
}

}

namespace internal {

std::optional<FileStatus> statusAt(int directoryDescriptor, const char* path, int flags, int& errorNumber)
{
    struct statx status {};
    if (::statx(directoryDescriptor, path, flags, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        errorNumber = errno;
        return std::nullopt;
    }
    FileStatus result;
    result.size = status.stx_size;
    result.modificationDate = dateOf(status.stx_mtime);
    if ((status.stx_mask & STATX_BTIME) && !gBirthDateUnsupported.load(std::memory_order_relaxed))
        result.birthDate = dateOf(status.stx_btime);
    result.device = (static_cast<uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor;
    result.inode = status.stx_ino;
    result.linkCount = status.stx_nlink;
    result.permissions = status.stx_mode & 07777;
    result.isRegularFile = S_ISREG(status.stx_mode);
    result.isDirectory = S_ISDIR(status.stx_mode);
    result.isSymbolicLink = S_ISLNK(status.stx_mode);
    result.ownerUserID = status.stx_uid;
    return result;
}

}

Error makeFileError(std::string_view description, int errorNumber, std::string_view path)
{
    Error error = Error::make(std::string(kFileErrorDomain), errorNumber, std::string(description),
        std::string(path) + ": " + std::strerror(errorNumber));
    error.systemErrorNumber = errorNumber;
    return error;
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<Data> readFile(const std::string& path, size_t maxBytes, Error* error)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        setError(error, makeFileError("Could not open the file.", errno, path));
        return std::nullopt;
    }
    auto fail = [&](int errorNumber, std::string_view description) -> std::optional<Data> {
        ::close(descriptor);
        setError(error, makeFileError(description, errorNumber, path));
        return std::nullopt;
    };
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return fail(errno, "Could not read the file.");
    if (!S_ISREG(status.st_mode))
        return fail(EINVAL, "Not a regular file.");
    if (static_cast<uint64_t>(status.st_size) > maxBytes)
        return fail(EFBIG, "The file is larger than allowed.");

    Data contents;
    contents.reserve(static_cast<size_t>(status.st_size));
    uint8_t buffer[64 * 1024];
    while (true) {
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno, "Could not read the file.");
        }
        if (count == 0)
            break;
        // The file may grow while it is read.
        if (contents.size() + static_cast<size_t>(count) > maxBytes)
            return fail(EFBIG, "The file is larger than allowed.");
        contents.insert(contents.end(), buffer, buffer + count);
    }
    ::close(descriptor);
    return contents;
}

std::optional<Data> readFileHead(const std::string& path, size_t count, Error* error)
{
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        setError(error, makeFileError("Could not open the file.", errno, path));
        return std::nullopt;
    }
    struct stat status {};
    int statResult = ::fstat(descriptor, &status);
    if (statResult != 0 || !S_ISREG(status.st_mode)) {
        int errorNumber = statResult != 0 ? errno : EINVAL;
        ::close(descriptor);
        setError(error, makeFileError("Could not read the file.", errorNumber, path));
        return std::nullopt;
    }
    Data head(count);
    size_t filled = 0;
    while (filled < count) {
        ssize_t read = ::read(descriptor, head.data() + filled, count - filled);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0) {
            int errorNumber = errno;
            ::close(descriptor);
            setError(error, makeFileError("Could not read the file.", errorNumber, path));
            return std::nullopt;
        }
        if (read == 0)
            break;
        filled += static_cast<size_t>(read);
    }
    ::close(descriptor);
    head.resize(filled);
    return head;
}

bool createDirectories(const std::string& path, uint32_t mode, Error* error)
{
    if (path.empty()) {
        setError(error, makeFileError("Could not create the folder.", ENOENT, path));
        return false;
    }
    // Walk the components from the top; make each one that is missing.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string prefix = path.substr(0, end);
        bool last = end == std::string::npos;
        if (!prefix.empty() && prefix.back() != '/') {
            struct stat status {};
            if (::stat(prefix.c_str(), &status) == 0) {
                if (!S_ISDIR(status.st_mode)) {
                    setError(error, makeFileError("Could not create the folder.", ENOTDIR, prefix));
                    return false;
                }
            } else if (errno != ENOENT) {
                setError(error, makeFileError("Could not create the folder.", errno, prefix));
                return false;
            } else if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
                setError(error, makeFileError("Could not create the folder.", errno, prefix));
                return false;
            } else if (::chmod(prefix.c_str(), static_cast<mode_t>(mode)) != 0) {
                // mkdir applies the umask; the caller's mode is meant exactly.
                setError(error, makeFileError("Could not set the folder's permissions.", errno, prefix));
                return false;
            }
        }
        if (last)
            return true;
    }
}

bool isWritableFile(const std::string& path)
{
    return ::access(path.c_str(), W_OK) == 0;
}

std::optional<FileStatus> linkStatus(const std::string& path, Error* error)
{
    int errorNumber = 0;
    auto status = internal::statusAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, errorNumber);
    if (!status)
        setError(error, makeFileError("Could not read the file's attributes.", errorNumber, path));
    return status;
}

std::optional<FileStatus> fileStatus(const std::string& path, Error* error)
{
    int errorNumber = 0;
    auto status = internal::statusAt(AT_FDCWD, path.c_str(), 0, errorNumber);
    if (!status)
        setError(error, makeFileError("Could not read the file's attributes.", errorNumber, path));
    return status;
}

std::optional<std::vector<std::string>> listDirectory(const std::string& path, Error* error)
{
    DIR* folder = ::opendir(path.c_str());
    if (!folder) {
        setError(error, makeFileError("Could not list the folder.", errno, path));
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = ::readdir(folder)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    int readError = errno;
    ::closedir(folder);
    if (readError != 0) {
        setError(error, makeFileError("Could not list the folder.", readError, path));
        return std::nullopt;
    }
    return names;
}

bool createPrivateDirectory(const std::string& path, Error* error)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return failed(error, "Could not create the folder.", errno, path);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return failed(error, "Could not create the folder.", errno, path);
    if (!S_ISDIR(status.st_mode))
        return failed(error, "The folder is not a folder of its own.", ENOTDIR, path);
    if (status.st_uid != ::geteuid() || (status.st_mode & 0077) != 0)
        return failed(error, "The folder is not private to this user.", EPERM, path);
    return true;
}

bool createFileExclusively(const std::string& path, uint32_t mode, Error* error)
{
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (descriptor < 0)
        return failed(error, "Could not create the file.", errno, path);
    // open() applies the umask; the caller's mode is meant exactly.
    if (::fchmod(descriptor, static_cast<mode_t>(mode)) != 0) {
        int errorNumber = errno;
        ::close(descriptor);
        ::unlink(path.c_str());
        return failed(error, "Could not set the file's permissions.", errorNumber, path);
    }
    if (::close(descriptor) != 0)
        return failed(error, "Could not create the file.", errno, path);
    return true;
}

bool removeFile(const std::string& path, Error* error)
{
    if (::unlink(path.c_str()) != 0)
        return failed(error, "Could not delete the file.", errno, path);
    return true;
}

bool moveFile(const std::string& from, const std::string& to, Error* error)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return failed(error, "Could not move the file.", errno, from + " -> " + to);
    return true;
}

bool moveFileWithoutReplacing(const std::string& from, const std::string& to, Error* error)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EXDEV)
        return failed(error, "Could not move the file.", errno, from + " -> " + to);
    const int input = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (input < 0)
        return failed(error, "Could not move the file.", errno, from);
    const int output = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (output < 0) {
        const int saved = errno;
        ::close(input);
        return failed(error, "Could not move the file.", saved, to);
    }
    char buffer[64 * 1024];
    int problem = 0;
    for (;;) {
        const ssize_t count = ::read(input, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            problem = count < 0 ? errno : 0;
            break;
        }
        for (ssize_t written = 0; written < count;) {
            const ssize_t step = ::write(output, buffer + written, static_cast<size_t>(count - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step < 0) {
                problem = errno;
                break;
            }
            written += step;
        }
        if (problem)
            break;
    }
    ::close(input);
    if (::close(output) != 0 && !problem)
        problem = errno;
    if (problem) {
        ::unlink(to.c_str());
        return failed(error, "Could not move the file.", problem, to);
    }
    if (::unlink(from.c_str()) != 0)
        return failed(error, "Could not delete the moved file's original.", errno, from);
    return true;
}

bool setModificationDate(const std::string& path, Date date, Error* error)
{
    double whole = std::floor(date.secondsSince1970);
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(whole);
    times[0].tv_nsec = static_cast<long>((date.secondsSince1970 - whole) * 1e9);
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return failed(error, "Could not set the file's modification date.", errno, path);
    return true;
}

std::optional<Data> extendedAttribute(const std::string& path, const std::string& name, Error* error)
{
    if (gExtendedAttributesUnsupported.load(std::memory_order_relaxed)) {
        failed(error, "Could not read an extended attribute.", ENOTSUP, path);
        return std::nullopt;
    }
    for (;;) {
        ssize_t length = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (length < 0) {
            if (errno != ENODATA)
                failed(error, "Could not read an extended attribute.", errno, path);
            return std::nullopt;
        }
        Data value(static_cast<size_t>(length));
        ssize_t read = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (read < 0 && errno == ERANGE)
            continue; // it grew in between
        if (read < 0) {
            if (errno != ENODATA)
                failed(error, "Could not read an extended attribute.", errno, path);
            return std::nullopt;
        }
        value.resize(static_cast<size_t>(read));
        return value;
    }
}

bool setExtendedAttribute(const std::string& path, const std::string& name, const Data& value, Error* error)
{
    if (gExtendedAttributesUnsupported.load(std::memory_order_relaxed))
        return failed(error, "Could not set an extended attribute.", ENOTSUP, path);
    if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
        return failed(error, "Could not set an extended attribute.", errno, path);
    return true;
}

bool removeExtendedAttribute(const std::string& path, const std::string& name, Error* error)
{
    if (gExtendedAttributesUnsupported.load(std::memory_order_relaxed))
        return failed(error, "Could not remove an extended attribute.", ENOTSUP, path);
    if (::removexattr(path.c_str(), name.c_str()) != 0 && errno != ENODATA)
        return failed(error, "Could not remove an extended attribute.", errno, path);
    return true;
}

bool isUnsupported(const Error& error)
{
    return error.domain == kFileErrorDomain && (error.code == ENOTSUP || error.code == EOPNOTSUPP);
}

void setExtendedAttributesUnsupportedForTesting(bool unsupported)
{
    gExtendedAttributesUnsupported.store(unsupported, std::memory_order_relaxed);
}

void setBirthDateUnsupportedForTesting(bool unsupported)
{
    gBirthDateUnsupported.store(unsupported, std::memory_order_relaxed);
}

}
