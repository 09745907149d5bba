#pragma once

#include "platform/headless/HeadlessSystem.h"

namespace lorvane {

// Installs a HeadlessSystem as System::shared() for a test's scope and puts
// back the one before when it goes.
class ScopedHeadlessSystem {
public:
    ScopedHeadlessSystem()
        : previous_(System::install(&system_))
    {
    }
    ~ScopedHeadlessSystem() { System::install(previous_); }
    ScopedHeadlessSystem(const ScopedHeadlessSystem&) = delete;
    ScopedHeadlessSystem& operator=(const ScopedHeadlessSystem&) = delete;

    HeadlessSystem& system() { return system_; }
    HeadlessSystem* operator->() { return &system_; }

private:
    HeadlessSystem system_;
    System* previous_;
};

}
