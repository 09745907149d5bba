#include "platform/desktop/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace lorvane {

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
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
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
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    return true;
}

}
