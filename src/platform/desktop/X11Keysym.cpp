#include "platform/desktop/X11Keysym.h"

#include <X11/Xlib.h>

namespace lorvane {

uint32_t keysymFromName(const std::string& name)
{
    KeySym keysym = XStringToKeysym(name.c_str());
    return keysym == NoSymbol ? 0 : static_cast<uint32_t>(keysym);
}

}
