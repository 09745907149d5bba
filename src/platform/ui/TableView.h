#pragma once

#include "platform/ui/View.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lorvane {

// What the cells of a column are: text to read, a check box (with an
// optional title), text the user edits, or a choice among the column's
// items.
enum class TableColumnKind { Text, CheckBox, EditableText, PopUp };

struct TableColumn {
    TableColumn(std::string identifier, std::string title, TableColumnKind kind = TableColumnKind::Text,
        double width = 0, std::vector<std::string> items = {})
        : identifier(std::move(identifier))
        , title(std::move(title))
        , kind(kind)
        , width(width)
        , items(std::move(items))
    {
    }

    std::string identifier;
    std::string title;
    TableColumnKind kind = TableColumnKind::Text;
    // The column's width; 0: the columns without a width share what the
    // others leave.
    double width = 0;
    // A PopUp column's choices.
    std::vector<std::string> items;

    bool operator==(const TableColumn&) const = default;
};

// One cell: its text (Text, EditableText; a CheckBox's title), whether it
// is ticked (CheckBox), its choice (PopUp: an index of the column's items,
// -1 none).
struct TableCell {
    TableCell() = default;
    explicit TableCell(std::string text, bool ticked = false, int choice = -1)
        : text(std::move(text))
        , ticked(ticked)
        , choice(choice)
    {
    }

    std::string text;
    bool ticked = false;
    int choice = -1;

    bool operator==(const TableCell&) const = default;
};
using TableRow = std::vector<TableCell>;

// The keys a table that has the keyboard acts on: the selection moves by a
// row, by a page (the rows in view less one) or to the first or last row.
enum class TableKey { Up, Down, PageUp, PageDown, Home, End };

// A list or table: columns (with a header, or without one for a plain
// list), rows of cells, at most one selected row, and the rows in view.
// It shows as many whole rows as its height takes (kRowHeight each, below
// the header and within a border of kBorder); the others are reached by
// scrolling: the wheel and the scroll bar (userScrolled), and the keys
// (userPressKey), which move the selection and keep it in view, as does
// every selection the program makes (selectRow).
//
// The model is the widget: a desktop shows it in its toolkit's table and
// hands the user's clicks, scrolling, keys and edits to the functions named
// user..., which the headless operator calls too, so that both behave
// alike.
//
// Threads: main thread only. The actions may change or destroy the table.
class TableView : public View {
public:
    static constexpr double kRowHeight = 22;
    static constexpr double kHeaderHeight = 24;
    static constexpr double kBorder = 2;

    TableView(std::string identifier, Rect frame);

    const std::vector<TableColumn>& columns() const { return columns_; }
    void setColumns(std::vector<TableColumn> columns) { update(columns_, std::move(columns)); }
    bool isHeaderVisible() const { return headerVisible_; }
    void setHeaderVisible(bool visible) { update(headerVisible_, visible); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { update(enabled_, enabled); }

    const std::vector<TableRow>& rows() const { return rows_; }
    size_t numberOfRows() const { return rows_.size(); }
    // The selection stays on its row while that exists; the rows in view
    // stay, as far as the new rows reach.
    void setRows(std::vector<TableRow> rows);

    // -1: none.
    int selectedRow() const { return selectedRow_; }
    // Selects the row (-1 or a row past the end: none) and scrolls it into
    // view; runs no action.
    void selectRow(int row);

    // The first row in view and how many whole rows the table's height
    // shows (at least one).
    size_t firstVisibleRow() const { return firstVisibleRow_; }
    size_t visibleRowCount() const;
    bool isRowVisible(size_t row) const;
    // Scrolls as little as shows the row whole.
    void scrollRowToVisible(size_t row);
    // Makes `first` the first row in view, as far as the rows reach.
    void scrollToRow(size_t first);

    void setSelectionAction(std::function<void()> action) { selectionAction_ = std::move(action); }
    using CellAction = std::function<void(size_t row, size_t column)>;
    void setCellAction(CellAction action) { cellAction_ = std::move(action); }

    // What the user does. Each answers false, changing nothing, when the
    // table is disabled or the row, column or value does not exist.
    // A click on a row: selects it and keeps it in view; the selection
    // action runs when the selection changed.
    bool userSelectRow(size_t row);
    // The wheel or the scroll bar made `first` the first row in view.
    void userScrolled(size_t first);
    // A key pressed while the table has the keyboard; without a selection,
    // Down, PageDown and Home select the first row, Up, PageUp and End the
    // last.
    bool userPressKey(TableKey key);
    // A cell of an editable column edited (text typed, a box ticked or not,
    // a choice made): stored, then the cell action runs.
    bool userEditCell(size_t row, size_t column, TableCell cell);

private:
    // The first row in view may be at most this.
    size_t lastFirstRow() const;

    std::vector<TableColumn> columns_;
    bool headerVisible_ = true;
    bool enabled_ = true;
    std::vector<TableRow> rows_;
    int selectedRow_ = -1;
    size_t firstVisibleRow_ = 0;
    std::function<void()> selectionAction_;
    CellAction cellAction_;
};

}
