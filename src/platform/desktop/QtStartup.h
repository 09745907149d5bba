#pragma once

// Internal to platform/desktop: what must happen before the QApplication is
// made. DesktopApplication::create() calls it; tests that make their own
// QApplication call it first as well.
namespace lorvane {

// Sets the environment (xcb under Wayland, the WebEngine sandbox off only for
// root, never a debugging port) and the application attributes and URL
// schemes the web engine needs.
void prepareBeforeApplication();

}
