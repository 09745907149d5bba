#include "platform/desktop/QtFileDialogs.h"

#include "platform/runtime/Runtime.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace lorvane {

namespace {

QString nameFilter(const std::vector<std::string>& types)
{
    if (types.empty())
        return QString();
    QStringList patterns;
    for (const std::string& type : types)
        patterns << QStringLiteral("*.") + QString::fromStdString(type);
    return QStringLiteral("Settings files (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
}

std::optional<std::string> run(Runtime& runtime, QFileDialog& dialog)
{
    dialog.setObjectName(QStringLiteral("LorvaneFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setModal(true);
    bool done = false;
    int result = QDialog::Rejected;
    QObject::connect(&dialog, &QDialog::finished, [&done, &result](int code) {
        done = true;
        result = code;
    });
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    runtime.enterModalMode();
    (void)runtime.runMainLoopUntil([&done] { return done; }, kForever);
    runtime.exitModalMode();
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

}

QtFileDialogs::QtFileDialogs(Runtime& runtime)
    : runtime_(runtime)
{
}

std::optional<std::string> QtFileDialogs::runOpenPanel(const OpenPanelRequest& request)
{
    QFileDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(nameFilter(request.allowedFileTypes));
    return run(runtime_, dialog);
}

std::optional<std::string> QtFileDialogs::runSavePanel(const SavePanelRequest& request)
{
    QFileDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Save"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(nameFilter(request.allowedFileTypes));
    if (!request.allowedFileTypes.empty())
        dialog.setDefaultSuffix(QString::fromStdString(request.allowedFileTypes.front()));
    // A folder that does not exist (no Documents folder yet) shows the home folder.
    const QString folder = QString::fromStdString(request.folder.value_or(documentsFolder()));
    dialog.setDirectory(QDir(folder).exists() ? folder : QDir::homePath());
    dialog.selectFile(QString::fromStdString(request.nameFieldValue));
    return run(runtime_, dialog);
}

}
