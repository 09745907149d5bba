#include "preferences/PreferencesViewController.h"

#include "platform/core/Assert.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>

namespace lorvane {

Size PreferencesViewController::viewSize() const
{
    double height = 0;
    for (const std::string& outlet : order_) {
        const ControlState& state = controls_.find(outlet)->second;
        if (!state.hidden)
            height += heightOf(state.kind);
    }
    return Size { kPaneWidth, 20 + std::max(height, kRowHeight) };
}

const ControlState* PreferencesViewController::control(std::string_view outlet) const
{
    auto found = controls_.find(outlet);
    return found == controls_.end() ? nullptr : &found->second;
}

const Binding* PreferencesViewController::bindingFor(std::string_view outlet) const
{
    auto found = std::find_if(
        bindings_.begin(), bindings_.end(), [outlet](const Binding& binding) { return binding.outlet == outlet; });
    return found == bindings_.end() ? nullptr : &*found;
}

ControlState& PreferencesViewController::addControl(std::string outlet, ControlKind kind, std::string title)
{
    LORVANE_ASSERT(!controls_.contains(outlet));
    order_.push_back(outlet);
    ControlState& state = controls_[std::move(outlet)];
    state.kind = kind;
    state.title = std::move(title);
    return state;
}

void PreferencesViewController::addBinding(Binding binding)
{
    LORVANE_ASSERT(controls_.contains(binding.outlet));
    bindings_.push_back(std::move(binding));
}

void PreferencesViewController::setAction(std::string outlet, std::function<void()> action)
{
    actions_[std::move(outlet)] = std::move(action);
}

ControlState& PreferencesViewController::mutableControl(std::string_view outlet)
{
    auto found = controls_.find(outlet);
    LORVANE_ASSERT(found != controls_.end());
    return found->second;
}

void PreferencesViewController::controlChanged(const std::string& outlet)
{
    if (changeHandler_)
        changeHandler_(outlet);
}

void PreferencesViewController::setText(std::string_view outlet, std::string text)
{
    ControlState& state = mutableControl(outlet);
    state.text = std::move(text);
    controlChanged(std::string(outlet));
}

void PreferencesViewController::setSecureText(std::string_view outlet, std::string_view text)
{
    ControlState& state = mutableControl(outlet);
    state.secureText = SecureString(text);
    controlChanged(std::string(outlet));
}

void PreferencesViewController::setState(std::string_view outlet, bool value)
{
    mutableControl(outlet).state = value;
    controlChanged(std::string(outlet));
}

void PreferencesViewController::setEnabled(std::string_view outlet, bool enabled)
{
    ControlState& state = mutableControl(outlet);
    if (state.enabled == enabled)
        return;
    state.enabled = enabled;
    controlChanged(std::string(outlet));
}

void PreferencesViewController::setHidden(std::string_view outlet, bool hidden)
{
    ControlState& state = mutableControl(outlet);
    if (state.hidden == hidden)
        return;
    state.hidden = hidden;
    controlChanged(std::string(outlet));
}

void PreferencesViewController::selectIndex(std::string_view outlet, int index)
{
    ControlState& state = mutableControl(outlet);
    state.selectedIndex = index >= 0 && static_cast<size_t>(index) < state.items.size() ? index : -1;
    controlChanged(std::string(outlet));
}

bool PreferencesViewController::userSetText(std::string_view outlet, std::string_view text)
{
    auto found = controls_.find(outlet);
    if (found == controls_.end() || !found->second.enabled || found->second.hidden)
        return false;
    ControlState& state = found->second;
    if (state.kind == ControlKind::SecureTextField)
        state.secureText = SecureString(text);
    else if (state.kind == ControlKind::TextField)
        state.text = std::string(text);
    else
        return false;
    const std::string name(outlet);
    if (const Binding* binding = bindingFor(outlet))
        writeBinding(*binding, state);
    controlChanged(name);
    controlEdited(name);
    return true;
}

bool PreferencesViewController::userSetState(std::string_view outlet, bool value)
{
    auto found = controls_.find(outlet);
    if (found == controls_.end() || !found->second.enabled || found->second.hidden
        || found->second.kind != ControlKind::CheckBox)
        return false;
    found->second.state = value;
    const std::string name(outlet);
    if (const Binding* binding = bindingFor(outlet))
        writeBinding(*binding, found->second);
    controlChanged(name);
    controlEdited(name);
    if (auto action = actions_.find(outlet); action != actions_.end())
        action->second();
    return true;
}

bool PreferencesViewController::userSelect(std::string_view outlet, int index)
{
    auto found = controls_.find(outlet);
    if (found == controls_.end() || !found->second.enabled || found->second.hidden)
        return false;
    ControlState& state = found->second;
    if ((state.kind != ControlKind::PopUpButton && state.kind != ControlKind::RadioGroup) || index < 0
        || static_cast<size_t>(index) >= state.items.size())
        return false;
    state.selectedIndex = index;
    state.text.clear();
    const std::string name(outlet);
    if (const Binding* binding = bindingFor(outlet))
        writeBinding(*binding, state);
    controlChanged(name);
    controlEdited(name);
    if (auto action = actions_.find(outlet); action != actions_.end())
        action->second();
    return true;
}

bool PreferencesViewController::userClick(std::string_view outlet)
{
    auto found = controls_.find(outlet);
    if (found == controls_.end() || !found->second.enabled || found->second.hidden
        || found->second.kind != ControlKind::Button)
        return false;
    auto action = actions_.find(outlet);
    if (action == actions_.end())
        return false;
    // The action may rebuild the window and destroy this pane: run a copy.
    std::function<void()> run = action->second;
    run();
    return true;
}

void PreferencesViewController::loadBoundControls()
{
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    for (const Binding& binding : bindings_) {
        ControlState& state = mutableControl(binding.outlet);
        const std::string key = prefixKey(binding.settingKey);
        switch (binding.kind) {
        case ControlKind::TextField:
            state.text = store.secureStringForKey(key).value_or("");
            break;
        case ControlKind::CheckBox:
            state.state = store.secureBoolForKey(key);
            break;
        case ControlKind::PopUpButton:
        case ControlKind::RadioGroup: {
            // An index the list does not have shows as its number and
            // selects nothing; the setting keeps it.
            const int64_t index = store.secureIntegerForKey(key);
            const bool inRange = index >= 0 && static_cast<uint64_t>(index) < state.items.size();
            state.selectedIndex = inRange ? static_cast<int>(index) : -1;
            state.text = inRange ? std::string() : std::to_string(index);
            break;
        }
        case ControlKind::Label:
        case ControlKind::SecureTextField:
        case ControlKind::Button:
        case ControlKind::Table:
            break;
        }
        controlChanged(binding.outlet);
    }
}

void PreferencesViewController::writeBinding(const Binding& binding, const ControlState& state)
{
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    const std::string key = prefixKey(binding.settingKey);
    switch (binding.kind) {
    case ControlKind::TextField:
        store.setSecureString(state.text, key);
        break;
    case ControlKind::CheckBox:
        store.setSecureBool(state.state, key);
        break;
    case ControlKind::PopUpButton:
    case ControlKind::RadioGroup:
        if (state.selectedIndex >= 0)
            store.setSecureInteger(state.selectedIndex, key);
        break;
    case ControlKind::Label:
    case ControlKind::SecureTextField:
    case ControlKind::Button:
    case ControlKind::Table:
        // A table's rows are written by the pane's list controller.
        break;
    }
}

double PreferencesViewController::scrollToTop(
    bool flipped, double documentOriginY, double documentHeight, double clipHeight)
{
    return flipped ? 0 : documentOriginY + documentHeight - clipHeight;
}

}
