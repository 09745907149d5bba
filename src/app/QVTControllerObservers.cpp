// The application observers: running applications, presentation options and
// the program's own activation.

#include "app/QVTController.h"

#include "logging/core/Log.h"

namespace lorvane {

void QVTController::observeValueForKeyPath(std::string_view keyPath, const Value&)
{
    DDLogVerbose("Application observers are not built yet (%s)", std::string(keyPath).c_str());
}

}
