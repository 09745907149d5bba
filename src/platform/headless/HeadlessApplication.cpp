#include "platform/headless/HeadlessApplication.h"

namespace lorvane {

HeadlessApplication::HeadlessApplication(Runtime& runtime, HeadlessWorkspace& workspace)
    : ApplicationBase(runtime, 0)
    , workspace_(workspace)
{
    workspace_.setSelfActivationObserver([this](bool active) { activationChanged(active); });
}

HeadlessApplication::~HeadlessApplication() { workspace_.setSelfActivationObserver(nullptr); }

void HeadlessApplication::activateIgnoringOtherApps() { workspace_.activateCurrentApplication(); }

bool HeadlessApplication::isActive() const
{
    return workspace_.activeProcessIdentifier() == workspace_.currentApplication().processIdentifier;
}

}
