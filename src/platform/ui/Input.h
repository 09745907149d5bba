#pragma once

#include "platform/ui/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace lorvane {

// Key codes of the keys the program looks at (the keyboard's virtual key
// codes; a desktop maps its own keys to these).
inline constexpr uint16_t kKeyCodeQ = 12;
inline constexpr uint16_t kKeyCodeReturn = 36;
inline constexpr uint16_t kKeyCodeTab = 48;
inline constexpr uint16_t kKeyCodeF6 = 97;
inline constexpr uint16_t kKeyCodeF3 = 99;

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

enum class KeyEventDisposition { Pass, Consume };
enum class AccessibilityPrompt { No, Yes };

// Keeps a key monitor or event tap installed for as long as it lives.
class KeyEventHook {
public:
    virtual ~KeyEventHook() = default;
};

// The keyboard and the pointer.
//
// A key press goes first through the event taps (every key of the session,
// whichever program is in front), then, while the program is active,
// through its local key monitors in the order they were added, then to the
// key window. A hook that consumes it ends its way.
//
// Threads: main thread only; hooks are called on the main thread.
class Input {
public:
    using KeyHandler = std::function<KeyEventDisposition(const KeyEvent&)>;

    virtual ~Input() = default;

    virtual ModifierFlags modifierFlags() const = 0;
    // In screen coordinates.
    virtual Point pointerLocation() const = 0;

    // Sees the key presses that reach the program.
    [[nodiscard]] virtual std::unique_ptr<KeyEventHook> addLocalKeyMonitor(KeyHandler handler) = 0;
    // Sees every key press of the session; null when the system does not
    // allow the program to (see isAccessibilityTrusted).
    [[nodiscard]] virtual std::unique_ptr<KeyEventHook> addKeyEventTap(KeyHandler handler) = 0;
    // Posts a key press (down and up) into the session, as if typed.
    virtual void postKeyEvent(const KeyEvent& event) = 0;
    // Whether the program may watch and post input; with Yes the system
    // asks the user to allow it when it does not.
    virtual bool isAccessibilityTrusted(AccessibilityPrompt prompt) = 0;
};

}
