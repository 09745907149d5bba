#pragma once

#include "platform/core/Error.h"
#include "platform/system/DisplayServer.h"
#include "platform/ui/Feed.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The identifier of a display, stable while it stays connected.
using DisplayId = uint32_t;

// A screen as windows see it: one per display that shows its own picture (a
// display that mirrors another has no screen of its own). `visibleFrame` is
// the part windows should use: the frame without the menu bar, on the first
// screen while the menu bar shows.
struct Screen {
    DisplayId displayId = 0;
    Rect frame;
    Rect visibleFrame;

    bool operator==(const Screen&) const = default;
};

// One online display, as the display configuration reports it.
struct DisplayInfo {
    DisplayId id = 0;
    Rect bounds; // in screen coordinates
    bool builtin = false; // the computer's own panel (or claims to be)
    bool main = false; // carries the menu bar
    bool inMirrorSet = false;
    bool inHardwareMirrorSet = false;
    bool alwaysInMirrorSet = false;
    bool captured = false; // another program took the display over
    uint32_t vendorNumber = 0;
    std::optional<std::string> productName; // nullopt when the display does not name itself

    bool operator==(const DisplayInfo&) const = default;
};

// A change of the display configuration, applied all at once by complete()
// and only for as long as the program runs. Destroying it uncompleted
// changes nothing.
//
// Threads: main thread only.
class DisplayConfiguration {
public:
    virtual ~DisplayConfiguration() = default;

    // Makes `display` mirror `master`, or nothing (nullopt): leaves its mirror set.
    [[nodiscard]] virtual bool configureMirrorOfDisplay(
        DisplayId display, std::optional<DisplayId> master, Error* error)
        = 0;
    [[nodiscard]] virtual bool complete(Error* error) = 0;
};

// The displays and screens of the machine.
//
// Threads: main thread only. screenParametersChanged() tells of every change
// of the screens or displays (connected, disconnected, mirrored, moved,
// resized), also those the program made itself, on a later turn of the main
// loop.
class Displays {
public:
    virtual ~Displays() = default;

    // The screens in the system's order; the first one carries the menu bar.
    virtual std::vector<Screen> screens() const = 0;
    // The online displays in the system's order (at most 16); nullopt when
    // the system cannot list them.
    virtual std::optional<std::vector<DisplayInfo>> onlineDisplays(Error* error) const = 0;
    // A configuration change, or null when the system refuses to begin one.
    [[nodiscard]] virtual std::unique_ptr<DisplayConfiguration> beginConfiguration(Error* error) = 0;
    // The height of the menu bar, 0 where the system has none.
    virtual double menuBarHeight() const = 0;
    // What stands behind the display the program's windows show on: a
    // server that shows its screen itself, or one that shows it as a window
    // of another display (DisplayServerCheck). Asked afresh at each call.
    virtual DisplayServerCheck displayServer() const = 0;

    Feed<>& screenParametersChanged() { return screenParametersChanged_; }

private:
    Feed<> screenParametersChanged_;
};

}
