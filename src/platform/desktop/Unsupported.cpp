#include "platform/desktop/Unsupported.h"

#include "platform/desktop/DesktopLog.h"

#include <string>

namespace lorvane {

std::string_view unsupportedText(UnsupportedFacility facility)
{
    switch (facility) {
    case UnsupportedFacility::CaptureExclusion:
        return "unsupported: X11 cannot keep a window out of screenshots or screen sharing";
    case UnsupportedFacility::ProcessSwitchBlocking:
        return "unsupported: X11 cannot stop another program from bringing its window forward; only the keyboard "
               "is held while an exam runs";
    case UnsupportedFacility::ForceQuitBlocking:
        return "unsupported: the session's force-quit (xkill, the window manager's close) cannot be disabled on X11";
    case UnsupportedFacility::SessionTerminationBlocking:
        return "unsupported: the session's log-out and shut-down cannot be disabled by a program on X11";
    case UnsupportedFacility::VirtualTerminalSwitching:
        return "unsupported: switching virtual terminals (Ctrl+Alt+F1...F12) cannot be disabled by a program";
    case UnsupportedFacility::DisplayConfiguration:
        return "unsupported: Lorvane does not change the display configuration (mirroring) on X11";
    case UnsupportedFacility::KeyGrab:
        return "unsupported: another program holds a key combination Lorvane tried to grab";
    case UnsupportedFacility::KeyboardGrab:
        return "unsupported: the keyboard could not be grabbed (another program holds it); the window manager's "
               "shortcuts stay active";
    case UnsupportedFacility::SessionBus:
        return "unsupported: no D-Bus bus answers; sleep and screen-saver inhibitors and sleep signals are unavailable";
    case UnsupportedFacility::LoginSession:
        return "unsupported: logind knows no login session of Lorvane; screen unlocks and user switches are not "
               "seen";
    }
    return "unsupported";
}

bool reportUnsupported(UnsupportedFacility facility, Error* error)
{
    std::string_view text = unsupportedText(facility);
    desktoplog::logUnsupportedOnce(std::to_string(static_cast<int>(facility)), text);
    setError(error, Error::make(std::string(kDesktopErrorDomain), kUnsupportedErrorCode, std::string(text)));
    return false;
}

}
