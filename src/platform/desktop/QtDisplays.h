#pragma once

#include "platform/ui/Displays.h"

#include <memory>

namespace lorvane {

class Runtime;

// The screens and displays of the X11 desktop, from Qt's screens (one per
// XRandR output or monitor): the connector name tells a built-in panel (eDP,
// LVDS, DSI), the monitor's EDID its vendor and product name. Outputs that show
// the same part of the desktop are a mirror set. Changing the configuration
// (unmirroring) is not offered: beginConfiguration() answers "unsupported".
// Screen changes are told on the main loop's next turn.
//
// Threads: main thread only. Lifetime: the DesktopApplication must outlive it.
class QtDisplays final : public Displays {
public:
    QtDisplays();
    ~QtDisplays() override;

    std::vector<Screen> screens() const override;
    std::optional<std::vector<DisplayInfo>> onlineDisplays(Error* error) const override;
    [[nodiscard]] std::unique_ptr<DisplayConfiguration> beginConfiguration(Error* error) override;
    double menuBarHeight() const override { return 0; }
    // The X server behind the toolkit's own connection (inspectDisplayServer);
    // unchecked where the toolkit holds none (offscreen).
    DisplayServerCheck displayServer() const override;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}
