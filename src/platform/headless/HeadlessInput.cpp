#include "platform/headless/HeadlessInput.h"

#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessWindowSystem.h"
#include "platform/headless/HeadlessWorkspace.h"

#include <algorithm>
#include <utility>

namespace lorvane {

// The installed monitors and taps, in installation order. Hooks hold it
// weakly, so that they may outlive the input.
struct HeadlessInput::Hooks {
    struct Entry {
        uint64_t id;
        std::shared_ptr<KeyHandler> handler;
    };
    std::vector<Entry> monitors;
    std::vector<Entry> taps;
    uint64_t nextId = 1;
};

class HeadlessInput::Hook final : public KeyEventHook {
public:
    Hook(std::weak_ptr<Hooks> hooks, uint64_t id)
        : hooks_(std::move(hooks))
        , id_(id)
    {
    }
    ~Hook() override
    {
        if (std::shared_ptr<Hooks> hooks = hooks_.lock()) {
            auto matches = [this](const Hooks::Entry& entry) { return entry.id == id_; };
            std::erase_if(hooks->monitors, matches);
            std::erase_if(hooks->taps, matches);
        }
    }

private:
    std::weak_ptr<Hooks> hooks_;
    uint64_t id_;
};

HeadlessInput::HeadlessInput(
    HeadlessWindowSystem& windowSystem, HeadlessApplication& application, HeadlessWorkspace& workspace)
    : windowSystem_(windowSystem)
    , application_(application)
    , workspace_(workspace)
    , hooks_(std::make_shared<Hooks>())
{
}

HeadlessInput::~HeadlessInput() = default;

HeadlessInput::Delivery HeadlessInput::press(uint16_t keyCode) { return route({ keyCode, modifiers_ }); }

std::unique_ptr<KeyEventHook> HeadlessInput::addLocalKeyMonitor(KeyHandler handler)
{
    const uint64_t id = hooks_->nextId++;
    hooks_->monitors.push_back({ id, std::make_shared<KeyHandler>(std::move(handler)) });
    return std::make_unique<Hook>(hooks_, id);
}

std::unique_ptr<KeyEventHook> HeadlessInput::addKeyEventTap(KeyHandler handler)
{
    if (!trusted_)
        return nullptr;
    const uint64_t id = hooks_->nextId++;
    hooks_->taps.push_back({ id, std::make_shared<KeyHandler>(std::move(handler)) });
    return std::make_unique<Hook>(hooks_, id);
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
    // Copies: a hook may remove itself or others.
    for (const Hooks::Entry& tap : std::vector<Hooks::Entry>(hooks_->taps)) {
        if ((*tap.handler)(event) == KeyEventDisposition::Consume)
            return { Delivery::Outcome::SwallowedByEventTap, {}, 0 };
    }
    if (!application_.isActive())
        return { Delivery::Outcome::DeliveredToApplication, {}, workspace_.activeProcessIdentifier() };
    for (const Hooks::Entry& monitor : std::vector<Hooks::Entry>(hooks_->monitors)) {
        if ((*monitor.handler)(event) == KeyEventDisposition::Consume)
            return { Delivery::Outcome::ConsumedByKeyMonitor, {}, 0 };
    }
    Window* key = windowSystem_.keyWindow();
    if (!key || !windowSystem_.acceptsInput(*key))
        return { Delivery::Outcome::Dropped, {}, 0 };
    return { Delivery::Outcome::DeliveredToKeyWindow, key->handle(), 0 };
}

}
