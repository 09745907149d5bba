#pragma once

#include <memory>

namespace lorvane {

class Runtime;
class Workspace;

// The login session's events, told through the workspace's feeds, from
// logind and the desktop's screen saver over D-Bus:
// - logind's PrepareForSleep(false): didWake, then screensDidWake;
// - the screen saver's ActiveChanged(false): screensDidWake;
// - the session's Unlock signal: screenIsUnlocked (its Lock signal is only
//   logged: nothing in the program waits for it);
// - the session's Active property turning false (another user's session or
//   the greeter took the seat) and true again: sessionDidResignActive and
//   sessionDidBecomeActive.
// The session is this process's (logind's GetSessionByPID), else the one of
// $XDG_SESSION_ID. Without a bus, or without a session, what cannot be heard
// is "unsupported" and logged once.
//
// Threads: main thread only; the feeds are told on a later turn of the main
// loop. Lifetime: borrows the workspace and the runtime; needs the
// DesktopApplication.
class QtSessionEvents {
public:
    QtSessionEvents(Workspace& workspace, Runtime& runtime);
    ~QtSessionEvents();
    QtSessionEvents(const QtSessionEvents&) = delete;
    QtSessionEvents& operator=(const QtSessionEvents&) = delete;

    // Whether the session's own signals (unlock, user switch) are heard.
    bool watchesSession() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}
