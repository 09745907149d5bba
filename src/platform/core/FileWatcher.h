#pragma once

#include "platform/core/Error.h"

#include <functional>
#include <memory>
#include <string>

namespace lorvane {

// Watches one file for what can take it away from under a writer that holds it
// open: deletion, renaming or moving, and changes of its attributes. (On Linux
// deleting a file that is still open shows only as an attribute change, its
// link count dropping to 0; the deletion itself is reported when the last
// descriptor closes.) Writes to the file are not reported.
//
// The handler is told only that something happened; it checks the file itself
// (e.g. FileHandle::isStillAtPath()). It runs on the watcher's own thread,
// once per batch of events, and should only hand the work on to a queue.
//
// Lifetime: destroying the watcher stops it; once the destructor returns the
// handler does not start again. It may be destroyed on any thread, its own
// handler included (the destructor then returns at once and the thread ends
// after the handler).
class FileWatcher {
public:
    [[nodiscard]] static std::unique_ptr<FileWatcher> create(const std::string& path, std::function<void()> handler,
        Error* error);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    struct State;

private:
    explicit FileWatcher(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}
