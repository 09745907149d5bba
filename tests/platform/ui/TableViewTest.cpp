// The table model every list of the program is shown through: the rows in
// view follow the selection, the wheel and the keys; edits reach the owner.

#include "platform/ui/TableView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lorvane {
namespace {

std::vector<TableRow> numbered(size_t count)
{
    std::vector<TableRow> rows;
    for (size_t i = 0; i < count; ++i)
        rows.push_back({ TableCell { "row " + std::to_string(i) } });
    return rows;
}

// A table with a header showing `visible` whole rows.
std::unique_ptr<TableView> tableShowing(size_t visible, size_t rows)
{
    const double height = 2 * TableView::kBorder + TableView::kHeaderHeight + TableView::kRowHeight * static_cast<double>(visible) + 5;
    auto table = std::make_unique<TableView>("table", Rect(0, 0, 300, height));
    table->setColumns({ { "name", "Name" } });
    table->setRows(numbered(rows));
    return table;
}

TEST(TableViewTest, ItsHeightSaysHowManyRowsAreInView)
{
    auto table = tableShowing(7, 92);
    EXPECT_EQ(table->visibleRowCount(), 7u);
    EXPECT_TRUE(table->isRowVisible(0));
    EXPECT_TRUE(table->isRowVisible(6));
    EXPECT_FALSE(table->isRowVisible(7));
    table->setHeaderVisible(false);
    EXPECT_EQ(table->visibleRowCount(), 8u);
    table->setFrame(Rect(0, 0, 300, 3));
    EXPECT_EQ(table->visibleRowCount(), 1u) << "at least one";
}

TEST(TableViewTest, TheKeysMoveTheSelectionAndKeepItInView)
{
    struct Case {
        const char* name;
        std::vector<TableKey> keys;
        int selected;
        size_t first;
    } const kCases[] = {
        { "down from nothing selects the first row", { TableKey::Down }, 0, 0 },
        { "up from nothing selects the last row", { TableKey::Up }, 91, 85 },
        { "end", { TableKey::Down, TableKey::End }, 91, 85 },
        { "down past the rows in view", std::vector<TableKey>(9, TableKey::Down), 8, 2 },
        { "page down moves by the rows in view less one", { TableKey::Home, TableKey::PageDown }, 6, 0 },
        { "two pages", { TableKey::Home, TableKey::PageDown, TableKey::PageDown }, 12, 6 },
        { "home after end", { TableKey::End, TableKey::Home }, 0, 0 },
        { "up at the top stays", { TableKey::Home, TableKey::Up }, 0, 0 },
        { "page up from the end", { TableKey::End, TableKey::PageUp }, 85, 85 },
        { "down at the bottom stays", { TableKey::End, TableKey::Down }, 91, 85 },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto table = tableShowing(7, 92);
        int told = 0;
        table->setSelectionAction([&] { ++told; });
        for (TableKey key : c.keys)
            EXPECT_TRUE(table->userPressKey(key));
        EXPECT_EQ(table->selectedRow(), c.selected);
        EXPECT_EQ(table->firstVisibleRow(), c.first);
        EXPECT_TRUE(table->isRowVisible(static_cast<size_t>(c.selected)));
        EXPECT_GE(told, 1);
    }
}

TEST(TableViewTest, TheWheelScrollsWithinTheRowsAndTheSelectionStays)
{
    auto table = tableShowing(7, 15);
    ASSERT_TRUE(table->userSelectRow(2));
    table->userScrolled(5);
    EXPECT_EQ(table->firstVisibleRow(), 5u);
    EXPECT_EQ(table->selectedRow(), 2);
    EXPECT_FALSE(table->isRowVisible(2));
    table->userScrolled(100);
    EXPECT_EQ(table->firstVisibleRow(), 8u) << "the last row at the bottom";
    EXPECT_TRUE(table->isRowVisible(14));
    // A key brings the selection back into view.
    EXPECT_TRUE(table->userPressKey(TableKey::Down));
    EXPECT_EQ(table->selectedRow(), 3);
    EXPECT_EQ(table->firstVisibleRow(), 3u);
}

TEST(TableViewTest, TheProgramsSelectionComesIntoViewAndNewRowsKeepWhatTheyCan)
{
    auto table = tableShowing(7, 92);
    int told = 0;
    table->setSelectionAction([&] { ++told; });
    table->selectRow(91);
    EXPECT_EQ(table->firstVisibleRow(), 85u);
    EXPECT_EQ(told, 0) << "the program's own selection runs no action";
    table->setRows(numbered(93));
    EXPECT_EQ(table->selectedRow(), 91);
    EXPECT_EQ(table->firstVisibleRow(), 85u);
    table->setRows(numbered(10));
    EXPECT_EQ(table->selectedRow(), -1);
    EXPECT_EQ(table->firstVisibleRow(), 3u);
    table->setRows({});
    EXPECT_EQ(table->firstVisibleRow(), 0u);
    EXPECT_FALSE(table->userPressKey(TableKey::Down));
    table->selectRow(5);
    EXPECT_EQ(table->selectedRow(), -1);
}

TEST(TableViewTest, ADisabledTableTakesNothing)
{
    auto table = tableShowing(7, 20);
    table->setEnabled(false);
    EXPECT_FALSE(table->userSelectRow(1));
    EXPECT_FALSE(table->userPressKey(TableKey::End));
    EXPECT_EQ(table->selectedRow(), -1);
    EXPECT_FALSE(table->userSelectRow(25));
}

TEST(TableViewTest, EditedCellsReachTheOwnerOnlyInEditableColumns)
{
    TableView table("rules", Rect(0, 0, 500, 200));
    table.setColumns({ { "active", "Active", TableColumnKind::CheckBox, 50 },
        { "expression", "Expression", TableColumnKind::EditableText },
        { "action", "Action", TableColumnKind::PopUp, 80, { "block", "allow" } }, { "note", "Note" } });
    table.setRows({ { TableCell { "", true }, TableCell { "exam.example" }, TableCell { "", false, 1 }, TableCell { "n" } } });
    std::vector<std::pair<size_t, size_t>> edits;
    table.setCellAction([&](size_t row, size_t column) { edits.emplace_back(row, column); });
    EXPECT_TRUE(table.userEditCell(0, 0, TableCell { "ignored", false }));
    EXPECT_TRUE(table.userEditCell(0, 1, TableCell { "quiz.example/*" }));
    EXPECT_TRUE(table.userEditCell(0, 2, TableCell { "", false, 0 }));
    EXPECT_FALSE(table.userEditCell(0, 2, TableCell { "", false, 2 })) << "no such choice";
    EXPECT_FALSE(table.userEditCell(0, 3, TableCell { "x" })) << "text to read only";
    EXPECT_FALSE(table.userEditCell(1, 1, TableCell { "x" })) << "no such row";
    EXPECT_EQ(table.rows()[0], (TableRow { TableCell { "", false }, TableCell { "quiz.example/*" },
                                   TableCell { "", false, 0 }, TableCell { "n" } }));
    EXPECT_EQ(edits, (std::vector<std::pair<size_t, size_t>> { { 0, 0 }, { 0, 1 }, { 0, 2 } }));
}

}
}
