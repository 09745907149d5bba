// Another program of the session for the workspace tests: one top-level Qt
// window titled by its first argument, ending when the window is closed.

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QLabel window(argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("Window client"));
    window.setWindowTitle(window.text());
    window.resize(320, 120);
    window.show();
    return application.exec();
}
