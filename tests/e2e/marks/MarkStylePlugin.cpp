// A widget style of the candidate's ("lorvanemark"), named through the
// toolkit's environment (QT_PLUGIN_PATH and QT_STYLE_OVERRIDE): it marks
// each process it is loaded into, and draws as the system's Fusion style.

#include "MarkOnLoad.h"

#include <QProxyStyle>
#include <QStyleFactory>
#include <QStylePlugin>

namespace {

__attribute__((constructor)) void markLoaded()
{
    leaveMarkBeside(reinterpret_cast<const void*>(&markLoaded));
}

}

class MarkStylePlugin final : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "MarkStylePlugin.json")

public:
    QStyle* create(const QString& key) override
    {
        if (key.compare(QLatin1String("lorvanemark"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
};

#include "MarkStylePlugin.moc"
