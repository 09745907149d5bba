#pragma once

#include <functional>

namespace lorvane {

// The program's application object as the embedded engine needs it: one
// that tells whether it is dispatching an event right now. The platform's
// event dispatch hands each event to sendEvent().
//
// Threads: main thread only.
class ClientApplication {
public:
    // The program's one application object.
    static ClientApplication& sharedApplication();

    ClientApplication() = default;
    ClientApplication(const ClientApplication&) = delete;
    ClientApplication& operator=(const ClientApplication&) = delete;

    // Each call first writes its own name to the system log.
    bool isHandlingSendEvent() const;
    void setHandlingSendEvent(bool handlingSendEvent);

    // Runs `dispatch` (the delivery of one event) marked as handling an
    // event, and puts the mark back as it was afterwards, also when the
    // delivery throws: a nested dispatch restores the outer one's mark.
    void sendEvent(const std::function<void()>& dispatch);

private:
    bool handlingSendEvent_ = false;
};

}
