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
    FileDialogWidget(FileDialog dialog, std::function<void(FileDialogResult)> done)
        : dialog_(std::move(dialog))
        , done_(std::move(done))
    {
        connect(this, &QDialog::finished, this, [this](int result) {
            FileDialogResult answer;
            if (result == QDialog::Accepted && !selectedFiles().isEmpty())
                answer = dialog_.withAllowedSuffix(selectedFiles().front().toStdString());
            if (done_) {
                std::function<void(FileDialogResult)> done = std::move(done_);
                done_ = nullptr;
                done(std::move(answer));
            }
            deleteLater();
        });
    }

protected:
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.isEmpty())
            return;
        const std::string path = dialog_.withAllowedSuffix(files.front().toStdString());
        // A name typed into an Open dialog can name any file: only allowed ones are taken.
        if (!dialog_.allows(path))
            return;
        QFileDialog::accept();
    }

private:
    FileDialog dialog_;
    std::function<void(FileDialogResult)> done_;
};

}

QDialog* showFileDialog(const FileDialog& dialog, QWidget* parent, std::function<void(FileDialogResult)> done)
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
        widget->setFileMode(QFileDialog::ExistingFile);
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
