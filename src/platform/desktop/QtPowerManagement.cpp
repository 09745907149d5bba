#include "platform/desktop/QtPowerManagement.h"

#include "platform/desktop/Unsupported.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <map>

namespace lorvane {
namespace {

constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kWho = "Lorvane";

// A logind inhibitor: held for as long as the descriptor is open.
std::optional<QDBusUnixFileDescriptor> inhibit(const char* what, const QString& why, const char* mode)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusInterface manager(kLogindService, kLogindPath, kLogindManager, bus);
    QDBusReply<QDBusUnixFileDescriptor> reply = manager.call("Inhibit", what, kWho, why, mode);
    if (!reply.isValid() || !reply.value().isValid())
        return std::nullopt;
    return reply.value();
}

class Registration final : public SystemPowerRegistration {
public:
    explicit Registration(std::function<void()> end) : end_(std::move(end)) { }
    ~Registration() override { end_(); }

private:
    std::function<void()> end_;
};

}

class QtPowerManagement::Impl final : public QObject {
    Q_OBJECT
public:
    struct Assertion {
        std::optional<uint32_t> screenSaverCookie;
        std::optional<QDBusUnixFileDescriptor> idleInhibitor;
    };

    struct Listener {
        PowerHandler handler;
        std::optional<QDBusUnixFileDescriptor> delay;
    };

public slots:
    void prepareForSleep(bool start)
    {
        // A copy: a handler may end its own registration.
        std::map<uint64_t, PowerHandler> handlers;
        for (const auto& [id, listener] : listeners)
            handlers.emplace(id, listener.handler);
        for (const auto& [id, handler] : handlers) {
            if (start) {
                handler(SystemPowerMessage::SystemWillSleep);
            } else {
                handler(SystemPowerMessage::SystemWillPowerOn);
                handler(SystemPowerMessage::SystemHasPoweredOn);
            }
        }
        // The delay inhibitor lets the sleep go once everyone heard; a new one waits for the next.
        for (auto& [id, listener] : listeners)
            listener.delay = start ? std::nullopt : inhibit("sleep", "The exam notes when the computer sleeps", "delay");
    }

public:
    std::map<PowerAssertionId, Assertion> assertions;
    std::map<uint64_t, Listener> listeners;
    PowerAssertionId nextAssertion = 1;
    uint64_t nextListener = 1;
    bool watching = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

QtPowerManagement::QtPowerManagement()
    : impl_(std::make_unique<Impl>())
{
}

QtPowerManagement::~QtPowerManagement()
{
    for (const auto& [id, assertion] : impl_->assertions) {
        if (assertion.screenSaverCookie) {
            QDBusInterface screenSaver(kScreenSaverService, kScreenSaverPath, kScreenSaverService);
            screenSaver.call(QDBus::NoBlock, "UnInhibit", *assertion.screenSaverCookie);
        }
    }
}

std::optional<PowerAssertionId> QtPowerManagement::preventDisplaySleep(const std::string& name)
{
    Impl::Assertion assertion;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        QDBusInterface screenSaver(kScreenSaverService, kScreenSaverPath, kScreenSaverService, session);
        QDBusReply<uint32_t> cookie = screenSaver.call("Inhibit", kWho, QString::fromStdString(name));
        if (cookie.isValid())
            assertion.screenSaverCookie = cookie.value();
    }
    assertion.idleInhibitor = inhibit("idle", QString::fromStdString(name), "block");
    if (!assertion.screenSaverCookie && !assertion.idleInhibitor) {
        reportUnsupported(UnsupportedFacility::SessionBus);
        return std::nullopt;
    }
    PowerAssertionId id = impl_->nextAssertion++;
    impl_->assertions.emplace(id, std::move(assertion));
    return id;
}

void QtPowerManagement::releaseAssertion(PowerAssertionId id)
{
    auto found = impl_->assertions.find(id);
    if (found == impl_->assertions.end())
        return;
    if (found->second.screenSaverCookie) {
        QDBusInterface screenSaver(kScreenSaverService, kScreenSaverPath, kScreenSaverService);
        screenSaver.call("UnInhibit", *found->second.screenSaverCookie);
    }
    // Closing the descriptor ends the logind inhibitor.
    impl_->assertions.erase(found);
}

std::unique_ptr<SystemPowerRegistration> QtPowerManagement::registerForSystemPower(PowerHandler handler)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        reportUnsupported(UnsupportedFacility::SessionBus);
        return nullptr;
    }
    if (!impl_->watching) {
        impl_->watching = bus.connect(
            kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", impl_.get(), SLOT(prepareForSleep(bool)));
        if (!impl_->watching) {
            reportUnsupported(UnsupportedFacility::SessionBus);
            return nullptr;
        }
    }
    uint64_t id = impl_->nextListener++;
    impl_->listeners.emplace(
        id, Impl::Listener { std::move(handler), inhibit("sleep", "The exam notes when the computer sleeps", "delay") });
    return std::make_unique<Registration>([impl = impl_.get(), alive = std::weak_ptr<bool>(impl_->alive), id] {
        if (!alive.expired())
            impl->listeners.erase(id);
    });
}

}

#include "QtPowerManagement.moc"
