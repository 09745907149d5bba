#pragma once

#include "platform/core/Error.h"

#include <memory>
#include <string>

namespace lorvane {

// An exclusive advisory lock on a file (flock), held until the object goes
// or the process ends, a crash included: the kernel drops it with the
// process. The file is made (mode 0600) when missing and never written.
//
// The lock belongs to this open of the file: programs the process starts do
// not inherit the descriptor (close-on-exec), and a second lock of the same
// file, by this process or another, is refused while this one is held.
//
// One owner; any thread.
class ExclusiveFileLock {
public:
    // Takes the lock without waiting. Fails with kFileErrorDomain and
    // EWOULDBLOCK when another holder has it, with the errno value of the
    // failing call otherwise.
    [[nodiscard]] static std::unique_ptr<ExclusiveFileLock> tryLock(const std::string& path, Error* error);
    // Takes the lock, waiting while another holder has it: for short work
    // that holders do one after the other. Fails with the errno value of the
    // failing call.
    [[nodiscard]] static std::unique_ptr<ExclusiveFileLock> lock(const std::string& path, Error* error);

    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    const std::string& path() const { return path_; }

private:
    ExclusiveFileLock(std::string path, int descriptor);
    enum class Waiting { No, Yes };
    static std::unique_ptr<ExclusiveFileLock> take(const std::string& path, Waiting waiting, Error* error);

    const std::string path_;
    const int descriptor_;
};

}
