#pragma once

#include "platform/ui/Geometry.h"

#include <cstdint>
#include <string>

namespace lorvane {

class Window;
class WindowSystem;

// The program's extensions of windows: raised window levels, and the
// geometry of views placed into a window's title bar.
//
// Raised levels: once setupChangingWindowLevels ran, every Window::setLevel
// of the window system (the platform's own calls included) maps the normal
// level 0 to 29, the modal-panel level 8 to 30 and the main-menu level 24 to
// 1001 while the client setting "org_tarnwick_elevateWindowLevels" is set;
// any other level, and every level while it is not set, stays as asked. The
// setting is read at each call. newSetLevel applies a level unmapped.
//
// Threads: main thread only (levels are set there; the mapper only reads the
// settings store).
namespace QVTWindow {

inline constexpr int kRaisedNormalLevel = 29; // main menu + 5
inline constexpr int kRaisedModalPanelLevel = 30; // main menu + 6
inline constexpr int kRaisedMainMenuLevel = 1001; // screen saver + 1
inline constexpr int kCoveringWindowLevel = 26;

// Installs the mapped level setter on the window system.
void setupChangingWindowLevels(WindowSystem& windowSystem);
// The level the mapped setter gives `requestedLevel` now.
int mappedLevel(int requestedLevel);
// Sets exactly `level`, whatever the setting says.
void newSetLevel(Window& window, int level);

// Autoresizing of a title-bar view: kept at its distance from the right
// edge (flexible left and bottom margins, 9) when its offset is at most half
// the window width, else from the left edge (flexible right and bottom, 12).
inline constexpr uint32_t kTitleBarViewRightAligned = 9;
inline constexpr uint32_t kTitleBarViewLeftAligned = 12;

// A view placed into a title bar: its frame in the title bar's coordinates
// (origin bottom left of the title bar) and how it follows resizing.
struct TitleBarPlacement {
    Rect frame;
    uint32_t autoresizingMask = kTitleBarViewRightAligned;
    bool operator==(const TitleBarPlacement&) const = default;
};

// The height the title bar takes from the window's frame (0 when borderless).
double heightOfTitleBar(const Window& window);
// A view of `size` at `rightOffset` from the right edge, 3 points below the
// top: e.g. a 20 x 16 view at offset 10 in a 1000-wide window with a 22-high
// title bar => (970, 3, 20, 16), right-aligned.
TitleBarPlacement addViewToTitleBar(const Window& window, Size size, double rightOffset);
// A view just right of the centred title: x = width / 2 + (T - 86) / 2 +
// offset, where T is the title's minimum frame width (`titleMinimumWidth`,
// plus 20 with a document icon); y as above plus `verticalOffset`.
TitleBarPlacement addViewToTitleBarRightOfTitle(
    const Window& window, Size size, double titleMinimumWidth, double offset, double verticalOffset);
// The minimum frame width of a titled window for its title: the title's
// width plus the room of the window buttons and margins.
double minFrameWidthWithTitle(const WindowSystem& windowSystem, const std::string& title, bool hasDocumentIcon);

}

}
