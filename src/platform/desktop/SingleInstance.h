#pragma once

#include "platform/core/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lorvane {

// One program per user. The first start takes a lock file and listens on a
// socket in $XDG_RUNTIME_DIR/lorvane/ (a private folder of the user); a later
// start (`lorvane FILE`, or a link through the desktop's scheme handlers)
// hands its arguments to the first over that socket and exits.
//
// Protocol: the later start sends each argument as UTF-8 followed by a NUL
// byte and closes; relative file paths are made absolute first, since the two
// processes need not share a working folder. A hand-over is at most
// kMaximumHandOverBytes, and at most kMaximumHandOvers run at once: a peer
// that sends more, or comes beyond them, is closed and logged once, and
// nothing it sent is kept.
//
// Threads: main thread; the handler runs on the main thread, once per later
// start. claim() needs no QApplication; startListening() listens on Qt's event
// loop, so the DesktopApplication must exist then and outlive the instance.
class SingleInstance {
public:
    using ArgumentsHandler = std::function<void(const std::vector<std::string>&)>;
    enum class Role { Primary, HandedOff };

    // The longest hand-over: a link as long as the web engine loads (2 MiB;
    // a path is far shorter) with its end marker.
    static constexpr int64_t kMaximumHandOverBytes = 2 * 1024 * 1024 + 1;
    // Later starts handing over at the same time.
    static constexpr int kMaximumHandOvers = 8;

    // The per-user folder of the lock and the socket.
    static std::string folder();

    // Takes the primary's place (the lock) and answers the instance, Primary;
    // or, when another start holds it, hands that one `arguments` and answers
    // null, HandedOff (the caller exits). Null with an error when neither
    // works (no private folder, a primary that never answers).
    static std::unique_ptr<SingleInstance> claim(const std::vector<std::string>& arguments, Role* role, Error* error);

    // The primary listens for later starts; once the QApplication exists.
    [[nodiscard]] bool startListening(ArgumentsHandler handler, Error* error);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    class Impl;

private:
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}
