#pragma once

// Internal to platform/desktop: what must happen before the QApplication is
// made. DesktopApplication::create() calls it; tests that make their own
// QApplication call it first as well.

#include <string>
#include <vector>

namespace lorvane {

// Sets the environment (xcb under Wayland, the engine's variables screened,
// the WebEngine sandbox off only for root) and the application attributes
// and URL schemes the web engine needs.
void prepareBeforeApplication();

// The web engine's variables of the environment the program was started in
// (names starting with "QTWEBENGINE"): QTWEBENGINE_CHROMIUM_FLAGS keeps only
// the switches of desktop_web::kEnvironmentEngineSwitches, every other one
// is removed; each refusal is logged and noted.
void screenEngineEnvironment();

// Whether the desktop session is a Wayland one (the program then runs through XWayland).
bool waylandSession();

// What an exam's lockdown cannot keep from a Wayland session.
inline constexpr const char* kWaylandSessionNote
    = "Wayland session: Lorvane runs through XWayland; a native Wayland window shows over the exam and takes "
      "input unseen, and the compositor's own shortcut ends the exam";

// What the desktop said while it was prepared (the Wayland session, the
// engine's variables refused), before the program's log existed: the log of
// every exam's lockdown says it again.
const std::vector<std::string>& startupNotes();

}
