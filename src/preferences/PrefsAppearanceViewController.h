#pragma once

#include "preferences/PreferencesViewController.h"

namespace lorvane {

class PreferencesController;

// The User Interface pane: the view mode (browser window, full screen,
// touch optimized), the main window's size and place, tool bar, task bar,
// zoom and dictionary look-up.
//
// The view-mode group enables the window size and place for the browser
// window only and the touch exit for the touch-optimized mode; choosing a
// row writes "touchOptimized" and "browserScreenKeyboard" (YES for the
// touch-optimized row) and, once per pane, warns when the window shows and
// the kiosk mode creates a new desktop. Showing the pane sets control states
// only: a file whose screen keyboard is on without touch optimization keeps
// both settings. The page and text zoom boxes enable their zoom-mode rows
// and move the zoom mode ("zoomMode", 0 page, 1 text) to the zoom still on.
//
// Threads: main thread only. Lifetime: borrows its preferences controller,
// which owns it.
class PrefsAppearanceViewController final : public PreferencesViewController {
public:
    static constexpr int kTouchOptimizedRow = 2;
    static constexpr std::string_view kTouchOptimizedWarning = "Touch Optimized Mode Warning";

    explicit PrefsAppearanceViewController(PreferencesController& preferencesController);

    std::string title() const override { return "User Interface"; }
    std::string identifier() const override { return "AppearancePane"; }
    std::string imageName() const override { return "Appearance.icns"; }
    void willBeDisplayed() override;

    void browserViewModeMatrix();
    void enableBrowserWindowToolbarButton();
    void showTaskBarButton();
    void enablePageZoomButton();
    void enableTextZoomButton();
    bool touchOptimizedWarning() const { return touchOptimizedWarning_; }

private:
    void updateViewModeControls();
    // The zoom rule for the box of `row` (0 page, 1 text) just changed.
    void zoomChanged(int row);

    PreferencesController& preferencesController_;
    bool touchOptimizedWarning_ = false;
};

}
