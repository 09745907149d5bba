#include "platform/headless/HeadlessInput.h"

#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessWindowSystem.h"
#include "platform/headless/HeadlessWorkspace.h"

#include <algorithm>
#include <utility>

namespace lorvane {

HeadlessInput::HeadlessInput(
    HeadlessWindowSystem& windowSystem, HeadlessApplication& application, HeadlessWorkspace& workspace)
    : windowSystem_(windowSystem)
    , application_(application)
    , workspace_(workspace)
{
}

HeadlessInput::~HeadlessInput() = default;

HeadlessInput::Delivery HeadlessInput::press(uint16_t keyCode) { return route({ keyCode, modifiers_ }); }

std::unique_ptr<KeyEventHook> HeadlessInput::addLocalKeyMonitor(KeyHandler handler)
{
    return monitors_.add(std::move(handler));
}

std::unique_ptr<KeyEventHook> HeadlessInput::grabKeyCombinations(
    const std::vector<KeyCombination>& combinations, GrabHandler handler, std::vector<KeyCombination>* unsupported)
{
    if (!trusted_)
        return nullptr;
    std::vector<KeyCombination> grabbed;
    for (const KeyCombination& combination : combinations) {
        bool held = std::any_of(heldElsewhere_.begin(), heldElsewhere_.end(),
            [&](const KeyCombination& other) { return other.matches(combination); });
        if (!held)
            grabbed.push_back(combination);
        else if (unsupported)
            unsupported->push_back(combination);
    }
    return grabs_.add([grabbed = std::move(grabbed), handler = std::move(handler)](const KeyCombination& pressed) {
        bool taken = std::any_of(
            grabbed.begin(), grabbed.end(), [&](const KeyCombination& combination) { return combination.matches(pressed); });
        if (taken && handler)
            handler(pressed);
        return taken;
    });
}

std::unique_ptr<KeyEventHook> HeadlessInput::grabKeyboard(Error* error)
{
    ++keyboardGrabRequests_;
    if (keyboardGrabRefused_) {
        setError(error, Error::make("org.tarnwick.Lorvane.headless", 45, "unsupported: the keyboard cannot be grabbed"));
        return nullptr;
    }
    return keyboardGrabs_.add(true);
}

HeadlessInput::Delivery HeadlessInput::pressCombination(const KeyCombination& combination)
{
    for (const auto& grab : grabs_.snapshot()) {
        if ((*grab)(combination))
            return { Delivery::Outcome::SwallowedByGrab, {}, 0 };
    }
    return route({ 0, combination.modifiers });
}

void HeadlessInput::postKeyEvent(const KeyEvent& event)
{
    const Delivery delivery = route(event);
    posted_.emplace_back(event, delivery);
}

bool HeadlessInput::isAccessibilityTrusted(AccessibilityPrompt prompt)
{
    if (!trusted_ && prompt == AccessibilityPrompt::Yes)
        ++accessibilityPrompts_;
    return trusted_;
}

HeadlessInput::Delivery HeadlessInput::route(const KeyEvent& event)
{
    // While the program holds the keyboard, no other program gets a key.
    if (!application_.isActive() && !keyboardGrabbed())
        return { Delivery::Outcome::DeliveredToApplication, {}, workspace_.activeProcessIdentifier() };
    for (const auto& monitor : monitors_.snapshot()) {
        if ((*monitor)(event) == KeyEventDisposition::Consume)
            return { Delivery::Outcome::ConsumedByKeyMonitor, {}, 0 };
    }
    Window* key = windowSystem_.keyWindow();
    if (!key || !windowSystem_.acceptsInput(*key))
        return { Delivery::Outcome::Dropped, {}, 0 };
    return { Delivery::Outcome::DeliveredToKeyWindow, key->handle(), 0 };
}

}
