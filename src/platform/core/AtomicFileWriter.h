#pragma once

#include "platform/core/Data.h"
#include "platform/core/Error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lorvane {

// Writes a file so that a crash or a failure never leaves it half written:
// every file that must survive a crash (settings, the key store, finished
// logs) goes through this class.
//
// create() makes a temporary file beside the target (same folder, so the
// final rename stays on one file system) with the caller's mode, exactly as
// given (e.g. 0600; the umask does not apply). write() appends to it.
// commit() flushes it to disk (fsync), renames it over the target and flushes
// the folder, so the target holds either all of the old or all of the new
// contents. On any failure the temporary file is removed and an Error (domain
// kFileErrorDomain, code = the errno value) returned; the target is untouched
// unless the rename itself went through. A failure to flush the folder after
// the rename is still reported, although the target then holds the new
// contents.
//
// A symbolic link at the target path is replaced by the new file; the file the
// link points to is left alone (nothing is written through a link).
//
// Destroying a writer that was not committed cancels it. One thread at a time;
// the calls block on disk I/O, so large files belong off the main thread.
class AtomicFileWriter {
public:
    // Steps a test can make fail, to check what a failure leaves behind.
    enum class StepForTesting { None, Write, Sync, Rename };

    // Fails when the folder does not exist or is not writable.
    [[nodiscard]] static std::unique_ptr<AtomicFileWriter> create(std::string targetPath, uint32_t mode, Error* error);

    // create, write and commit in one call.
    [[nodiscard]] static bool writeFile(std::string targetPath, const uint8_t* bytes, size_t length, uint32_t mode,
        Error* error);
    [[nodiscard]] static bool writeFile(std::string targetPath, const Data& contents, uint32_t mode, Error* error)
    {
        return writeFile(std::move(targetPath), contents.data(), contents.size(), mode, error);
    }

    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // A failed write cancels the writer: later writes and commit() fail.
    [[nodiscard]] bool write(const uint8_t* bytes, size_t length, Error* error);
    [[nodiscard]] bool write(std::string_view text, Error* error)
    {
        return write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
    }
    [[nodiscard]] bool write(const Data& bytes, Error* error) { return write(bytes.data(), bytes.size(), error); }

    // Makes the contents the target's. At most once per writer (asserted).
    [[nodiscard]] bool commit(Error* error);

    // Drops what was written; the target stays as it was. Safe to call twice.
    void cancel();

    const std::string& targetPath() const { return targetPath_; }
    const std::string& temporaryPathForTesting() const { return temporaryPath_; }
    void failAtForTesting(StepForTesting step) { failingStep_ = step; }

private:
    AtomicFileWriter(std::string targetPath, std::string temporaryPath, int descriptor);
    bool fail(int errorNumber, std::string_view what, Error* error);

    enum class State { Open, Cancelled, Committed };
    std::string targetPath_;
    std::string temporaryPath_;
    int descriptor_;
    State state_ = State::Open;
    StepForTesting failingStep_ = StepForTesting::None;
};

}
