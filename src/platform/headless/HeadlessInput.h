#pragma once

#include "platform/headless/HandlerList.h"
#include "platform/ui/Input.h"
#include "platform/ui/WindowHandle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lorvane {

class HeadlessApplication;
class HeadlessWindowSystem;
class HeadlessWorkspace;

// The keyboard and pointer of the headless machine. A test holds modifier
// keys, moves the pointer and presses keys (usually through the
// HeadlessOperator); the press takes the way Input describes, and press()
// tells where it ended.
//
// Threads: main thread only. Lifetime: borrows the window system, the
// application and the workspace.
class HeadlessInput final : public Input {
public:
    // Where a key press ended.
    struct Delivery {
        enum class Outcome {
            SwallowedByGrab, // a grab of the combination took it
            ConsumedByKeyMonitor,
            DeliveredToKeyWindow,
            DeliveredToApplication, // another application is active
            Dropped, // the program is active but no window may take it
        };
        Outcome outcome;
        WindowHandle window; // DeliveredToKeyWindow
        int32_t processIdentifier = 0; // DeliveredToApplication

        bool operator==(const Delivery&) const = default;
    };

    HeadlessInput(HeadlessWindowSystem& windowSystem, HeadlessApplication& application, HeadlessWorkspace& workspace);
    ~HeadlessInput() override;

    // The machine's side -----------------------------------------------------------
    void holdModifiers(ModifierFlags modifiers) { modifiers_ = modifiers; }
    void movePointer(Point location) { pointer_ = location; }
    void holdMouseButtons(uint32_t buttons) { mouseButtons_ = buttons; }
    // A key press by the user, with the modifiers held now.
    Delivery press(uint16_t keyCode);
    // A press of a combination by the user: to its grab when the program
    // grabbed it, else the way of press() (with no key code of its own).
    Delivery pressCombination(const KeyCombination& combination);
    // Whether the program may watch and grab the session's keys (an X11 session).
    void setAccessibilityTrusted(bool trusted) { trusted_ = trusted; }
    // Another program holds the combination: the program's grab of it is refused.
    void holdElsewhere(KeyCombination combination) { heldElsewhere_.push_back(std::move(combination)); }
    // Whether a keyboard grab refuses (the system or another program holds
    // the keyboard); a grab in force is lost then (reassertKeyboardGrab).
    void setKeyboardGrabRefused(bool refused) { keyboardGrabRefused_ = refused; }
    // Whether a keyboard grab is in force.
    bool keyboardGrabbed() const { return !keyboardGrabs_.snapshot().empty(); }
    // Whether a refuseSentInput() hook lives.
    bool refusesSentInput() const { return !sentInputRefusals_.snapshot().empty(); }
    // How many grabs were asked for, refused ones included.
    int keyboardGrabRequests() const { return keyboardGrabRequests_; }
    // How often the program made the system ask the user for the permission.
    int accessibilityPrompts() const { return accessibilityPrompts_; }
    // The key presses the program posted, and where each ended.
    const std::vector<std::pair<KeyEvent, Delivery>>& postedKeyEvents() const { return posted_; }

    // Input ----------------------------------------------------------------------------
    ModifierFlags modifierFlags() const override { return modifiers_; }
    Point pointerLocation() const override { return pointer_; }
    uint32_t pressedMouseButtons() const override { return mouseButtons_; }
    [[nodiscard]] std::unique_ptr<KeyEventHook> addLocalKeyMonitor(KeyHandler handler) override;
    [[nodiscard]] std::unique_ptr<KeyEventHook> grabKeyCombinations(const std::vector<KeyCombination>& combinations,
        GrabHandler handler, std::vector<KeyCombination>* unsupported) override;
    [[nodiscard]] std::unique_ptr<KeyEventHook> grabKeyboard(Error* error) override;
    [[nodiscard]] bool reassertKeyboardGrab() override { return keyboardGrabbed() && !keyboardGrabRefused_; }
    [[nodiscard]] std::unique_ptr<KeyEventHook> refuseSentInput() override { return sentInputRefusals_.add(true); }
    void postKeyEvent(const KeyEvent& event) override;
    bool isAccessibilityTrusted(AccessibilityPrompt prompt) override;

private:
    Delivery route(const KeyEvent& event);

    HeadlessWindowSystem& windowSystem_;
    HeadlessApplication& application_;
    HeadlessWorkspace& workspace_;
    HandlerList<KeyEventHook, KeyHandler> monitors_;
    // A grab answers whether it took the combination.
    HandlerList<KeyEventHook, std::function<bool(const KeyCombination&)>> grabs_;
    HandlerList<KeyEventHook, bool> keyboardGrabs_;
    HandlerList<KeyEventHook, bool> sentInputRefusals_;
    int keyboardGrabRequests_ = 0;
    std::vector<KeyCombination> heldElsewhere_;
    bool keyboardGrabRefused_ = false;
    ModifierFlags modifiers_;
    Point pointer_;
    uint32_t mouseButtons_ = 0;
    bool trusted_ = true;
    int accessibilityPrompts_ = 0;
    std::vector<std::pair<KeyEvent, Delivery>> posted_;
};

}
