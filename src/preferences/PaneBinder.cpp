#include "preferences/PaneBinder.h"

#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "preferences/PreferencesViewController.h"

#include <algorithm>
#include <memory>

namespace lorvane {

namespace {

constexpr double kTitleX = 20;
constexpr double kTitleWidth = 180;
constexpr double kControlX = 210;
constexpr double kControlWidth = 390;
constexpr double kControlHeight = 24;
// A combo box's text field; its items follow as buttons.
constexpr double kComboFieldWidth = 120;

std::string itemIdentifier(const std::string& outlet, size_t index) { return outlet + "/" + std::to_string(index); }

bool itemEnabled(const ControlState& state, size_t index)
{
    return state.enabled && (index >= state.itemEnabled.size() || state.itemEnabled[index]);
}

}

PaneBinder::PaneBinder(PreferencesViewController& pane, View& container)
    : pane_(pane)
    , container_(container)
{
    build();
    customView_ = pane_.makeCustomView(container_);
    pane_.setChangeHandler([this](const std::string& outlet) {
        show(outlet);
        if (customView_)
            customView_->controlChanged(outlet);
    });
}

PaneBinder::~PaneBinder()
{
    pane_.setChangeHandler(nullptr);
    customView_.reset();
}

void PaneBinder::build()
{
    PreferencesViewController* pane = &pane_;
    for (const std::string& outlet : pane_.controlOrder()) {
        const ControlState& state = *pane_.control(outlet);
        const double rowHeight = PreferencesViewController::heightOf(state.kind) - 6;
        auto row = std::make_unique<View>(outlet + "#row", Rect(0, 0, PreferencesViewController::kPaneWidth, rowHeight));
        const double top = rowHeight - kControlHeight;
        const Rect controlFrame(kControlX, top, kControlWidth, kControlHeight);
        const bool titled = state.kind != ControlKind::Button && state.kind != ControlKind::CheckBox;
        if (titled && !state.title.empty()) {
            auto title = std::make_unique<Label>(outlet + "#title", Rect(kTitleX, top, kTitleWidth, kControlHeight));
            title->setStringValue(state.title + ":");
            row->addSubview(std::move(title));
        }
        switch (state.kind) {
        case ControlKind::Label:
            row->addSubview(std::make_unique<Label>(outlet, controlFrame));
            break;
        case ControlKind::TextField:
        case ControlKind::SecureTextField:
        case ControlKind::ComboBox: {
            const Rect frame = state.kind == ControlKind::ComboBox
                ? Rect(kControlX, top, kComboFieldWidth, kControlHeight)
                : controlFrame;
            auto field = std::make_unique<TextField>(outlet, frame,
                state.kind == ControlKind::SecureTextField ? TextField::Kind::Secure : TextField::Kind::Plain);
            TextField* raw = field.get();
            field->setAction([pane, outlet, raw] { (void)pane->userSetText(outlet, raw->stringValue().view()); });
            row->addSubview(std::move(field));
            break;
        }
        case ControlKind::CheckBox: {
            auto box = std::make_unique<CheckBox>(outlet, Rect(kTitleX, top, kTitleWidth + kControlWidth, kControlHeight), state.title);
            CheckBox* raw = box.get();
            box->setAction([pane, outlet, raw] { (void)pane->userSetState(outlet, raw->isTicked()); });
            row->addSubview(std::move(box));
            break;
        }
        case ControlKind::Button: {
            auto button = std::make_unique<Button>(outlet, Rect(kControlX, top, kControlWidth / 2, kControlHeight), state.title);
            button->setAction([pane, outlet] { (void)pane->userClick(outlet); });
            row->addSubview(std::move(button));
            break;
        }
        case ControlKind::PopUpButton:
        case ControlKind::RadioGroup:
        case ControlKind::Table:
            // The items are made in show(), as the list may change.
            break;
        }
        container_.addSubview(std::move(row));
        show(outlet);
    }
    layout();
}

void PaneBinder::layout()
{
    size_t columns = 0;
    double used = 0;
    const auto placements = pane_.layout(&columns, &used);
    const double height = container_.frame().size.height;
    for (const std::string& outlet : pane_.controlOrder()) {
        View* row = container_.findView(outlet + "#row");
        auto placement = placements.find(outlet);
        if (!row || placement == placements.end())
            continue;
        const Rect frame = row->frame();
        const double x = PreferencesViewController::kPaneWidth * static_cast<double>(placement->second.column);
        const double y = height - 10 - placement->second.top - PreferencesViewController::heightOf(pane_.control(outlet)->kind);
        if (frame.origin.x != x || frame.origin.y != y)
            row->setFrame(Rect(x, y, frame.size.width, frame.size.height));
    }
}

void PaneBinder::show(const std::string& outlet)
{
    const ControlState* state = pane_.control(outlet);
    View* row = container_.findView(outlet + "#row");
    if (!state || !row)
        return;
    if (row->isHidden() != state->hidden) {
        row->setHidden(state->hidden);
        layout();
    }
    const double top = row->frame().size.height - kControlHeight;
    PreferencesViewController* pane = &pane_;
    switch (state->kind) {
    case ControlKind::Label:
        if (auto* label = row->find<Label>(outlet)) {
            if (label->stringValue() != state->text)
                label->setStringValue(state->text);
        }
        break;
    case ControlKind::TextField:
    case ControlKind::SecureTextField:
    case ControlKind::ComboBox:
        if (auto* field = row->find<TextField>(outlet)) {
            const std::string_view wanted
                = state->kind == ControlKind::SecureTextField ? state->secureText.view() : std::string_view(state->text);
            if (field->stringValue().view() != wanted)
                field->setStringValue(wanted);
            if (field->isEditable() != state->enabled)
                field->setEditable(state->enabled);
        }
        if (state->kind == ControlKind::ComboBox) {
            while (!row->subviews().empty() && row->subviews().back()->identifier() != outlet)
                (void)row->subviews().back()->removeFromSuperview();
            const double x = kControlX + kComboFieldWidth + 4;
            const double width = state->items.empty()
                ? 0
                : std::min(60.0, (kControlWidth - kComboFieldWidth - 4) / static_cast<double>(state->items.size()));
            for (size_t i = 0; i < state->items.size(); ++i) {
                auto item = std::make_unique<Button>(itemIdentifier(outlet, i),
                    Rect(x + width * static_cast<double>(i), top, width, kControlHeight), state->items[i]);
                item->setEnabled(state->enabled);
                item->setAction([pane, outlet, text = state->items[i]] { (void)pane->userSetText(outlet, text); });
                row->addSubview(std::move(item));
            }
        }
        break;
    case ControlKind::CheckBox:
        if (auto* box = row->find<CheckBox>(outlet)) {
            if (box->isTicked() != state->state)
                box->setTicked(state->state);
            if (box->isEnabled() != state->enabled)
                box->setEnabled(state->enabled);
        }
        break;
    case ControlKind::Button:
        if (auto* button = row->find<Button>(outlet)) {
            if (button->isEnabled() != state->enabled)
                button->setEnabled(state->enabled);
        }
        break;
    case ControlKind::PopUpButton:
    case ControlKind::RadioGroup: {
        // Rebuilt whole: the items are few.
        while (!row->subviews().empty() && row->subviews().back()->identifier() != outlet + "#title")
            (void)row->subviews().back()->removeFromSuperview();
        const double width = state->items.empty() ? kControlWidth : kControlWidth / static_cast<double>(state->items.size());
        for (size_t i = 0; i < state->items.size(); ++i) {
            auto item = std::make_unique<Button>(itemIdentifier(outlet, i),
                Rect(kControlX + width * static_cast<double>(i), top, width, kControlHeight), state->items[i]);
            item->setHighlighted(static_cast<int>(i) == state->selectedIndex);
            item->setEnabled(itemEnabled(*state, i));
            item->setAction([pane, outlet, i] { (void)pane->userSelect(outlet, static_cast<int>(i)); });
            row->addSubview(std::move(item));
        }
        if (!state->text.empty()) {
            // An index the list lacks: its number, nothing selected.
            auto number = std::make_unique<Label>(outlet + "#value", Rect(kControlX + kControlWidth + 4, top, 60, kControlHeight));
            number->setStringValue(state->text);
            row->addSubview(std::move(number));
        }
        break;
    }
    case ControlKind::Table: {
        // The rows of its items (none for a table the pane draws itself),
        // as many as there is room for, the selected one in sight.
        const std::string prefix = outlet + "/";
        std::vector<View*> old;
        for (const auto& view : row->subviews()) {
            if (view->identifier().starts_with(prefix))
                old.push_back(view.get());
        }
        for (View* view : old)
            (void)view->removeFromSuperview();
        const size_t visible = PreferencesViewController::kTableRows;
        const size_t first
            = state->selectedIndex >= static_cast<int>(visible) ? static_cast<size_t>(state->selectedIndex) - visible + 1 : 0;
        for (size_t i = first; i < state->items.size() && i < first + visible; ++i) {
            const double y = top - PreferencesViewController::kRowHeight * static_cast<double>(i - first);
            auto item = std::make_unique<Button>(
                itemIdentifier(outlet, i), Rect(kControlX, y, kControlWidth, kControlHeight), state->items[i]);
            item->setHighlighted(static_cast<int>(i) == state->selectedIndex);
            item->setEnabled(state->enabled);
            item->setAction([pane, outlet, i] { (void)pane->userSelect(outlet, static_cast<int>(i)); });
            row->addSubview(std::move(item));
        }
        break;
    }
    }
}

}
