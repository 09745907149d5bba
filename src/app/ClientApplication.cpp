#include "app/ClientApplication.h"

#include "platform/core/SystemLog.h"

namespace lorvane {

namespace {

// Puts the application's mark back when the dispatch ends, however it ends.
class ScopedSendEventMark {
public:
    explicit ScopedSendEventMark(ClientApplication& application)
        : application_(application)
        , saved_(application.isHandlingSendEvent())
    {
        application_.setHandlingSendEvent(true);
    }
    ~ScopedSendEventMark() { application_.setHandlingSendEvent(saved_); }
    ScopedSendEventMark(const ScopedSendEventMark&) = delete;
    ScopedSendEventMark& operator=(const ScopedSendEventMark&) = delete;

private:
    ClientApplication& application_;
    bool saved_;
};

}

ClientApplication& ClientApplication::sharedApplication()
{
    static ClientApplication application;
    return application;
}

bool ClientApplication::isHandlingSendEvent() const
{
    systemlog::send(systemlog::Priority::Notice, "-[ClientApplication isHandlingSendEvent]");
    return handlingSendEvent_;
}

void ClientApplication::setHandlingSendEvent(bool handlingSendEvent)
{
    systemlog::send(systemlog::Priority::Notice, "-[ClientApplication setHandlingSendEvent:]");
    handlingSendEvent_ = handlingSendEvent;
}

void ClientApplication::sendEvent(const std::function<void()>& dispatch)
{
    ScopedSendEventMark mark(*this);
    dispatch();
}

}
