#pragma once

namespace lorvane {

// Sends the session state's log lines (global/QVTSessionState, which sits
// below this library) through DDLog, each with its own flag and tested
// against the log mask like any log call. The program calls this once at
// start-up; calling it again changes nothing.
void installSessionStateLog();

}
