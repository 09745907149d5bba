#include "platform/core/AtomicFileWriter.h"

#include "platform/core/Assert.h"
#include "platform/core/Files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvane {

namespace {

std::string nameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int syncFolder(const std::string& folder)
{
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    int result = ::fsync(descriptor) == 0 ? 0 : errno;
    ::close(descriptor);
    return result;
}

}

// static
std::unique_ptr<AtomicFileWriter> AtomicFileWriter::create(std::string targetPath, uint32_t mode, Error* error)
{
    std::string name = nameOf(targetPath);
    if (name.empty() || name == "." || name == "..") {
        setError(error, files::makeFileError("Could not write the file.", EINVAL, targetPath));
        return nullptr;
    }
    // A hidden name beside the target: ".settings.plist.XXXXXX".
    std::string temporaryPath = files::folderOf(targetPath) + "/." + name + ".XXXXXX";
    int descriptor = ::mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (descriptor < 0) {
        setError(error, files::makeFileError("Could not write the file.", errno, targetPath));
        return nullptr;
    }
    if (::fchmod(descriptor, static_cast<mode_t>(mode)) != 0) {
        int errorNumber = errno;
        ::close(descriptor);
        ::unlink(temporaryPath.c_str());
        setError(error, files::makeFileError("Could not write the file.", errorNumber, targetPath));
        return nullptr;
    }
    return std::unique_ptr<AtomicFileWriter>(
        new AtomicFileWriter(std::move(targetPath), std::move(temporaryPath), descriptor));
}

// static
bool AtomicFileWriter::writeFile(std::string targetPath, const uint8_t* bytes, size_t length, uint32_t mode,
    Error* error)
{
    auto writer = create(std::move(targetPath), mode, error);
    return writer && writer->write(bytes, length, error) && writer->commit(error);
}

AtomicFileWriter::AtomicFileWriter(std::string targetPath, std::string temporaryPath, int descriptor)
    : targetPath_(std::move(targetPath)), temporaryPath_(std::move(temporaryPath)), descriptor_(descriptor)
{
}

AtomicFileWriter::~AtomicFileWriter() { cancel(); }

void AtomicFileWriter::cancel()
{
    if (state_ != State::Open)
        return;
    state_ = State::Cancelled;
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
    ::unlink(temporaryPath_.c_str());
}

bool AtomicFileWriter::fail(int errorNumber, std::string_view what, Error* error)
{
    cancel();
    setError(error, files::makeFileError(what, errorNumber, targetPath_));
    return false;
}

bool AtomicFileWriter::write(const uint8_t* bytes, size_t length, Error* error)
{
    if (state_ != State::Open)
        return fail(EBADF, "The file was already given up.", error);
    if (failingStep_ == StepForTesting::Write)
        return fail(EIO, "Could not write the file.", error);
    while (length > 0) {
        ssize_t written = ::write(descriptor_, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno, "Could not write the file.", error);
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool AtomicFileWriter::commit(Error* error)
{
    LORVANE_ASSERT(state_ != State::Committed);
    if (state_ != State::Open)
        return fail(EBADF, "The file was already given up.", error);
    if (failingStep_ == StepForTesting::Sync)
        return fail(EIO, "Could not write the file to disk.", error);
    if (::fsync(descriptor_) != 0)
        return fail(errno, "Could not write the file to disk.", error);
    int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0)
        return fail(errno, "Could not write the file to disk.", error);
    if (failingStep_ == StepForTesting::Rename)
        return fail(EIO, "Could not replace the file.", error);
    if (::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0)
        return fail(errno, "Could not replace the file.", error);
    state_ = State::Committed;
    if (int syncError = syncFolder(files::folderOf(targetPath_)); syncError != 0) {
        setError(error, files::makeFileError("Could not write the folder to disk.", syncError, targetPath_));
        return false;
    }
    return true;
}

}
