#pragma once

#include "app/QVTDockItem.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Displays.h"
#include "platform/ui/Window.h"

#include <memory>
#include <optional>
#include <vector>

namespace lorvane {

class Input;
class QVTDockItemButton;
class WindowSystem;

// The dock bar: a borderless window along the bottom edge of a screen, across
// its whole width, at level 30, with three rows of items. Icon items become
// QVTDockItemButtons of the bar's icon size; other items bring their own
// view. Every view is centred vertically; the left row runs from the left
// edge, the centre row follows it (it is not centred), the right row runs
// from the right edge leftwards in array order; 8 points from the edges and
// between views.
//
// The bar owns the items it shows (their timers stop with it). Laying out a
// row again removes that row's earlier views first.
//
// Threads: main thread only. Lifetime: borrows the runtime, the window
// system and the input, which outlive it.
class QVTDockController {
public:
    static constexpr double kMinimumHeight = 40;
    static constexpr double kSpacing = 8;
    static constexpr int kDockWindowLevel = 30;
    // Stationary, auxiliary in full-screen spaces, no full-screen tiling.
    static constexpr uint64_t kCollectionBehavior = 4368;

    // The bar for the setting `taskBarHeight` (at least kMinimumHeight); other
    // programs may not capture it when `blockCapture`.
    QVTDockController(Runtime& runtime, WindowSystem& windowSystem, Input& input, double taskBarHeight, bool blockCapture);
    ~QVTDockController();
    QVTDockController(const QVTDockController&) = delete;
    QVTDockController& operator=(const QVTDockController&) = delete;

    // Each lays out its row and returns the buttons made for its icon items,
    // in row order.
    std::vector<QVTDockItemButton*> setLeftItems(std::vector<std::unique_ptr<QVTDockItem>> items);
    std::vector<QVTDockItemButton*> setCenterItems(std::vector<std::unique_ptr<QVTDockItem>> items);
    std::vector<QVTDockItemButton*> setRightItems(std::vector<std::unique_ptr<QVTDockItem>> items);

    void showDockOnScreen(const std::optional<Screen>& screen);
    void moveDockToScreen(const std::optional<Screen>& screen);
    // Places the bar again on the screen its window is on.
    void adjustDock();
    void hideDock();

    Window& dockWindow() { return *dockWindow_; }
    double height() const { return height_; }
    double verticalPadding() const { return 0.1 * height_; }
    double iconSize() const { return height_ - 2 * verticalPadding(); }
    // The bar's frame on `screen`: its origin and width, the bar's height; a
    // zero origin and width without a screen.
    static Rect calculatedFrame(const std::optional<Screen>& screen, double height);

private:
    enum class RowKind { Left, Center, Right };
    struct Row {
        std::vector<std::unique_ptr<QVTDockItem>> items;
        std::vector<View*> views;
    };
    std::vector<QVTDockItemButton*> setItems(RowKind kind, std::vector<std::unique_ptr<QVTDockItem>> items);
    Row& row(RowKind kind);
    // Positions every row's views for the window's width now; a shown bar's
    // buttons then look where the pointer is.
    void layout();
    void setCalculatedFrame(const std::optional<Screen>& screen);

    Runtime& runtime_;
    WindowSystem& windowSystem_;
    Input& input_;
    double height_;
    std::unique_ptr<Window> dockWindow_;
    Row left_;
    Row center_;
    Row right_;
};

}
