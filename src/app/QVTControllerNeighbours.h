#pragma once

#include <functional>
#include <memory>

namespace lorvane {

class BrowserControllerServices;
class MonitoringServices;
class PreferencesControllerServices;
class QVTController;

// The higher subsystems as the application controller reaches them: the
// process entry fills this with the real browser, preferences window and
// monitoring (or the headless stand-ins of src/app/headless where one is not
// built yet), a test with stand-ins.
//
// - makeBrowserController / makePreferencesController: called once, on the
//   first use of browserController() / preferencesController(), with the
//   controller, which owns the result.
// - monitoring: borrowed; must outlive the controller.
// - registerValueTransformers: the preferences window's value transformers,
//   registered by name at the controller's class initialisation.
struct QVTControllerNeighbours {
    std::function<std::unique_ptr<BrowserControllerServices>(QVTController&)> makeBrowserController;
    std::function<std::unique_ptr<PreferencesControllerServices>(QVTController&)> makePreferencesController;
    MonitoringServices* monitoring = nullptr;
    std::function<void()> registerValueTransformers;
};

}
