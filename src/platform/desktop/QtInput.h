#pragma once

#include "platform/ui/Input.h"

#include <memory>

namespace lorvane {

// The keyboard and pointer of the X11 desktop.
//
// - Grabs of key combinations are passive X11 key grabs on the root window
//   (XGrabKey, also with Caps Lock and Num Lock on), by keysym: a grabbed press
//   comes to the program and not to the window manager. X11 refuses a
//   combination another client holds (BadAccess): it is answered "unsupported"
//   and logged once, never reported as grabbed.
// - The keyboard grab is an active X11 grab on the root window that reports
//   keys to the program's own windows as usual (XGrabKeyboard with
//   owner_events): while it holds, the window manager's shortcuts (Alt+Tab,
//   its menus) never fire and no other client can take the keyboard, while
//   the program's focused window (the lock screen's password field, an alert)
//   keeps getting its keys; a key meant for another program's window is
//   dropped. The root window never goes away, so closing or replacing one of
//   the program's windows never ends the grab, and the toolkit's pop-ups
//   take no grab of their own (DesktopApplication gives Qt "-nograb"), so
//   none lets the keyboard go when it closes. Letting the keyboard go waits
//   for the end of the main loop's turn: a grab asked for in the same turn
//   (the kiosk mode switched off and on again) keeps it without a moment
//   free for another client. Should the grab end all the same (a pop-up of
//   a toolkit that grabbed anyway), it is taken again at once, and
//   reassertKeyboardGrab() tells whether the program holds the keyboard.
//   What X11 cannot stop (the X server's own virtual-terminal switch,
//   another program switching windows) stays "unsupported".
// - Local key monitors see key presses of the program's windows before they do,
//   with the side of the Alt (Option) and Shift keys held: the left and the
//   right key are told apart by the key events the program received (X11's
//   modifier state names neither); a side it cannot tell counts as the left.
// - While input sent by other clients is refused (refuseSentInput), key and
//   pointer events with the X event's "sent" flag (XSendEvent) are dropped
//   before the toolkit sees them. Input made through the XTEST extension
//   carries no such mark and cannot be told from the user's.
// - Posting key presses uses the XTEST extension when the server has it.
//
// Threads: main thread only; handlers run on the main thread. Lifetime:
// needs the DesktopApplication.
class QtInput final : public Input {
public:
    QtInput();
    ~QtInput() override;

    ModifierFlags modifierFlags() const override;
    Point pointerLocation() const override;
    uint32_t pressedMouseButtons() const override;
    [[nodiscard]] std::unique_ptr<KeyEventHook> addLocalKeyMonitor(KeyHandler handler) override;
    [[nodiscard]] std::unique_ptr<KeyEventHook> grabKeyCombinations(const std::vector<KeyCombination>& combinations,
        GrabHandler handler, std::vector<KeyCombination>* unsupported) override;
    [[nodiscard]] std::unique_ptr<KeyEventHook> grabKeyboard(Error* error) override;
    [[nodiscard]] bool reassertKeyboardGrab() override;
    [[nodiscard]] std::unique_ptr<KeyEventHook> refuseSentInput() override;
    void postKeyEvent(const KeyEvent& event) override;
    // True on X11: a program may grab keys there without being asked.
    bool isAccessibilityTrusted(AccessibilityPrompt prompt) override { return true; }

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}
