#pragma once

#include "platform/core/Error.h"

#include <chrono>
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
// Protocol: the later start sends each argument (none empty) as UTF-8
// followed by a NUL byte, then one more NUL byte (an empty part ends the
// hand-over), and waits for the first's answer, one byte: kAnswerTaken (the
// program opens what was handed over), kAnswerRefused (nothing of it can be
// opened) or kAnswerBusy (too many hand-overs came lately). Only
// kAnswerTaken is a hand-over; without an answer (the connection closed
// unread, or no answer within kAnswerTimeout) it failed.
// Relative file paths are made absolute first, since the two processes need
// not share a working folder.
//
// Any program of the user can connect, so the first start bounds what
// connections hold: a hand-over is at most kMaximumHandOverBytes and must be
// sent whole within kHandOverTimeout; at most kMaximumHandOvers connections
// are open at once, at most kMaximumHandOversPerPeer of one process (its pid
// from the socket's credentials); when all places are taken, the connection
// waiting longest is closed to make room (a later start sends at once, so it
// is one that holds a place idle); and hand-overs are taken kHandOverBurst at
// once, then one each kHandOverInterval. A connection beyond these is closed
// unread and nothing it sent is kept. What peers cause is logged through a
// ForeignInputLog.
//
// Threads: main thread; the handler runs on the main thread, once per later
// start. claim() needs no QApplication; startListening() listens on Qt's event
// loop, so the DesktopApplication must exist then and outlive the instance.
class SingleInstance {
public:
    // Whether the program takes what a later start handed over.
    using ArgumentsHandler = std::function<bool(const std::vector<std::string>&)>;
    enum class Role {
        Primary,
        HandedOff,
        // Another start is the primary, and it did not take this one's
        // arguments (the error says why): this start has failed.
        HandOffFailed,
    };

    // The longest hand-over: a link as long as the web engine loads (2 MiB;
    // a path is far shorter) with its end marker.
    static constexpr int64_t kMaximumHandOverBytes = 2 * 1024 * 1024 + 1;
    // Connections handing over at the same time, and of one process.
    static constexpr int kMaximumHandOvers = 8;
    static constexpr int kMaximumHandOversPerPeer = 2;
    static constexpr std::chrono::milliseconds kHandOverTimeout = std::chrono::seconds(5);
    static constexpr std::chrono::milliseconds kAnswerTimeout = std::chrono::seconds(30);
    static constexpr uint32_t kHandOverBurst = 10;
    static constexpr std::chrono::milliseconds kHandOverInterval = std::chrono::seconds(10);
    static constexpr char kAnswerTaken = 'T';
    static constexpr char kAnswerRefused = 'R';
    static constexpr char kAnswerBusy = 'B';

    // The per-user folder of the lock and the socket.
    static std::string folder();

    // Takes the primary's place (the lock) and answers the instance, Primary;
    // or, when another start holds it, hands that one `arguments` and answers
    // null, HandedOff, or HandOffFailed with an error when the other did not
    // take them. Null, Primary, with an error when neither works (no private
    // folder): the caller may run without the hand-over.
    static std::unique_ptr<SingleInstance> claim(const std::vector<std::string>& arguments, Role* role, Error* error);

    // The primary listens for later starts; once the QApplication exists.
    [[nodiscard]] bool startListening(ArgumentsHandler handler, Error* error);

    // A shorter time for a hand-over to be sent whole (tests).
    void setHandOverTimeoutForTesting(std::chrono::milliseconds timeout);
    // Another budget of hand-overs taken (tests).
    void setHandOverBudgetForTesting(uint32_t burst, std::chrono::milliseconds interval);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    class Impl;

private:
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}
