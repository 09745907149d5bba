#include "platform/desktop/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

#include <algorithm>

namespace lorvane {

namespace {

// The pasteboard in private mode, for the engines' views.
bool gPrivate = false;

bool ownedByThisProcess(const QClipboard& clipboard, QClipboard::Mode mode)
{
    return mode == QClipboard::Clipboard ? clipboard.ownsClipboard() : clipboard.ownsSelection();
}

}

struct QtPasteboard::Guard {
    std::function<void(const std::string& text)> copied;
    // Set while this object itself writes or clears: the program's own writes
    // reach the session.
    bool writing = false;
    QObject context;
};

QtPasteboard::QtPasteboard()
    : guard_(std::make_unique<Guard>())
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::changed, &guard_->context, [guard = guard_.get(), clipboard](QClipboard::Mode mode) {
        if (!guard->copied || guard->writing || mode == QClipboard::FindBuffer || !ownedByThisProcess(*clipboard, mode))
            return;
        const QMimeData* data = clipboard->mimeData(mode);
        const std::string text = data && data->hasText() ? data->text().toStdString() : std::string();
        guard->writing = true;
        clipboard->clear(mode);
        guard->writing = false;
        if (mode == QClipboard::Clipboard && !text.empty()) {
            // The receiver may end private mode.
            const std::function<void(const std::string&)> copied = guard->copied;
            copied(text);
        }
    });
}

QtPasteboard::~QtPasteboard()
{
    setShared();
}

std::vector<PasteboardItem> QtPasteboard::items() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || data->formats().isEmpty())
        return {};
    PasteboardItem item;
    for (const QString& format : data->formats()) {
        QByteArray bytes = data->data(format);
        // Plain text under the platform's type name, whatever the owner called it.
        std::string type = format == "text/plain" ? std::string(kPasteboardTypeString) : format.toStdString();
        if (std::any_of(item.representations.begin(), item.representations.end(),
                [&](const auto& representation) { return representation.first == type; }))
            continue;
        item.representations.emplace_back(type, Data(bytes.begin(), bytes.end()));
    }
    return { std::move(item) };
}

void QtPasteboard::clearContents()
{
    guard_->writing = true;
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    guard_->writing = false;
}

bool QtPasteboard::writeItems(const std::vector<PasteboardItem>& items)
{
    if (items.empty())
        return true;
    const QMimeData* current = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (items.size() > 1 || (current && !current->formats().isEmpty()))
        return false;
    auto* data = new QMimeData;
    for (const auto& [type, bytes] : items.front().representations) {
        QByteArray content(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        if (type == kPasteboardTypeString)
            data->setText(QString::fromUtf8(content));
        else
            data->setData(QString::fromStdString(type), content);
    }
    guard_->writing = true;
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    guard_->writing = false;
    return true;
}

void QtPasteboard::setPrivate(std::function<void(const std::string& text)> copied)
{
    guard_->copied = std::move(copied);
    gPrivate = static_cast<bool>(guard_->copied);
    if (!gPrivate)
        return;
    // What pages of this process copied or selected before stays no longer.
    QClipboard* clipboard = QGuiApplication::clipboard();
    guard_->writing = true;
    for (const QClipboard::Mode mode : { QClipboard::Clipboard, QClipboard::Selection }) {
        if (ownedByThisProcess(*clipboard, mode))
            clipboard->clear(mode);
    }
    guard_->writing = false;
}

void QtPasteboard::setShared()
{
    guard_->copied = nullptr;
    gPrivate = false;
}

bool QtPasteboard::isPrivate() const
{
    return static_cast<bool>(guard_->copied);
}

bool QtPasteboard::pagesPastePrivately()
{
    return gPrivate;
}

}
