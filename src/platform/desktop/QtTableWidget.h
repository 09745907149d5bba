#pragma once

// Internal to platform/desktop: the widget that shows a TableView. This
// header includes Qt.

#include "platform/ui/TableView.h"

#include <QTableWidget>

#include <cstddef>
#include <functional>
#include <vector>

namespace lorvane {

// A TableView as Qt's table: a header when the view has one, rows of the
// view's row height, one selected row at a time, the scroll bar (scrolling
// by whole rows, so that its value is the first row in view) and the
// wheel, cells with check boxes, editable text and pop-up choices.
//
// The view decides; the widget shows what it decided (showView) and hands
// what the user does to the handlers: a click on a row, a scroll, a key that
// moves the selection (the view moves it, so that the desktop and the
// headless machine move it alike), an edited cell. Nothing is handed on
// while the widget shows the view.
//
// Threads: main thread only.
class QtTableWidget final : public QTableWidget {
public:
    struct Handlers {
        std::function<void(size_t row)> rowClicked;
        std::function<void(size_t first)> scrolled;
        std::function<void(TableKey key)> keyPressed;
        std::function<void(size_t row, size_t column, const TableCell& cell)> cellEdited;
    };

    QtTableWidget(QWidget* parent, Handlers handlers);

    // Shows the view's columns, rows, selection and first row in view.
    void showView(const TableView& view);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showColumns(const TableView& view);
    void showCell(size_t row, size_t column, const TableCell& cell);
    void itemEdited(QTableWidgetItem* item);

    Handlers handlers_;
    std::vector<TableColumn> columns_;
    bool showing_ = false;
};

}
