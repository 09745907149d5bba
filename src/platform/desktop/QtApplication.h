#pragma once

#include "platform/runtime/Runtime.h"
#include "platform/ui/ApplicationBase.h"

#include <memory>

namespace lorvane {

class QtWindowSystem;

// The program as an application of the X11 desktop, on the QApplication of
// the DesktopApplication.
//
// - The life cycle is ApplicationBase's: the runtime's main loop is Qt's;
//   the files and links come from the command line and from later starts
//   through the single-instance hand-off.
// - Active means that one of the program's windows has the input focus (Qt's
//   application state); activateIgnoringOtherApps() raises the program's
//   visible windows and activates the front one.
// - Presentation options: X11 has neither a dock nor a menu bar to hide, and
//   nothing a program asks for switches off process switching, force-quit or
//   the session's log-out. Those three answer "unsupported" (logged once) and
//   are never counted among the options in force. While process switching is
//   asked off, the program's desktop is kept in front all the same
//   (X11DesktopKeeper: its windows on every desktop, a desktop switch taken
//   back at once).
//
// Threads: main thread only. Lifetime: borrows the runtime and the window
// system; the DesktopApplication must outlive it; the delegate as
// Application says.
class QtApplication final : public ApplicationBase {
public:
    // The options X11 cannot put in force.
    static constexpr uint64_t kUnsupportedPresentationOptions
        = kPresentationDisableProcessSwitching | kPresentationDisableForceQuit | kPresentationDisableSessionTermination;

    QtApplication(Runtime& runtime, QtWindowSystem& windowSystem);
    ~QtApplication() override;

    void activateIgnoringOtherApps() override;
    bool isActive() const override;
    void setPresentationOptions(uint64_t options) override;

    class Impl;

private:
    QtWindowSystem& windowSystem_;
    std::unique_ptr<Impl> impl_;
};

}
