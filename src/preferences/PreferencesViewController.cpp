#include "preferences/PreferencesViewController.h"

#include "platform/core/Assert.h"
#include "platform/core/Files.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "preferences/QVTUIUserDefaultsController.h"
#include "preferences/ValueTransformers.h"
#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include <algorithm>
#include <charconv>

namespace lorvane {

std::map<std::string, PreferencesViewController::Placement, std::less<>> PreferencesViewController::layout(
    size_t* columns, double* height) const
{
    return layoutOf([this](const std::string& outlet) { return !controls_.find(outlet)->second.hidden; }, columns, height);
}

std::map<std::string, PreferencesViewController::Placement, std::less<>> PreferencesViewController::layoutOf(
    const std::function<bool(const std::string& outlet)>& shown, size_t* columns, double* height) const
{
    std::map<std::string, Placement, std::less<>> placements;
    size_t column = 0;
    double top = 0;
    double used = 0;
    for (const std::string& outlet : order_) {
        const ControlState& state = controls_.find(outlet)->second;
        if (!shown(outlet))
            continue;
        const double controlHeight = heightOf(state);
        if (columnHeight_ > 0 && top > 0 && top + controlHeight > columnHeight_) {
            ++column;
            top = 0;
        }
        placements[outlet] = Placement { column, top };
        top += controlHeight;
        used = std::max(used, top);
    }
    *columns = column + 1;
    *height = used;
    return placements;
}

Size PreferencesViewController::sizeOfLayout(size_t columns, double height)
{
    return Size { kPaneWidth * static_cast<double>(columns), 20 + std::max(height, kRowHeight) };
}

Size PreferencesViewController::viewSize() const
{
    size_t columns = 0;
    double height = 0;
    (void)layout(&columns, &height);
    return sizeOfLayout(columns, height);
}

const ControlState* PreferencesViewController::control(std::string_view outlet) const
{
    auto found = controls_.find(outlet);
    return found == controls_.end() ? nullptr : &found->second;
}

const Binding* PreferencesViewController::bindingFor(std::string_view outlet) const
{
    auto found = std::find_if(
        bindings_.begin(), bindings_.end(), [outlet](const Binding& binding) { return binding.outlet == outlet && !binding.byPane; });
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

void PreferencesViewController::setItems(std::string_view outlet, std::vector<std::string> items)
{
    ControlState& state = mutableControl(outlet);
    state.items = std::move(items);
    if (state.selectedIndex >= static_cast<int>(state.items.size()))
        state.selectedIndex = -1;
    controlChanged(std::string(outlet));
}

void PreferencesViewController::setRows(
    std::string_view outlet, std::vector<std::string> items, std::vector<std::vector<std::string>> cells)
{
    ControlState& state = mutableControl(outlet);
    state.cells = std::move(cells);
    setItems(outlet, std::move(items));
}

void PreferencesViewController::setItemEnabled(std::string_view outlet, size_t item, bool enabled)
{
    ControlState& state = mutableControl(outlet);
    if (state.itemEnabled.size() < state.items.size())
        state.itemEnabled.resize(state.items.size(), true);
    if (item >= state.itemEnabled.size() || state.itemEnabled[item] == enabled)
        return;
    state.itemEnabled[item] = enabled;
    controlChanged(std::string(outlet));
}

void PreferencesViewController::setOptionList(std::string_view outlet, std::string_view optionList)
{
    std::optional<std::vector<std::string>> titles
        = QVTUIUserDefaultsController::sharedQVTUIUserDefaultsController().optionList(optionList);
    LORVANE_ASSERT(titles.has_value());
    setItems(outlet, std::move(*titles));
}

std::string PreferencesViewController::settingNameOf(std::string_view outlet) const
{
    for (const Binding& binding : bindings_) {
        if (binding.outlet == outlet)
            return binding.settingKey;
    }
    const ControlState* state = control(outlet);
    return state && !state->title.empty() ? state->title : std::string(outlet);
}

bool PreferencesViewController::acceptsText(std::string_view settingName, std::string_view text)
{
    std::optional<std::string> reason = plist::whyXmlCannotHold(text);
    if (!reason)
        return true;
    if (textRefusedHandler_) {
        textRefusedHandler_("The text for " + std::string(settingName) + " holds " + *reason
            + ", which a settings file cannot hold. The text it had is kept.");
    }
    return false;
}

bool PreferencesViewController::userSetText(std::string_view outlet, std::string_view text)
{
    auto found = controls_.find(outlet);
    if (found == controls_.end() || !found->second.enabled || found->second.hidden)
        return false;
    ControlState& state = found->second;
    const bool plain = state.kind == ControlKind::TextField || state.kind == ControlKind::ComboBox;
    if (plain && !acceptsText(settingNameOf(outlet), text)) {
        // The field shows the text it had again.
        controlChanged(std::string(outlet));
        return false;
    }
    if (state.kind == ControlKind::SecureTextField)
        state.secureText = SecureString(text);
    else if (state.kind == ControlKind::TextField || state.kind == ControlKind::ComboBox)
        state.text = std::string(text);
    else
        return false;
    const std::string name(outlet);
    if (const Binding* binding = bindingFor(outlet); binding && !writeBinding(*binding, state))
        loadBinding(*binding);
    controlChanged(name);
    controlEdited(name);
    if (auto action = actions_.find(outlet); action != actions_.end() && state.kind == ControlKind::ComboBox)
        action->second();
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
    if ((state.kind != ControlKind::PopUpButton && state.kind != ControlKind::RadioGroup
            && state.kind != ControlKind::Table)
        || index < 0 || static_cast<size_t>(index) >= state.items.size())
        return false;
    if (static_cast<size_t>(index) < state.itemEnabled.size() && !state.itemEnabled[static_cast<size_t>(index)])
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
    for (const Binding& binding : bindings_) {
        if (!binding.byPane)
            loadBinding(binding);
    }
}

namespace {

// The value a text field or combo box shows for the setting's value.
std::string textOf(const std::optional<Value>& value)
{
    if (!value)
        return {};
    if (value->isString())
        return value->asString();
    if (value->isInteger())
        return std::to_string(value->asInteger());
    return {};
}

std::optional<int64_t> integerOf(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

}

void PreferencesViewController::loadBinding(const Binding& binding)
{
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    ControlState& state = mutableControl(binding.outlet);
    const std::string key = prefixKey(binding.settingKey);
    switch (binding.kind) {
    case ControlKind::TextField:
    case ControlKind::ComboBox: {
        std::optional<Value> value = store.secureObjectForKey(key);
        if (const ValueTransformer* transformer = ValueTransformer::valueTransformerForName(binding.transformer)) {
            Error error;
            value = transformer->transformedValue(value, &error);
        }
        state.text = textOf(value);
        break;
    }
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

bool PreferencesViewController::writeBinding(const Binding& binding, const ControlState& state)
{
    if (binding.byPane)
        return true;
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    const std::string key = prefixKey(binding.settingKey);
    switch (binding.kind) {
    case ControlKind::TextField:
    case ControlKind::ComboBox: {
        std::optional<Value> value = Value(state.text);
        if (const ValueTransformer* transformer = ValueTransformer::valueTransformerForName(binding.transformer)) {
            if (!transformer->allowsReverseTransformation())
                return false;
            Error error;
            value = transformer->reverseTransformedValue(value, &error);
            if (!value)
                return false;
        }
        const std::optional<Value> current = store.secureObjectForKey(key);
        if (current && current->isInteger()) {
            std::optional<int64_t> number = value->isString() ? integerOf(value->asString()) : std::nullopt;
            if (!number)
                return false;
            store.setSecureInteger(*number, key);
        } else {
            store.setSecureObject(*value, key);
        }
        break;
    }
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
    return true;
}

double PreferencesViewController::scrollToTop(
    bool flipped, double documentOriginY, double documentHeight, double clipHeight)
{
    return flipped ? 0 : documentOriginY + documentHeight - clipHeight;
}

}

namespace lorvane {

bool PreferencesViewController::boolSetting(std::string_view name)
{
    return QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(prefixKey(name));
}

void PreferencesViewController::setBoolSetting(std::string_view name, bool value)
{
    QVTEncryptedUserDefaults::standardUserDefaults().setSecureBool(value, prefixKey(name));
}

void PreferencesViewController::setIntegerSetting(std::string_view name, int64_t value)
{
    QVTEncryptedUserDefaults::standardUserDefaults().setSecureInteger(value, prefixKey(name));
}

std::string PreferencesViewController::abbreviatingWithTildeInPath(const std::string& path)
{
    const std::string home = Paths::homeFolder();
    if (home.empty() || home == "/")
        return path;
    if (path == home)
        return "~";
    if (path.starts_with(home) && path.size() > home.size() && path[home.size()] == '/')
        return "~" + path.substr(home.size());
    return path;
}

std::string PreferencesViewController::expandingTildeInPath(const std::string& path)
{
    if (path == "~" || path.starts_with("~/"))
        return Paths::homeFolder() + path.substr(1);
    return path;
}

void PreferencesViewController::showFolder(std::string_view popUp, std::string_view item, const std::string& path)
{
    std::string name;
    std::string icon;
    if (!path.empty()) {
        std::string expanded = expandingTildeInPath(path);
        while (expanded.size() > 1 && expanded.back() == '/')
            expanded.pop_back();
        name = files::fileNameOf(expanded);
        if (name.empty())
            name = expanded;
        icon = expanded == Paths::homeFolder() ? "user-home" : "folder";
    }
    ControlState& folder = mutableControl(item);
    folder.text = name;
    folder.imageName = icon;
    controlChanged(std::string(item));
    ControlState& menu = mutableControl(popUp);
    menu.items = { name, std::string(kOtherFolderItem) };
    menu.selectedIndex = 0;
    menu.text.clear();
    controlChanged(std::string(popUp));
}

}
