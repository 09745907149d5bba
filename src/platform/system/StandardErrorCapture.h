#pragma once

#include "platform/core/Error.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace lorvane {

// Standard error of the process taken over by the program: file descriptor 2
// becomes the write end of a pipe that a thread of its own reads, so that
// what is written there (by the process's libraries, and by every program it
// starts that keeps its standard error: the web engine's helper processes,
// e.g. their "Failed to adjust OOM score") reaches the program's log instead
// of the terminal, the user's journal or ~/.xsession-errors, which the
// candidate can read.
//
// Each line goes to the handler without its line feed, cut to
// kMaximumLineLength bytes (the rest of a longer line is dropped). At most
// kMaximumLinesPerSecond lines per second of the runtime's monotonic clock
// are handed on; the lines beyond are counted, and the next line handed on
// is preceded by "(N line(s) of standard error left out)". A line still
// unfinished when the capture ends goes to the handler then, and so does the
// count of the lines left out last.
//
// Reports of the sanitizers (in builds with them) still go to the original
// standard error, so that a developer's run shows them.
//
// Threads: the handler runs on the capture's thread, one line at a time; it
// must not write to standard error itself. Lifetime: destroying the capture
// puts the original standard error back on descriptor 2, hands on what was
// read, stops the thread (the handler is not called after that) and closes
// the pipe: a program started meanwhile that writes there afterwards gets
// EPIPE. One capture per process at a time.
class StandardErrorCapture {
public:
    static constexpr size_t kMaximumLineLength = 2048;
    static constexpr unsigned kMaximumLinesPerSecond = 100;

    using LineHandler = std::function<void(std::string_view line)>;

    // nullptr with the reason when the pipe, the thread or the new descriptor
    // 2 cannot be made (standard error is then left as it was).
    [[nodiscard]] static std::unique_ptr<StandardErrorCapture> start(LineHandler handler, Error* error);

    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

private:
    class Impl;
    explicit StandardErrorCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}
