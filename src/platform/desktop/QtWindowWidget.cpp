#include "platform/desktop/QtWindowWidget.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QUrl>

namespace lorvane {

void WindowWidget::dragEnterEvent(QDragEnterEvent* event) { offerCopy(*event); }

void WindowWidget::dragMoveEvent(QDragMoveEvent* event) { offerCopy(*event); }

void WindowWidget::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Only files: a drop of anything else is refused whole.
        if (!url.isLocalFile()) {
            event->ignore();
            return;
        }
        paths.push_back(url.toLocalFile().toStdString());
    }
    if (!paths.empty() && filesDropped && filesDropped(paths)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void WindowWidget::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (closeRequested)
        closeRequested();
}

void WindowWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && minimized)
        minimized();
}

void WindowWidget::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (geometryChanged)
        geometryChanged();
}

void WindowWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (geometryChanged)
        geometryChanged();
}

void WindowWidget::keyPressEvent(QKeyEvent* event)
{
    bool escape = event->key() == Qt::Key_Escape;
    if ((escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && keyEquivalent) {
        keyEquivalent(escape);
        return;
    }
    QWidget::keyPressEvent(event);
}

void WindowWidget::offerCopy(QDragMoveEvent& event)
{
    if (!event.mimeData()->hasUrls()) {
        event.ignore();
        return;
    }
    event.setDropAction(Qt::CopyAction);
    event.accept();
}

void WindowWidget::makeNativeWindowAnew()
{
    hide();
    destroy(/*destroyWindow=*/true, /*destroySubWindows=*/true);
    create();
}

}
