#pragma once

#include "settings/BrowserServices.h"

namespace lorvane {

// The browser window manager until the real one exists, and in tests: a main
// browser window the creator chooses (none at first).
//
// Threads: main thread only.
class HeadlessBrowserServices final : public BrowserServices {
public:
    WindowHandle mainBrowserWindow() const override { return mainBrowserWindow_; }
    void setMainBrowserWindow(WindowHandle window) { mainBrowserWindow_ = window; }

private:
    WindowHandle mainBrowserWindow_;
};

}
