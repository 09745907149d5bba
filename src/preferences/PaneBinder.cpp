#include "preferences/PaneBinder.h"

#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "preferences/PreferencesViewController.h"

#include <memory>

namespace lorvane {

namespace {

constexpr double kTitleX = 20;
constexpr double kTitleWidth = 210;
constexpr double kControlX = 240;
constexpr double kControlWidth = 400;
constexpr double kControlHeight = 24;

std::string itemIdentifier(const std::string& outlet, size_t index) { return outlet + "/" + std::to_string(index); }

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
        const double rowHeight = state.kind == ControlKind::Table ? PreferencesViewController::kTableHeight - 6 : kControlHeight;
        auto row = std::make_unique<View>(outlet + "#row", Rect(0, 0, PreferencesViewController::kPaneWidth, rowHeight));
        const Rect controlFrame(kControlX, 0, kControlWidth, kControlHeight);
        const bool titled = state.kind != ControlKind::Button && state.kind != ControlKind::CheckBox;
        if (titled && !state.title.empty()) {
            auto title = std::make_unique<Label>(
                outlet + "#title", Rect(kTitleX, rowHeight - kControlHeight, kTitleWidth, kControlHeight));
            title->setStringValue(state.title + ":");
            row->addSubview(std::move(title));
        }
        switch (state.kind) {
        case ControlKind::Label:
            row->addSubview(std::make_unique<Label>(outlet, controlFrame));
            break;
        case ControlKind::TextField:
        case ControlKind::SecureTextField: {
            auto field = std::make_unique<TextField>(outlet, controlFrame,
                state.kind == ControlKind::SecureTextField ? TextField::Kind::Secure : TextField::Kind::Plain);
            TextField* raw = field.get();
            field->setAction([pane, outlet, raw] { (void)pane->userSetText(outlet, raw->stringValue().view()); });
            row->addSubview(std::move(field));
            break;
        }
        case ControlKind::CheckBox: {
            auto box = std::make_unique<CheckBox>(outlet, Rect(kTitleX, 0, kTitleWidth + kControlWidth, kControlHeight), state.title);
            CheckBox* raw = box.get();
            box->setAction([pane, outlet, raw] { (void)pane->userSetState(outlet, raw->isTicked()); });
            row->addSubview(std::move(box));
            break;
        }
        case ControlKind::Button: {
            auto button = std::make_unique<Button>(outlet, Rect(kControlX, 0, kControlWidth / 2, kControlHeight), state.title);
            button->setAction([pane, outlet] { (void)pane->userClick(outlet); });
            row->addSubview(std::move(button));
            break;
        }
        case ControlKind::PopUpButton:
        case ControlKind::RadioGroup:
            // The items are made in show(), as the list may change.
            break;
        case ControlKind::Table:
            break;
        }
        container_.addSubview(std::move(row));
        show(outlet);
    }
    layout();
}

void PaneBinder::layout()
{
    double y = container_.frame().size.height - 10;
    for (const std::string& outlet : pane_.controlOrder()) {
        const ControlState& state = *pane_.control(outlet);
        View* row = container_.findView(outlet + "#row");
        if (!row || state.hidden)
            continue;
        y -= PreferencesViewController::heightOf(state.kind);
        Rect frame = row->frame();
        if (frame.origin.y != y) {
            frame.origin.y = y;
            row->setFrame(frame);
        }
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
    switch (state->kind) {
    case ControlKind::Label:
        if (auto* label = row->find<Label>(outlet)) {
            if (label->stringValue() != state->text)
                label->setStringValue(state->text);
        }
        break;
    case ControlKind::TextField:
    case ControlKind::SecureTextField:
        if (auto* field = row->find<TextField>(outlet)) {
            const std::string_view wanted
                = state->kind == ControlKind::SecureTextField ? state->secureText.view() : std::string_view(state->text);
            if (field->stringValue().view() != wanted)
                field->setStringValue(wanted);
            if (field->isEditable() != state->enabled)
                field->setEditable(state->enabled);
        }
        break;
    case ControlKind::CheckBox:
        if (auto* box = row->find<CheckBox>(outlet); box && box->isTicked() != state->state)
            box->setTicked(state->state);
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
        PreferencesViewController* pane = &pane_;
        const double width = state->items.empty() ? kControlWidth : kControlWidth / static_cast<double>(state->items.size());
        for (size_t i = 0; i < state->items.size(); ++i) {
            auto item = std::make_unique<Button>(itemIdentifier(outlet, i),
                Rect(kControlX + width * static_cast<double>(i), 0, width, kControlHeight), state->items[i]);
            item->setHighlighted(static_cast<int>(i) == state->selectedIndex);
            item->setEnabled(state->enabled);
            item->setAction([pane, outlet, i] { (void)pane->userSelect(outlet, static_cast<int>(i)); });
            row->addSubview(std::move(item));
        }
        if (!state->text.empty()) {
            // An index the list lacks: its number, nothing selected.
            auto number = std::make_unique<Label>(outlet + "#value", Rect(kControlX + kControlWidth + 4, 0, 60, kControlHeight));
            number->setStringValue(state->text);
            row->addSubview(std::move(number));
        }
        break;
    }
    case ControlKind::Table:
        break;
    }
}

}
