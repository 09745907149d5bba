#include "platform/core/ExclusiveFileLock.h"

#include "platform/core/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lorvane {

// static
std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::tryLock(const std::string& path, Error* error)
{
    return take(path, Waiting::No, error);
}

// static
std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::lock(const std::string& path, Error* error)
{
    return take(path, Waiting::Yes, error);
}

// static
std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::take(const std::string& path, Waiting waiting, Error* error)
{
    int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        setError(error, files::makeFileError("Could not open the lock file.", errno, path));
        return nullptr;
    }
    int result;
    do {
        result = ::flock(descriptor, waiting == Waiting::Yes ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        int errorNumber = errno;
        ::close(descriptor);
        setError(error,
            files::makeFileError(errorNumber == EWOULDBLOCK ? "Another process holds the lock." : "Could not lock the file.",
                errorNumber, path));
        return nullptr;
    }
    return std::unique_ptr<ExclusiveFileLock>(new ExclusiveFileLock(path, descriptor));
}

ExclusiveFileLock::ExclusiveFileLock(std::string path, int descriptor)
    : path_(std::move(path))
    , descriptor_(descriptor)
{
}

ExclusiveFileLock::~ExclusiveFileLock()
{
    ::close(descriptor_);
}

}
