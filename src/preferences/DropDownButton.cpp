#include "preferences/DropDownButton.h"

#include "logging/core/Log.h"
#include "platform/ui/Menu.h"
#include "platform/ui/WindowSystem.h"

namespace lorvane {

DropDownButton::DropDownButton(std::string identifier, Rect frame, WindowSystem& windowSystem)
    : Button(std::move(identifier), frame, std::string())
    , windowSystem_(windowSystem)
{
    setBordered(false);
    setTitle("\u25BE");
    setImage(Image { "MenuTriangleDown", Size { 12, 12 } });
    setAction([this] { mouseDown(); });
}

void DropDownButton::setMenu(Menu* menu)
{
    menu_ = menu;
    usesMenu_ = menu != nullptr;
}

void DropDownButton::mouseDown()
{
    DDLogDebug("Drop down button clicked. Sender: %s", identifier().c_str());
    if (!usesMenu() || !window())
        return;
    windowSystem_.popUpMenu(*menu_, *this);
}

}
