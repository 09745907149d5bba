#pragma once

// Internal to platform/desktop: the top-level widget of one of the program's
// windows (QtWindowSystem). This header includes Qt.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QDragMoveEvent;

namespace lorvane {

// The top-level widget of a Window: the window manager's close button does
// not close it but asks the Window (the program decides: its close button
// handler, else its close handler), moves and resizes from outside are told,
// Return and Escape press the window's default and cancel buttons, and files
// dropped on it go to the Window's drop handler (offered as a copy, as any
// drag of files onto a window that takes drops).
//
// Threads: main thread only; the functions are called from Qt's event handling.
class WindowWidget final : public QWidget {
public:
    std::function<void(bool escape)> keyEquivalent;
    std::function<void()> closeRequested;
    std::function<void()> geometryChanged;
    // The window manager minimised the window.
    std::function<void()> minimized;
    std::function<bool(const std::vector<std::string>& paths)> filesDropped;

    // Gives the widget a new native window, hidden, in place of one another
    // client destroyed (the requests for the old one fail harmlessly).
    void makeNativeWindowAnew();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static void offerCopy(QDragMoveEvent& event);
};

}
