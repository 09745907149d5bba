#pragma once

#include "platform/ui/WindowHandle.h"

namespace lorvane {

// What the settings code needs of the browser window manager
// (QVTOSXBrowserController, which implements this interface): the main
// browser window, the parent of the settings-file controller's sheets and
// error presentations. The browser hands downloaded settings files to the
// settings-file reader with a callback of its own; the reader needs nothing
// else of it.
//
// Threads: main thread only. Reached through
// ApplicationControllerServices::browserController().
class BrowserServices {
public:
    virtual ~BrowserServices() = default;

    // The main browser window, or no window while none is open.
    virtual WindowHandle mainBrowserWindow() const = 0;
};

}
