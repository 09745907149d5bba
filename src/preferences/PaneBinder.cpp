#include "preferences/PaneBinder.h"

#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/Label.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/WindowSystem.h"
#include "preferences/PreferencesViewController.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace lorvane {

namespace {

// The pane's margin left and right, the room between a title and its
// control and between the items of a row.
constexpr double kMargin = 20;
constexpr double kTitleGap = 8;
constexpr double kItemGap = 4;
constexpr double kControlHeight = 24;
// The narrowest a control gets beside the widest title.
constexpr double kMinimumControlWidth = 240;
// A combo box's text field at the least; its items follow as buttons.
constexpr double kComboFieldWidth = 80;
// The label with the number of an index a pop-up's list lacks.
constexpr double kNumberWidth = 60;

std::string itemIdentifier(const std::string& outlet, size_t index) { return outlet + "/" + std::to_string(index); }

bool itemEnabled(const ControlState& state, size_t index)
{
    return state.enabled && (index >= state.itemEnabled.size() || state.itemEnabled[index]);
}

}

PaneBinder::PaneBinder(PreferencesViewController& pane, View& container, const WindowSystem& windowSystem)
    : pane_(pane)
    , container_(container)
    , windowSystem_(windowSystem)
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

std::string PaneBinder::titleOf(const ControlState& state)
{
    return state.title + ":";
}

double PaneBinder::widthOf(const View& view, const WindowSystem& windowSystem)
{
    return std::ceil(windowSystem.fittingSize(view).width);
}

double PaneBinder::controlX(const PreferencesViewController& pane, const WindowSystem& windowSystem)
{
    // The titles' column is as wide as the widest title, so that none is cut.
    double widest = 0;
    for (const std::string& outlet : pane.controlOrder()) {
        const ControlState& state = *pane.control(outlet);
        if (state.kind == ControlKind::Button || state.kind == ControlKind::CheckBox || state.title.empty())
            continue;
        Label probe;
        probe.setStringValue(titleOf(state));
        widest = std::max(widest, widthOf(probe, windowSystem));
    }
    const double paneRight = PreferencesViewController::kPaneWidth - kMargin;
    return kMargin + std::min(widest, paneRight - kMargin - kTitleGap - kMinimumControlWidth) + kTitleGap;
}

double PaneBinder::columnWidth(const PreferencesViewController& pane, const WindowSystem& windowSystem)
{
    double widestText = 0;
    for (const std::string& outlet : pane.controlOrder()) {
        for (const std::string& text : pane.control(outlet)->wholeTexts) {
            Label probe;
            probe.setStringValue(text);
            widestText = std::max(widestText, widthOf(probe, windowSystem));
        }
    }
    if (widestText == 0)
        return PreferencesViewController::kPaneWidth;
    return std::max(PreferencesViewController::kPaneWidth, controlX(pane, windowSystem) + widestText + kMargin);
}

void PaneBinder::build()
{
    columnWidth_ = columnWidth(pane_, windowSystem_);
    const double paneRight = columnWidth_ - kMargin;
    controlX_ = controlX(pane_, windowSystem_);
    controlWidth_ = paneRight - controlX_;

    PreferencesViewController* pane = &pane_;
    for (const std::string& outlet : pane_.controlOrder()) {
        const ControlState& state = *pane_.control(outlet);
        const double rowHeight = PreferencesViewController::heightOf(state) - 6;
        auto row = std::make_unique<View>(outlet + "#row", Rect(0, 0, columnWidth_, rowHeight));
        const double top = rowHeight - kControlHeight;
        const Rect controlFrame(controlX_, top, controlWidth_, kControlHeight);
        const bool titled = state.kind != ControlKind::Button && state.kind != ControlKind::CheckBox;
        if (titled && !state.title.empty()) {
            auto title = std::make_unique<Label>(outlet + "#title", Rect(kMargin, top, controlX_ - kTitleGap - kMargin, kControlHeight));
            title->setStringValue(titleOf(state));
            row->addSubview(std::move(title));
        }
        switch (state.kind) {
        case ControlKind::Label:
            // A label of several lines fills its row; its text wraps.
            row->addSubview(std::make_unique<Label>(outlet,
                state.lines > 1 ? Rect(controlX_, 0, controlWidth_, rowHeight) : controlFrame));
            break;
        case ControlKind::TextField:
        case ControlKind::SecureTextField:
        case ControlKind::ComboBox: {
            auto field = std::make_unique<TextField>(outlet, controlFrame,
                state.kind == ControlKind::SecureTextField ? TextField::Kind::Secure : TextField::Kind::Plain);
            TextField* raw = field.get();
            // The pane takes the text when the edit ends (Return, the focus
            // leaving the field, or the window ending every edit).
            field->setEditingEndedAction(
                [pane, outlet, raw] { (void)pane->userSetText(outlet, raw->stringValue().view()); });
            row->addSubview(std::move(field));
            break;
        }
        case ControlKind::CheckBox: {
            auto box = std::make_unique<CheckBox>(outlet, Rect(kMargin, top, paneRight - kMargin, kControlHeight), state.title);
            CheckBox* raw = box.get();
            box->setAction([pane, outlet, raw] { (void)pane->userSetState(outlet, raw->isTicked()); });
            row->addSubview(std::move(box));
            break;
        }
        case ControlKind::Button: {
            auto button = std::make_unique<Button>(outlet, controlFrame, state.title);
            button->setFrame(Rect(controlX_, top, std::clamp(widthOf(*button), controlWidth_ / 2, controlWidth_), kControlHeight));
            button->setAction([pane, outlet] { (void)pane->userClick(outlet); });
            row->addSubview(std::move(button));
            break;
        }
        case ControlKind::PopUpButton: {
            auto popUp = std::make_unique<PopUpButton>(outlet, controlFrame);
            popUp->setAction([this, outlet, raw = popUp.get()] {
                // A refused choice runs nothing: the pop-up shows the pane's selection again.
                if (!pane_.userSelect(outlet, raw->selectedIndex()))
                    show(outlet);
            });
            row->addSubview(std::move(popUp));
            break;
        }
        case ControlKind::RadioGroup:
            // The items are made in show(), as the list may change.
            break;
        case ControlKind::Table: {
            // Beside its title, as tall as its row; a pane's own view of the
            // table fills it with its columns and rows.
            auto table = std::make_unique<TableView>(outlet, Rect(controlX_, 0, controlWidth_, rowHeight));
            table->setSelectionAction([this, outlet, raw = table.get()] {
                // A refused choice shows the pane's selection again.
                if (raw->selectedRow() < 0 || !pane_.userSelect(outlet, raw->selectedRow()))
                    show(outlet);
            });
            row->addSubview(std::move(table));
            break;
        }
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
        const double x = columnWidth_ * static_cast<double>(placement->second.column);
        const double y = height - 10 - placement->second.top - PreferencesViewController::heightOf(*pane_.control(outlet));
        if (frame.origin.x != x || frame.origin.y != y)
            row->setFrame(Rect(x, y, frame.size.width, frame.size.height));
    }
}

void PaneBinder::showNumber(View& row, const ControlState& state, const std::string& outlet, double x, double top)
{
    const std::string identifier = outlet + "#value";
    auto* number = row.find<Label>(identifier);
    if (state.text.empty()) {
        if (number)
            (void)number->removeFromSuperview();
        return;
    }
    if (!number)
        number = &row.addSubview(std::make_unique<Label>(identifier));
    number->setFrame(Rect(x, top, kNumberWidth, kControlHeight));
    if (number->stringValue() != state.text)
        number->setStringValue(state.text);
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
            if (label->isSelectable() != (state->selectable && state->enabled))
                label->setSelectable(state->selectable && state->enabled);
        }
        break;
    case ControlKind::TextField:
    case ControlKind::SecureTextField:
    case ControlKind::ComboBox:
        if (auto* field = row->find<TextField>(outlet)) {
            const std::string_view wanted
                = state->kind == ControlKind::SecureTextField ? state->secureText.view() : std::string_view(state->text);
            // A field the user is typing in keeps the typing while the pane's
            // text stays what the field showed before (other changes of the
            // control, e.g. its enabled state, are no reason to drop it); a
            // new text from the pane replaces it.
            SecureString& shown = shownTexts_[outlet];
            const bool keepTyping = field->isBeingEdited() && shown.view() == wanted;
            if (!keepTyping && field->stringValue().view() != wanted)
                field->setStringValue(wanted);
            shown = SecureString(wanted);
            if (field->isEditable() != state->enabled)
                field->setEditable(state->enabled);
        }
        if (state->kind == ControlKind::ComboBox) {
            while (!row->subviews().empty() && row->subviews().back()->identifier() != outlet)
                (void)row->subviews().back()->removeFromSuperview();
            // The items at the right end, each as wide as its title; the
            // field takes the rest.
            std::vector<std::unique_ptr<Button>> items;
            double itemsWidth = 0;
            for (size_t i = 0; i < state->items.size(); ++i) {
                auto item = std::make_unique<Button>(itemIdentifier(outlet, i), Rect(), state->items[i]);
                itemsWidth += widthOf(*item) + kItemGap;
                items.push_back(std::move(item));
            }
            const double fieldWidth = std::max(kComboFieldWidth, controlWidth_ - itemsWidth);
            if (auto* field = row->find<TextField>(outlet))
                field->setFrame(Rect(controlX_, top, fieldWidth, kControlHeight));
            double x = controlX_ + fieldWidth + kItemGap;
            for (size_t i = 0; i < items.size(); ++i) {
                const double width = widthOf(*items[i]);
                items[i]->setFrame(Rect(x, top, width, kControlHeight));
                items[i]->setEnabled(state->enabled);
                items[i]->setAction([pane, outlet, text = state->items[i]] { (void)pane->userSetText(outlet, text); });
                row->addSubview(std::move(items[i]));
                x += width + kItemGap;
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
    case ControlKind::PopUpButton: {
        auto* popUp = row->find<PopUpButton>(outlet);
        if (!popUp)
            break;
        if (popUp->items() != state->items)
            popUp->setItems(state->items);
        if (popUp->itemsEnabled() != state->itemEnabled)
            popUp->setItemsEnabled(state->itemEnabled);
        if (popUp->selectedIndex() != state->selectedIndex)
            popUp->selectItem(state->selectedIndex);
        if (popUp->isEnabled() != state->enabled)
            popUp->setEnabled(state->enabled);
        // An index the list lacks: its number beside the pop-up, nothing selected.
        const double room = controlWidth_ - (state->text.empty() ? 0 : kNumberWidth + kItemGap);
        const Rect frame(controlX_, top, std::clamp(widthOf(*popUp), std::min(room, controlWidth_ / 2), room), kControlHeight);
        if (popUp->frame() != frame)
            popUp->setFrame(frame);
        showNumber(*row, *state, outlet, frame.maxX() + kItemGap, top);
        break;
    }
    case ControlKind::RadioGroup: {
        // Rebuilt whole: the items are few. Each is as wide as its title,
        // and the room left is shared among them; items too wide for the
        // row together are offered by a pop-up instead.
        while (!row->subviews().empty() && row->subviews().back()->identifier() != outlet + "#title")
            (void)row->subviews().back()->removeFromSuperview();
        const double room = controlWidth_ - (state->text.empty() ? 0 : kNumberWidth + kItemGap);
        std::vector<std::unique_ptr<Button>> items;
        double itemsWidth = 0;
        for (size_t i = 0; i < state->items.size(); ++i) {
            auto item = std::make_unique<Button>(itemIdentifier(outlet, i), Rect(), state->items[i]);
            itemsWidth += widthOf(*item);
            items.push_back(std::move(item));
        }
        if (itemsWidth > room) {
            auto popUp = std::make_unique<PopUpButton>(outlet, Rect(controlX_, top, room, kControlHeight));
            popUp->setItems(state->items);
            popUp->setItemsEnabled(state->itemEnabled);
            popUp->selectItem(state->selectedIndex);
            popUp->setEnabled(state->enabled);
            popUp->setFrame(Rect(controlX_, top, std::clamp(widthOf(*popUp), std::min(room, controlWidth_ / 2), room), kControlHeight));
            popUp->setAction([this, outlet, raw = popUp.get()] {
                if (!pane_.userSelect(outlet, raw->selectedIndex()))
                    show(outlet);
            });
            const double x = popUp->frame().maxX() + kItemGap;
            row->addSubview(std::move(popUp));
            showNumber(*row, *state, outlet, x, top);
            break;
        }
        const double share = items.empty() ? 0 : (room - itemsWidth) / static_cast<double>(items.size());
        double x = controlX_;
        for (size_t i = 0; i < items.size(); ++i) {
            const double width = widthOf(*items[i]) + share;
            items[i]->setFrame(Rect(x, top, width, kControlHeight));
            items[i]->setHighlighted(static_cast<int>(i) == state->selectedIndex);
            items[i]->setEnabled(itemEnabled(*state, i));
            items[i]->setAction([pane, outlet, i] { (void)pane->userSelect(outlet, static_cast<int>(i)); });
            row->addSubview(std::move(items[i]));
            x += width;
        }
        showNumber(*row, *state, outlet, x + kItemGap, top);
        break;
    }
    case ControlKind::Table: {
        // The items as rows (a table the pane shows itself is left to it);
        // the table scrolls, and a new selection comes into view.
        auto* table = row->find<TableView>(outlet);
        if (!table || (customView_ && customView_->showsTable(outlet)))
            break;
        std::vector<TableColumn> columns;
        for (size_t i = 0; i < state->columns.size(); ++i) {
            columns.push_back({ state->columns[i], state->columns[i], TableColumnKind::Text,
                i < state->columnWidths.size() ? state->columnWidths[i] : 0 });
        }
        if (columns.empty())
            columns.push_back({ outlet, {} });
        std::vector<TableRow> rows;
        rows.reserve(state->items.size());
        for (size_t i = 0; i < state->items.size(); ++i) {
            TableRow cells { TableCell { state->items[i] } };
            if (i < state->cells.size()) {
                for (const std::string& text : state->cells[i])
                    cells.push_back(TableCell { text });
            }
            cells.resize(columns.size());
            rows.push_back(std::move(cells));
        }
        if (table->columns() != columns) {
            table->setColumns(std::move(columns));
            table->setHeaderVisible(!state->columns.empty());
        }
        if (table->rows() != rows)
            table->setRows(std::move(rows));
        if (table->selectedRow() != state->selectedIndex)
            table->selectRow(state->selectedIndex);
        if (table->isEnabled() != state->enabled)
            table->setEnabled(state->enabled);
        break;
    }
    }
}

}
