#pragma once

#include "platform/core/Error.h"
#include "platform/runtime/Runtime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lorvane {

// The download of a newer version's installer into the user's Downloads
// folder, under the name the address suggests; a file of that name already
// there is kept and the download takes "<stem>-2<extension>" and so on.
// Only https, also for redirects; a download that fails leaves no file.
//
// Threads: made, used and destroyed on the main thread; the callbacks run
// there. Destroying the download cancels it, and no callback runs after.
class QVTUpdateDownload {
public:
    static constexpr Duration kTimeout = std::chrono::hours(1);
    static constexpr uint64_t kMaximumInstallerLength = uint64_t { 4 } * 1024 * 1024 * 1024;
    static constexpr int kMaximumRedirects = 5;

    struct Callbacks {
        // Bytes so far, and the whole percentage (rounded, halves away from
        // zero) when the length is known and not 0.
        std::function<void(uint64_t received, std::optional<int64_t> percentage)> progress;
        // The installer's file.
        std::function<void(const std::string& path)> finished;
        std::function<void(const Error& error)> failed;
    };

    // The file name the address suggests: its last path segment (decoded),
    // or "Lorvane update" when it has none that could name a file.
    static std::string suggestedFileName(const std::string& url);

    // Starts the download into `folder` (made when missing) and returns at
    // once. `caFile`: the certificates the server's chain must end in
    // instead of the system's (nullopt: the system's).
    static std::unique_ptr<QVTUpdateDownload> start(Runtime& runtime, const std::string& url, const std::string& folder,
        const std::optional<std::string>& caFile, Callbacks callbacks);

    ~QVTUpdateDownload();
    QVTUpdateDownload(const QVTUpdateDownload&) = delete;
    QVTUpdateDownload& operator=(const QVTUpdateDownload&) = delete;

    struct State;

private:
    explicit QVTUpdateDownload(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}
