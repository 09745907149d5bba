#include "platform/core/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvane::files {

Error makeFileError(std::string_view description, int errorNumber, std::string_view path)
{
    return Error::make(std::string(kFileErrorDomain), errorNumber, std::string(description),
        std::string(path) + ": " + std::strerror(errorNumber));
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

}
