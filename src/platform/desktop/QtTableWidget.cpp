#include "platform/desktop/QtTableWidget.h"

#include "platform/desktop/QtViewWidgets.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>

#include <optional>

namespace lorvane {

namespace {

std::optional<TableKey> tableKeyOf(int key)
{
    switch (key) {
    case Qt::Key_Up:
        return TableKey::Up;
    case Qt::Key_Down:
        return TableKey::Down;
    case Qt::Key_PageUp:
        return TableKey::PageUp;
    case Qt::Key_PageDown:
        return TableKey::PageDown;
    case Qt::Key_Home:
        return TableKey::Home;
    case Qt::Key_End:
        return TableKey::End;
    default:
        return std::nullopt;
    }
}

// Hands the wheel over a pop-up cell to the table: scrolling the list never
// changes a choice the pointer passes over.
class WheelToTable final : public QObject {
public:
    WheelToTable(QObject* parent, QWidget& viewport)
        : QObject(parent)
        , viewport_(viewport)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        QCoreApplication::sendEvent(&viewport_, event);
        return true;
    }

private:
    QWidget& viewport_;
};

}

QtTableWidget::QtTableWidget(QWidget* parent, Handlers handlers)
    : QTableWidget(parent)
    , handlers_(std::move(handlers))
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Whole rows: the scroll bar's value is the first row in view.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
        | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // Tab leaves the table for the next control.
    setTabKeyNavigation(false);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(static_cast<int>(TableView::kRowHeight));
    verticalHeader()->setDefaultSectionSize(static_cast<int>(TableView::kRowHeight));
    horizontalHeader()->setFixedHeight(static_cast<int>(TableView::kHeaderHeight));
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);

    connect(this, &QTableWidget::itemSelectionChanged, this, [this] {
        if (showing_ || !handlers_.rowClicked)
            return;
        const QModelIndexList rows = selectionModel()->selectedRows();
        if (rows.size() == 1)
            handlers_.rowClicked(static_cast<size_t>(rows.front().row()));
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!showing_ && handlers_.scrolled && value >= 0)
            handlers_.scrolled(static_cast<size_t>(value));
    });
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!showing_)
            itemEdited(item);
    });
}

void QtTableWidget::keyPressEvent(QKeyEvent* event)
{
    // An open editor keeps its keys; the others that move the selection go
    // to the view, which moves it and keeps it in view.
    if (state() != QAbstractItemView::EditingState) {
        if (std::optional<TableKey> key = tableKeyOf(event->key())) {
            if (handlers_.keyPressed)
                handlers_.keyPressed(*key);
            event->accept();
            return;
        }
    }
    QTableWidget::keyPressEvent(event);
}

void QtTableWidget::itemEdited(QTableWidgetItem* item)
{
    const int row = item->row();
    const int column = item->column();
    if (row < 0 || column < 0 || static_cast<size_t>(column) >= columns_.size() || !handlers_.cellEdited)
        return;
    TableCell cell;
    switch (columns_[static_cast<size_t>(column)].kind) {
    case TableColumnKind::CheckBox:
        cell.text = item->text().toStdString();
        cell.ticked = item->checkState() == Qt::Checked;
        break;
    case TableColumnKind::EditableText:
        cell.text = item->text().toStdString();
        break;
    case TableColumnKind::Text:
    case TableColumnKind::PopUp:
        return;
    }
    handlers_.cellEdited(static_cast<size_t>(row), static_cast<size_t>(column), cell);
}

void QtTableWidget::showColumns(const TableView& view)
{
    if (columns_ == view.columns())
        return;
    columns_ = view.columns();
    setColumnCount(static_cast<int>(columns_.size()));
    QStringList titles;
    for (const TableColumn& column : columns_)
        titles << QtViewWidgets::toQString(column.title);
    setHorizontalHeaderLabels(titles);
    for (size_t i = 0; i < columns_.size(); ++i) {
        const int section = static_cast<int>(i);
        if (columns_[i].width > 0) {
            horizontalHeader()->setSectionResizeMode(section, QHeaderView::Fixed);
            horizontalHeader()->resizeSection(section, static_cast<int>(columns_[i].width));
        } else {
            horizontalHeader()->setSectionResizeMode(section, QHeaderView::Stretch);
        }
    }
}

void QtTableWidget::showCell(size_t row, size_t column, const TableCell& cell)
{
    const int r = static_cast<int>(row);
    const int c = static_cast<int>(column);
    const TableColumn& kind = columns_[column];
    if (kind.kind == TableColumnKind::PopUp) {
        auto* combo = qobject_cast<QComboBox*>(cellWidget(r, c));
        if (!combo) {
            combo = new QComboBox(this);
            // Neither the wheel nor its focus: the wheel scrolls the list,
            // and selects no row on its way.
            combo->setFocusPolicy(Qt::StrongFocus);
            combo->installEventFilter(new WheelToTable(combo, *viewport()));
            connect(combo, &QComboBox::activated, this, [this, row, column](int index) {
                if (!showing_ && handlers_.cellEdited && index >= 0)
                    handlers_.cellEdited(row, column, TableCell { {}, false, index });
            });
            setCellWidget(r, c, combo);
        }
        const QSignalBlocker blocker(combo);
        if (combo->count() != static_cast<int>(kind.items.size())) {
            combo->clear();
            for (const std::string& item : kind.items)
                combo->addItem(QtViewWidgets::toQString(item));
        }
        combo->setCurrentIndex(cell.choice);
        return;
    }
    QTableWidgetItem* shown = item(r, c);
    if (!shown) {
        shown = new QTableWidgetItem;
        setItem(r, c, shown);
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (kind.kind == TableColumnKind::CheckBox)
        flags |= Qt::ItemIsUserCheckable;
    if (kind.kind == TableColumnKind::EditableText)
        flags |= Qt::ItemIsEditable;
    if (shown->flags() != flags)
        shown->setFlags(flags);
    const QString text = QtViewWidgets::toQString(cell.text);
    if (shown->text() != text) {
        shown->setText(text);
        // A text cut at the column's edge shows whole when pointed at.
        shown->setToolTip(text);
    }
    if (kind.kind == TableColumnKind::CheckBox) {
        const Qt::CheckState state = cell.ticked ? Qt::Checked : Qt::Unchecked;
        if (shown->checkState() != state || shown->data(Qt::CheckStateRole).isNull())
            shown->setCheckState(state);
    }
}

void QtTableWidget::showView(const TableView& view)
{
    showing_ = true;
    showColumns(view);
    horizontalHeader()->setVisible(view.isHeaderVisible());
    const std::vector<TableRow>& rows = view.rows();
    if (rowCount() != static_cast<int>(rows.size())) {
        setRowCount(static_cast<int>(rows.size()));
        // The scroll bar's range follows the rows now, not on a later turn:
        // the first row in view is set below.
        updateGeometries();
    }
    for (size_t row = 0; row < rows.size(); ++row) {
        for (size_t column = 0; column < columns_.size() && column < rows[row].size(); ++column)
            showCell(row, column, rows[row][column]);
    }
    setEnabled(view.isEnabled());
    const int selected = view.selectedRow();
    const QModelIndexList shownRows = selectionModel()->selectedRows();
    if (selected < 0) {
        if (!shownRows.isEmpty())
            clearSelection();
    } else if (shownRows.size() != 1 || shownRows.front().row() != selected) {
        const int column = currentColumn() >= 0 ? currentColumn() : 0;
        setCurrentCell(selected, column, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // After the current cell: Qt scrolls to it by itself.
    if (verticalScrollBar()->value() != static_cast<int>(view.firstVisibleRow()))
        verticalScrollBar()->setValue(static_cast<int>(view.firstVisibleRow()));
    showing_ = false;
}

}
