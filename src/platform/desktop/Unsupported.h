#pragma once

#include "platform/core/Error.h"

#include <string_view>

namespace lorvane {

// What the X11 desktop cannot give the program. Each answers "unsupported"
// through the interface that asked for it (never success) and is logged once
// per process; the README lists them under "What Lorvane does not do on Linux".
enum class UnsupportedFacility {
    CaptureExclusion, // keeping a window out of screenshots and screen sharing
    ProcessSwitchBlocking, // stopping another program from switching programs (the keyboard is held, Input::grabKeyboard)
    ForceQuitBlocking, // disabling the session's force-quit
    SessionTerminationBlocking, // disabling the session's log-out and shut-down
    VirtualTerminalSwitching, // disabling Ctrl+Alt+F1...F12
    DisplayConfiguration, // changing the display configuration (unmirroring)
    KeyGrab, // a key combination another client already grabbed
    KeyboardGrab, // the whole keyboard, when another client holds it
    SessionBus, // sleep and screen-saver inhibitors and sleep signals when no D-Bus bus answers
    LoginSession, // the login session's unlock and user-switch signals when logind knows no session of the program
};

// The error domain and code of every "unsupported" answer of the desktop.
inline constexpr std::string_view kDesktopErrorDomain = "org.tarnwick.Lorvane.desktop";
inline constexpr int64_t kUnsupportedErrorCode = 45; // ENOTSUP

// The log line of the facility, starting "unsupported: ".
std::string_view unsupportedText(UnsupportedFacility facility);

// Logs the facility once per process, fills `error` (when given) with the
// "unsupported" error and answers false, for `return reportUnsupported(...)`.
bool reportUnsupported(UnsupportedFacility facility, Error* error = nullptr);

}
