#include "platform/ui/DialogService.h"

namespace lorvane {

DialogService::~DialogService() = default;

void DialogService::describeError(Alert& alert, const Error& error)
{
    alert.messageText = error.localizedDescription;
    alert.informativeText.clear();
    for (const std::string* part : { &error.failureReason, &error.recoverySuggestion }) {
        if (part->empty())
            continue;
        if (!alert.informativeText.empty())
            alert.informativeText += "\n\n";
        alert.informativeText += *part;
    }
    alert.addButtonWithTitle("OK");
}

}
