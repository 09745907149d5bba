#pragma once

#include "platform/ui/Window.h"

#include <memory>
#include <string_view>

namespace lorvane {

class WindowSystem;

// The progress panel: a small translucent panel (kind "HUDPanel", never key
// or main) with a spinning progress indicator, made on the first show and
// reused after that.
//
// Threads: main thread only. Lifetime: borrows the window system, which
// outlives it.
class HUDController {
public:
    static constexpr std::string_view kProgressIndicator = "progressIndicator";
    static constexpr std::string_view kBackgroundView = "progressIndicatorBackground";
    static constexpr double kPanelSize = 200;
    static constexpr double kCornerRadius = 20;
    static constexpr double kAlpha = 0.75;

    explicit HUDController(WindowSystem& windowSystem);
    ~HUDController();
    HUDController(const HUDController&) = delete;
    HUDController& operator=(const HUDController&) = delete;

    // Centres the panel, at the modal-panel level through the level mapper,
    // and brings it front.
    void showHUDProgressIndicator();
    void hideHUDProgressIndicator();
    // The panel once it was shown, else null.
    Window* progressIndicatorHUD() const { return panel_.get(); }

private:
    WindowSystem& windowSystem_;
    std::unique_ptr<Window> panel_;
};

}
