#pragma once

#include "platform/ui/PowerManagement.h"

#include <memory>

namespace lorvane {

// Sleep and display sleep over D-Bus.
//
// - preventDisplaySleep: org.freedesktop.ScreenSaver.Inhibit on the session
//   bus (the screen saver and display sleep of the desktop), and logind's
//   "idle" block inhibitor on the system bus; the assertion holds while either
//   took, and is refused when neither bus answers.
// - registerForSystemPower: logind's PrepareForSleep signal (true: the system
//   will sleep, false: it has powered on), with a "sleep" delay inhibitor so
//   that the program hears of the sleep before it happens; logind has no
//   "may the system sleep" question, so CanSystemSleep is never asked.
// A bus that does not answer makes these "unsupported", logged once.
//
// Threads: main thread only; messages arrive on the main thread. Lifetime:
// needs the DesktopApplication.
class QtPowerManagement final : public PowerManagement {
public:
    QtPowerManagement();
    ~QtPowerManagement() override;

    [[nodiscard]] std::optional<PowerAssertionId> preventDisplaySleep(const std::string& name) override;
    void releaseAssertion(PowerAssertionId assertion) override;
    [[nodiscard]] std::unique_ptr<SystemPowerRegistration> registerForSystemPower(PowerHandler handler) override;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}
