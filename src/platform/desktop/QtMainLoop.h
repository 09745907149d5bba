#pragma once

#include "platform/runtime/MainLoop.h"

#include <memory>

namespace lorvane {

// The main loop of a desktop runtime: main-queue tasks travel as posted events
// to the main thread's Qt event loop, so they run in every loop Qt runs there
// (dialogs, menus, drags) as well as in the runtime's own nested loops, which
// are QEventLoops. A QApplication (or QCoreApplication) must exist on the main
// thread before the loop is made and outlive it.
std::unique_ptr<MainLoop> makeQtMainLoop();

}
