#include "app/CoveringWindows.h"

#include "settings/QVTEncryptedUserDefaults.h"
#include "settings/QVTSettingsKeys.h"

#include "logging/core/Log.h"

namespace lorvane {

WindowSpec CapWindow::spec(Rect frame)
{
    WindowTraits traits;
    traits.canBecomeKey = true;
    traits.worksWhenModal = true;
    return { std::string(kKind), frame, WindowStyle::Borderless, traits };
}

WindowSpec CapView::spec(Rect frame)
{
    WindowTraits traits;
    traits.canBecomeKey = false;
    traits.canBecomeMain = false;
    traits.ordersFrontOnClick = false;
    return { std::string(kKind), frame, WindowStyle::Borderless, traits };
}

void CapWindowController::awakeFromNib(Window& window)
{
    const bool blockCapture
        = QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey(prefixKey("blockWindowCaptureEnforced"));
    window.setSharingType(blockCapture ? WindowSharingType::None : WindowSharingType::ReadOnly);
    DDLogDebug("Cap window %s awakeFromNib.", window.kind().c_str());
}

WindowSpec HUDPanel::spec(Rect frame)
{
    WindowTraits traits;
    traits.canBecomeKey = false;
    traits.canBecomeMain = false;
    return { std::string(kKind), frame, WindowStyle::Borderless, traits };
}

WindowSpec QVTExitHoldWindow::spec(Rect frame)
{
    WindowTraits traits;
    traits.canBecomeKey = true;
    traits.canBecomeMain = true;
    return { std::string(kKind), frame, WindowStyle::Borderless, traits };
}

}
