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

std::unique_ptr<KeyEventHook> HeadlessInput::addKeyEventTap(KeyHandler handler)
{
    if (!trusted_)
        return nullptr;
    return taps_.add(std::move(handler));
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
    for (const auto& tap : taps_.snapshot()) {
        if ((*tap)(event) == KeyEventDisposition::Consume)
            return { Delivery::Outcome::SwallowedByEventTap, {}, 0 };
    }
    if (!application_.isActive())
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
