#include "platform/desktop/QtSessionEvents.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/Unsupported.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Workspace.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdlib>
#include <unistd.h>

namespace lorvane {

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

// The object path of this process's login session; empty when logind knows none.
QString sessionPath(QDBusConnection& bus)
{
    QDBusInterface manager(kLogindService, kLogindPath, kLogindManager, bus);
    QDBusReply<QDBusObjectPath> byProcess = manager.call("GetSessionByPID", static_cast<uint32_t>(::getpid()));
    if (byProcess.isValid())
        return byProcess.value().path();
    const char* id = std::getenv("XDG_SESSION_ID");
    if (!id || !*id)
        return {};
    QDBusReply<QDBusObjectPath> byId = manager.call("GetSession", QString::fromUtf8(id));
    return byId.isValid() ? byId.value().path() : QString();
}

}

class QtSessionEvents::Impl final : public QObject {
    Q_OBJECT
public:
    Impl(Workspace& workspace, Runtime& runtime) : workspace(workspace), runtime(runtime) { }

    // Tells the feed on the main queue's next turn, outside D-Bus's delivery.
    void tell(Feed<>& feed)
    {
        runtime.mainQueue().async([&feed, alive = std::weak_ptr<bool>(alive)] {
            if (!alive.expired())
                feed.notify();
        });
    }

public slots:
    void prepareForSleep(bool start)
    {
        if (start)
            return;
        tell(workspace.didWake());
        tell(workspace.screensDidWake());
    }

    void screenSaverActiveChanged(bool active)
    {
        if (!active)
            tell(workspace.screensDidWake());
    }

    void sessionLocked() { desktoplog::log("The login session was locked"); }

    void sessionUnlocked() { tell(workspace.screenIsUnlocked()); }

    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        if (interface != kLogindSession || !changed.contains("Active"))
            return;
        const bool active = changed.value("Active").toBool();
        if (active == sessionActive)
            return;
        sessionActive = active;
        tell(active ? workspace.sessionDidBecomeActive() : workspace.sessionDidResignActive());
    }

public:
    Workspace& workspace;
    Runtime& runtime;
    bool watchingSession = false;
    bool sessionActive = true;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

QtSessionEvents::QtSessionEvents(Workspace& workspace, Runtime& runtime)
    : impl_(std::make_unique<Impl>(workspace, runtime))
{
    Impl* impl = impl_.get();
    QDBusConnection system = QDBusConnection::systemBus();
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!system.isConnected() && !session.isConnected()) {
        reportUnsupported(UnsupportedFacility::SessionBus);
        return;
    }
    if (session.isConnected())
        (void)session.connect(kScreenSaverService, kScreenSaverPath, kScreenSaverService, "ActiveChanged", impl,
            SLOT(screenSaverActiveChanged(bool)));
    if (!system.isConnected()) {
        reportUnsupported(UnsupportedFacility::LoginSession);
        return;
    }
    (void)system.connect(
        kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", impl, SLOT(prepareForSleep(bool)));
    const QString path = sessionPath(system);
    if (path.isEmpty()) {
        reportUnsupported(UnsupportedFacility::LoginSession);
        return;
    }
    impl->watchingSession
        = system.connect(kLogindService, path, kLogindSession, "Unlock", impl, SLOT(sessionUnlocked()))
        && system.connect(kLogindService, path, kLogindSession, "Lock", impl, SLOT(sessionLocked()))
        && system.connect(kLogindService, path, kProperties, "PropertiesChanged", impl,
            SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    if (!impl->watchingSession)
        reportUnsupported(UnsupportedFacility::LoginSession);
}

QtSessionEvents::~QtSessionEvents()
{
    *impl_->alive = false;
}

bool QtSessionEvents::watchesSession() const { return impl_->watchingSession; }

}

#include "QtSessionEvents.moc"
