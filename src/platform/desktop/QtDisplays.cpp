#include "platform/desktop/QtDisplays.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/QtGeometry.h"
#include "platform/desktop/Unsupported.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include <map>
#include <xcb/xcb.h>

namespace lorvane {

class QtDisplays::Impl final : public QObject {
public:
    explicit Impl(QtDisplays& owner) : owner_(owner)
    {
        auto watch = [this](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, [this] { changed(); });
            connect(screen, &QScreen::availableGeometryChanged, this, [this] { changed(); });
        };
        for (QScreen* screen : QGuiApplication::screens())
            watch(screen);
        connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
            watch(screen);
            changed();
        });
        connect(qApp, &QGuiApplication::screenRemoved, this, [this] { changed(); });
        connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { changed(); });
    }

    // Qt's screens, the primary one first.
    static QList<QScreen*> orderedScreens()
    {
        QList<QScreen*> screens = QGuiApplication::screens();
        QScreen* primary = QGuiApplication::primaryScreen();
        screens.removeAll(primary);
        if (primary)
            screens.prepend(primary);
        return screens;
    }

    // Stable for as long as the process runs and the connector is there.
    DisplayId idOf(const QScreen& screen)
    {
        auto [entry, added] = ids_.emplace(screen.name(), nextId_);
        if (added)
            ++nextId_;
        return entry->second;
    }

private:
    void changed()
    {
        // Qt tells of screens while it handles the X11 event; the feed hears on a later turn.
        QMetaObject::invokeMethod(this, [this] { owner_.screenParametersChanged().notify(); }, Qt::QueuedConnection);
    }

    QtDisplays& owner_;
    std::map<QString, DisplayId> ids_;
    DisplayId nextId_ = 1;
};

QtDisplays::QtDisplays()
    : impl_(std::make_unique<Impl>(*this))
{
}

QtDisplays::~QtDisplays() = default;

std::vector<Screen> QtDisplays::screens() const
{
    std::vector<Screen> screens;
    QList<QScreen*> ordered = Impl::orderedScreens();
    for (QScreen* screen : ordered) {
        Rect frame = qtgeometry::fromQt(screen->geometry());
        // A screen that mirrors one already listed shows no picture of its own.
        bool mirror = std::any_of(screens.begin(), screens.end(), [&](const Screen& seen) { return seen.frame == frame; });
        if (mirror)
            continue;
        screens.push_back(Screen { impl_->idOf(*screen), frame, qtgeometry::fromQt(screen->availableGeometry()) });
    }
    return screens;
}

std::optional<std::vector<DisplayInfo>> QtDisplays::onlineDisplays(Error*) const
{
    std::vector<DisplayInfo> displays;
    QList<QScreen*> ordered = Impl::orderedScreens();
    for (QScreen* screen : ordered) {
        if (displays.size() == 16)
            break;
        DisplayInfo info;
        info.id = impl_->idOf(*screen);
        info.bounds = qtgeometry::fromQt(screen->geometry());
        QString connector = screen->name();
        info.builtin = connector.startsWith("eDP") || connector.startsWith("LVDS") || connector.startsWith("DSI");
        info.main = screen == QGuiApplication::primaryScreen();
        for (QScreen* other : ordered) {
            if (other != screen && other->geometry() == screen->geometry())
                info.inMirrorSet = true;
        }
        // The EDID's three-letter manufacturer code, packed as the EDID packs it.
        QString manufacturer = screen->manufacturer();
        if (manufacturer.size() == 3) {
            uint32_t packed = 0;
            for (QChar letter : manufacturer)
                packed = (packed << 5) | static_cast<uint32_t>((letter.toUpper().unicode() - 'A' + 1) & 0x1f);
            info.vendorNumber = packed;
        }
        if (!screen->model().isEmpty())
            info.productName = screen->model().toStdString();
        displays.push_back(std::move(info));
    }
    return displays;
}

std::unique_ptr<DisplayConfiguration> QtDisplays::beginConfiguration(Error* error)
{
    reportUnsupported(UnsupportedFacility::DisplayConfiguration, error);
    return nullptr;
}

DisplayServerCheck QtDisplays::displayServer() const
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return { DisplayServerCheck::Verdict::Unchecked, "the program shows its windows on no X11 display" };
    return inspectDisplayServer(xcb_get_file_descriptor(connection));
}

}
