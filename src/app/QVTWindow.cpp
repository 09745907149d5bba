#include "app/QVTWindow.h"

#include "logging/core/Log.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowSystem.h"
#include "settings/QVTEncryptedUserDefaults.h"

namespace lorvane::QVTWindow {

namespace {

constexpr double kTitleBarTopInset = 3;
constexpr double kTitleBarButtonsWidth = 86;
constexpr double kDocumentIconWidth = 20;

uint32_t autoresizingMaskFor(const Window& window, double offset)
{
    return offset <= window.frame().size.width / 2 ? kTitleBarViewRightAligned : kTitleBarViewLeftAligned;
}

}

int mappedLevel(int requestedLevel)
{
    if (!QVTEncryptedUserDefaults::standardUserDefaults().secureBoolForKey("org_tarnwick_elevateWindowLevels"))
        return requestedLevel;
    switch (requestedLevel) {
    case kNormalWindowLevel:
        DDLogDebug("Window level NSNormalWindowLevel changed to NSMainMenuWindowLevel+5");
        return kRaisedNormalLevel;
    case kModalPanelWindowLevel:
        DDLogDebug("Window level NSModalPanelWindowLevel changed to NSMainMenuWindowLevel+6");
        return kRaisedModalPanelLevel;
    case kMainMenuWindowLevel:
        DDLogDebug("Window level NSMainMenuWindowLevel changed to NSScreenSaverWindowLevel+1");
        return kRaisedMainMenuLevel;
    default:
        return requestedLevel;
    }
}

void setupChangingWindowLevels(WindowSystem& windowSystem)
{
    windowSystem.setLevelMapper(&mappedLevel);
}

void newSetLevel(Window& window, int level)
{
    window.setLevelExact(level);
}

double heightOfTitleBar(const Window& window)
{
    return window.frame().size.height - window.contentRect().size.height;
}

TitleBarPlacement addViewToTitleBar(const Window& window, Size size, double rightOffset)
{
    const double titleBarHeight = heightOfTitleBar(window);
    TitleBarPlacement placement;
    placement.frame = Rect(window.frame().size.width - size.width - rightOffset,
        titleBarHeight - kTitleBarTopInset - size.height, size.width, size.height);
    placement.autoresizingMask = autoresizingMaskFor(window, rightOffset);
    DDLogDebug("View to add frame size: %f, %f at origin: %f, %f", placement.frame.size.width,
        placement.frame.size.height, placement.frame.origin.x, placement.frame.origin.y);
    return placement;
}

TitleBarPlacement addViewToTitleBarRightOfTitle(
    const Window& window, Size size, double titleMinimumWidth, double offset, double verticalOffset)
{
    const double titleBarHeight = heightOfTitleBar(window);
    TitleBarPlacement placement;
    placement.frame = Rect(window.frame().size.width / 2 + (titleMinimumWidth - kTitleBarButtonsWidth) / 2 + offset,
        titleBarHeight - kTitleBarTopInset - size.height + verticalOffset, size.width, size.height);
    placement.autoresizingMask = autoresizingMaskFor(window, offset);
    DDLogDebug("View to add frame size: %f, %f at origin: %f, %f", placement.frame.size.width,
        placement.frame.size.height, placement.frame.origin.x, placement.frame.origin.y);
    return placement;
}

double minFrameWidthWithTitle(const WindowSystem& windowSystem, const std::string& title, bool hasDocumentIcon)
{
    const double titleWidth = windowSystem.textSize(AttributedString(title), 0).width;
    return titleWidth + kTitleBarButtonsWidth + (hasDocumentIcon ? kDocumentIconWidth : 0);
}

}
