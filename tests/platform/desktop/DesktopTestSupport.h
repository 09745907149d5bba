#pragma once

// Support of the desktop tests: the process's one DesktopApplication, made
// before the first test on the desktop that tests/platform/desktop/with-desktop
// started, and screenshots kept as artefacts under $LORVANE_TEST_ARTIFACTS.
// The tests drive the desktop from outside as a person would, with xdotool,
// and look at it with xprop and ImageMagick: no Qt in the tests themselves.

#include "platform/desktop/DesktopApplication.h"
#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lorvane::desktop_testing {

DesktopApplication& application();

// Runs a command line through the shell and answers its standard output (and
// its exit status in `status`). For xdotool, xprop, xrandr and ImageMagick.
std::string runCommand(const std::string& command, int* status = nullptr);

// Runs a command line on a worker thread while the main loop runs, and
// answers its output once it ended (a failed expectation after `guard`).
std::string runWhileLooping(Runtime& runtime, const std::string& command, Duration guard);

// Runs the main loop until `condition` holds, testing it every 20 ms: for
// what the X server changes without telling the program. False after `guard`.
bool waitFor(Runtime& runtime, const std::function<bool()>& condition, Duration guard);

// An X11 window id as xdotool and xprop take it: "0x…".
std::string hexId(uint64_t id);

// The place of a titled window's whole frame, the window manager's title bar
// and borders included, in X11's coordinates: "X,Y WIDTHxHEIGHT"; empty
// while the window manager has not framed the X11 window `id` ("0x…").
std::string outerFrameOf(const std::string& id);

// The X11 id of the one visible window titled exactly `title` (as xdotool
// prints it), once it is there; empty after 60 s. A search that fails because
// a window it looked at went meanwhile is made again.
std::string visibleWindowNamed(const std::string& title);

// Saves the whole screen (or the X11 window `window` when given) as
// $LORVANE_TEST_ARTIFACTS/<name>.png and answers the path; empty on failure.
std::string saveScreenshot(const std::string& name, const std::string& window = {});

// The number of distinct colours in a picture: a blank screen or window has one.
int colourCount(const std::string& path);

// How many monitors the harness split the screen into.
int monitorCount();

}
