#pragma once

#include "platform/core/Error.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/WindowHandle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lorvane {

// Key codes of the keys the program looks at (the keyboard's virtual key
// codes; a desktop maps its own keys to these).
inline constexpr uint16_t kKeyCodeQ = 12;
inline constexpr uint16_t kKeyCodeReturn = 36;
inline constexpr uint16_t kKeyCodeTab = 48;
inline constexpr uint16_t kKeyCodeF6 = 97;
inline constexpr uint16_t kKeyCodeF3 = 99;

// The bits of Input::pressedMouseButtons().
inline constexpr uint32_t kLeftMouseButton = 1 << 0;
inline constexpr uint32_t kRightMouseButton = 1 << 1;
inline constexpr uint32_t kOtherMouseButtons = 1 << 2;

// The modifier keys held, told apart by side.
struct ModifierFlags {
    static constexpr uint32_t kLeftControl = 1 << 0;
    static constexpr uint32_t kLeftShift = 1 << 1;
    static constexpr uint32_t kRightShift = 1 << 2;
    static constexpr uint32_t kLeftCommand = 1 << 3;
    static constexpr uint32_t kRightCommand = 1 << 4;
    static constexpr uint32_t kLeftOption = 1 << 5;
    static constexpr uint32_t kRightOption = 1 << 6;
    static constexpr uint32_t kRightControl = 1 << 13;

    uint32_t keys = 0;

    bool has(uint32_t key) const { return (keys & key) != 0; }
    bool shift() const { return has(kLeftShift | kRightShift); }
    bool control() const { return has(kLeftControl | kRightControl); }
    bool option() const { return has(kLeftOption | kRightOption); }
    bool command() const { return has(kLeftCommand | kRightCommand); }

    bool operator==(const ModifierFlags&) const = default;
};

// A key press.
struct KeyEvent {
    uint16_t keyCode = 0;
    ModifierFlags modifiers;

    bool operator==(const KeyEvent&) const = default;
};

// A key combination of the session: the key by its X11 keysym name ("l",
// "Tab", "F4") and the modifiers held (command is the Super key, option Alt).
// Sides do not matter: a combination with kLeftControl also matches the right
// Control key.
struct KeyCombination {
    std::string keysym;
    ModifierFlags modifiers;

    // The same key with the same kinds of modifiers held (shift, control, option, command).
    bool matches(const KeyCombination& other) const
    {
        return keysym == other.keysym && modifiers.shift() == other.modifiers.shift()
            && modifiers.control() == other.modifiers.control() && modifiers.option() == other.modifiers.option()
            && modifiers.command() == other.modifiers.command();
    }
    bool operator==(const KeyCombination&) const = default;
};

enum class KeyEventDisposition { Pass, Consume };
enum class AccessibilityPrompt { No, Yes };

// Keeps a key monitor or a grab in force for as long as it lives.
class KeyEventHook {
public:
    virtual ~KeyEventHook() = default;
};

// The keyboard and the pointer.
//
// A key press goes first to a grab of its combination (session-wide,
// whichever program is in front: the window manager never sees it), then,
// while the program is active or holds the keyboard, through its local key
// monitors in the order they were added, then to the key window. A hook that
// consumes it ends its way.
//
// Threads: main thread only; hooks are called on the main thread.
class Input {
public:
    using KeyHandler = std::function<KeyEventDisposition(const KeyEvent&)>;
    using GrabHandler = std::function<void(const KeyCombination&)>;

    virtual ~Input() = default;

    virtual ModifierFlags modifierFlags() const = 0;
    // In screen coordinates.
    virtual Point pointerLocation() const = 0;
    // The mouse buttons held down now, wherever the pointer is: a set of
    // kLeftMouseButton, kRightMouseButton and kOtherMouseButtons.
    virtual uint32_t pressedMouseButtons() const = 0;

    // Sees the key presses that reach the program.
    [[nodiscard]] virtual std::unique_ptr<KeyEventHook> addLocalKeyMonitor(KeyHandler handler) = 0;
    // Grabs the combinations session-wide: a press of one goes to `handler`
    // and nowhere else. Null when the session lets no program grab keys. A
    // combination the system refuses (another program holds it) is not
    // grabbed and is listed in `unsupported` (when given): never reported as
    // grabbed. The hook keeps the grabs that took.
    [[nodiscard]] virtual std::unique_ptr<KeyEventHook> grabKeyCombinations(
        const std::vector<KeyCombination>& combinations, GrabHandler handler, std::vector<KeyCombination>* unsupported)
        = 0;
    // Holds the whole keyboard for the program while the hook lives (an exam
    // runs): no shortcut of the window manager or of another program fires.
    // A key goes to the program's window that has the focus (the lock screen,
    // an alert, a password field keep getting their keys), and nowhere when
    // another program's window has it. Null, with an "unsupported" error,
    // when the system refuses (another program holds the keyboard).
    [[nodiscard]] virtual std::unique_ptr<KeyEventHook> grabKeyboard(Error* error) = 0;
    // Whether the program holds the keyboard of a grabKeyboard() hook that
    // lives, taking it again where something let it go; false when it holds
    // none or another program holds the keyboard now.
    [[nodiscard]] virtual bool reassertKeyboardGrab() = 0;
    // Refuses, while the hook lives (an exam runs), the key and pointer
    // events another program sends to the program's windows (synthetic
    // events): they reach no window and no key monitor. Input another program
    // makes through the system's facility for testing input looks typed by
    // the user and is not refused.
    [[nodiscard]] virtual std::unique_ptr<KeyEventHook> refuseSentInput() = 0;
    // Posts a key press (down and up) into the session, as if typed.
    virtual void postKeyEvent(const KeyEvent& event) = 0;
    // Whether the program may watch and post input; with Yes the system
    // asks the user to allow it when it does not.
    virtual bool isAccessibilityTrusted(AccessibilityPrompt prompt) = 0;
};

}
