#include "platform/desktop/QtFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>
#include <QWindow>

namespace lorvane {

namespace {

QString toQString(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

class FileDialogWidget final : public QFileDialog {
public:
    FileDialogWidget(FileDialog dialog, std::function<void(FileDialogSelection)> done)
        : dialog_(std::move(dialog))
        , done_(std::move(done))
    {
        connect(this, &QDialog::finished, this, [this](int result) {
            FileDialogSelection answer;
            if (result == QDialog::Accepted)
                answer = chosen();
            if (done_) {
                std::function<void(FileDialogSelection)> done = std::move(done_);
                done_ = nullptr;
                done(std::move(answer));
            }
            deleteLater();
        });
    }

protected:
    void accept() override
    {
        const FileDialogSelection files = chosen();
        if (files.empty())
            return;
        // A name typed into an Open dialog can name any file: only allowed ones are taken.
        for (const std::string& path : files) {
            if (!dialog_.allows(path))
                return;
        }
        QFileDialog::accept();
    }

private:
    // The paths selected now, as the dialog answers them.
    FileDialogSelection chosen() const
    {
        FileDialogSelection paths;
        for (const QString& file : selectedFiles()) {
            paths.push_back(dialog_.withAllowedSuffix(file.toStdString()));
            if (!dialog_.allowsMultipleSelection || dialog_.kind != FileDialogKind::Open)
                break;
        }
        return paths;
    }

    FileDialog dialog_;
    std::function<void(FileDialogSelection)> done_;
};

}

QDialog* showFileDialog(const FileDialog& dialog, QWidget* parent, std::function<void(FileDialogSelection)> done)
{
    auto* widget = new FileDialogWidget(dialog, std::move(done));
    widget->setOption(QFileDialog::DontUseNativeDialog);
    widget->setWindowTitle(toQString(dialog.title));
    widget->setObjectName("FileDialog");
    // A start folder that does not exist (no Documents folder yet) shows the home folder.
    const QString start = toQString(dialog.startFolder);
    widget->setDirectory(!start.isEmpty() && QDir(start).exists() ? start : QDir::homePath());
    switch (dialog.kind) {
    case FileDialogKind::Open:
        widget->setFileMode(dialog.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        widget->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case FileDialogKind::ChooseFolder:
        widget->setFileMode(QFileDialog::Directory);
        widget->setOption(QFileDialog::ShowDirsOnly);
        widget->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case FileDialogKind::Save:
        widget->setFileMode(QFileDialog::AnyFile);
        widget->setAcceptMode(QFileDialog::AcceptSave);
        if (!dialog.allowedSuffixes.empty())
            widget->setDefaultSuffix(toQString(dialog.allowedSuffixes.front()));
        if (!dialog.name.empty())
            widget->selectFile(toQString(dialog.name));
        break;
    }
    if (dialog.kind != FileDialogKind::ChooseFolder && !dialog.allowedSuffixes.empty()) {
        QStringList patterns;
        for (const std::string& suffix : dialog.allowedSuffixes)
            patterns << "*." + toQString(suffix);
        widget->setNameFilter(patterns.join(' '));
    }
    if (parent) {
        widget->winId();
        parent->winId();
        widget->windowHandle()->setTransientParent(parent->windowHandle());
    }
    widget->show();
    widget->raise();
    widget->activateWindow();
    return widget;
}

}
