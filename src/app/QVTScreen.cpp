#include "app/QVTScreen.h"

#include "platform/ui/Application.h"

#include <map>

namespace lorvane::QVTScreen {

namespace {

std::map<DisplayId, bool>& marks()
{
    static std::map<DisplayId, bool> marks;
    return marks;
}

}

bool inactive(DisplayId displayId)
{
    auto found = marks().find(displayId);
    return found != marks().end() && found->second;
}

void setInactive(DisplayId displayId, bool isInactive)
{
    marks()[displayId] = isInactive;
}

void resetForTesting()
{
    marks().clear();
}

DisplayId displayID(const Screen& screen)
{
    return screen.displayId;
}

std::optional<std::string> displayNameForID(const Displays& displays, DisplayId displayId)
{
    std::optional<std::vector<DisplayInfo>> online = displays.onlineDisplays(nullptr);
    if (!online)
        return std::nullopt;
    for (const DisplayInfo& display : *online) {
        if (display.id == displayId) {
            if (display.productName && display.productName->empty())
                return std::nullopt;
            return display.productName;
        }
    }
    return std::nullopt;
}

Rect usableFrame(const Screen& screen, const Displays& displays, const Application& application)
{
    Rect frame = screen.frame;
    if (application.isMenuBarVisible())
        frame.size.height -= displays.menuBarHeight() + 1;
    return frame;
}

}
