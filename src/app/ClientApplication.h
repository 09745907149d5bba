#pragma once

#include <functional>

namespace lorvane {

// The program's application object as an embedded engine that asks for it
// would need it: one that tells whether it is dispatching an event right now,
// marked by sendEvent(). The process entry makes it at start. Neither desktop
// engine (Qt WebEngine) asks for the mark and no event of the platform passes
// through sendEvent(): on this platform the mark stays false.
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
