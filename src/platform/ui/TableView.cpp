#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lorvane {

TableView::TableView(std::string identifier, Rect frame)
    : View(std::move(identifier), frame)
{
}

void TableView::setRows(std::vector<TableRow> rows)
{
    rows_ = std::move(rows);
    if (selectedRow_ >= static_cast<int>(rows_.size()))
        selectedRow_ = -1;
    firstVisibleRow_ = std::min(firstVisibleRow_, lastFirstRow());
    changed();
}

void TableView::selectRow(int row)
{
    selectedRow_ = row >= 0 && static_cast<size_t>(row) < rows_.size() ? row : -1;
    if (selectedRow_ >= 0)
        scrollRowToVisible(static_cast<size_t>(selectedRow_));
    changed();
}

size_t TableView::visibleRowCount() const
{
    const double height = frame().size.height - 2 * kBorder - (headerVisible_ ? kHeaderHeight : 0);
    return std::max<size_t>(1, static_cast<size_t>(std::floor(std::max(0.0, height) / kRowHeight)));
}

bool TableView::isRowVisible(size_t row) const
{
    return row < rows_.size() && row >= firstVisibleRow_ && row < firstVisibleRow_ + visibleRowCount();
}

size_t TableView::lastFirstRow() const
{
    const size_t visible = visibleRowCount();
    return rows_.size() > visible ? rows_.size() - visible : 0;
}

void TableView::scrollRowToVisible(size_t row)
{
    if (row >= rows_.size() || isRowVisible(row))
        return;
    scrollToRow(row < firstVisibleRow_ ? row : row + 1 - visibleRowCount());
}

void TableView::scrollToRow(size_t first)
{
    update(firstVisibleRow_, std::min(first, lastFirstRow()));
}

bool TableView::userSelectRow(size_t row)
{
    if (!enabled_ || row >= rows_.size())
        return false;
    const bool changedSelection = selectedRow_ != static_cast<int>(row);
    selectRow(static_cast<int>(row));
    // A copy: the action may destroy the table.
    if (changedSelection) {
        if (std::function<void()> action = selectionAction_)
            action();
    }
    return true;
}

void TableView::userScrolled(size_t first)
{
    if (first != firstVisibleRow_)
        scrollToRow(first);
}

bool TableView::userPressKey(TableKey key)
{
    if (!enabled_ || rows_.empty())
        return false;
    const size_t last = rows_.size() - 1;
    const size_t page = std::max<size_t>(1, visibleRowCount() - 1);
    if (selectedRow_ < 0) {
        const bool first = key == TableKey::Down || key == TableKey::PageDown || key == TableKey::Home;
        return userSelectRow(first ? 0 : last);
    }
    const size_t current = static_cast<size_t>(selectedRow_);
    size_t next = current;
    switch (key) {
    case TableKey::Up:
        next = current > 0 ? current - 1 : 0;
        break;
    case TableKey::Down:
        next = std::min(current + 1, last);
        break;
    case TableKey::PageUp:
        next = current > page ? current - page : 0;
        break;
    case TableKey::PageDown:
        next = std::min(current + page, last);
        break;
    case TableKey::Home:
        next = 0;
        break;
    case TableKey::End:
        next = last;
        break;
    }
    // At an end the selection stays, and comes into view.
    if (next == current) {
        scrollRowToVisible(current);
        return true;
    }
    return userSelectRow(next);
}

bool TableView::userEditCell(size_t row, size_t column, TableCell cell)
{
    if (!enabled_ || row >= rows_.size() || column >= columns_.size() || column >= rows_[row].size())
        return false;
    const TableColumn& kind = columns_[column];
    switch (kind.kind) {
    case TableColumnKind::Text:
        return false;
    case TableColumnKind::CheckBox:
        cell.text = rows_[row][column].text;
        cell.choice = -1;
        break;
    case TableColumnKind::EditableText:
        cell.ticked = false;
        cell.choice = -1;
        break;
    case TableColumnKind::PopUp:
        if (cell.choice < 0 || static_cast<size_t>(cell.choice) >= kind.items.size())
            return false;
        cell.text.clear();
        cell.ticked = false;
        break;
    }
    rows_[row][column] = std::move(cell);
    changed();
    if (CellAction action = cellAction_)
        action(row, column);
    return true;
}

}
