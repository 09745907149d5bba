#pragma once

#include "platform/core/Data.h"

#include <map>
#include <memory>
#include <string>

namespace lorvane {

class PaneCustomView;
class PreferencesViewController;
class View;
class WindowSystem;
struct ControlState;

// Shows a pane model in a view through the platform's widgets, one row per
// control in the order of its control-state table: a title label and the
// control (text field, secure field, check box, button, label, pop-up
// button; a radio group as a row of buttons, the selected one highlighted;
// beside a pop-up or radio group the number of an index its list lacks, as a
// label; a combo box as a text field and a button per item; a table as a
// TableView of its items, or of the columns and rows the pane's own view
// gives it, which scrolls and keeps the selected row in view). The titles' column is as wide as the pane's widest
// title, and buttons, pop-ups and the items of a row are as wide as the
// window system's fitting size of their titles, so that no title is cut.
// Visible rows follow each other from the top, in columns where the pane
// asks for them; a hidden row leaves no gap. Widgets follow
// every change of the table, and what the user does to a widget goes to the
// pane's user actions; a text field hands its text to the pane when its edit
// ends (Return, the focus leaving it, the window ending every edit). Widget
// identifiers are the outlet names (an item of a list "<outlet>/<index>").
//
// Threads: main thread only. Lifetime: borrows the pane and the view; the
// pane's change handler points here until the binder is destroyed.
class PaneBinder {
public:
    // The window system measures the titles.
    PaneBinder(PreferencesViewController& pane, View& container, const WindowSystem& windowSystem);
    // The width of each of the pane's columns: the pane's usual width, or
    // wider where a control's whole texts need more room beside the titles.
    static double columnWidth(const PreferencesViewController& pane, const WindowSystem& windowSystem);
    ~PaneBinder();
    PaneBinder(const PaneBinder&) = delete;
    PaneBinder& operator=(const PaneBinder&) = delete;

private:
    void build();
    void layout();
    void show(const std::string& outlet);
    // The label with the number of an index the control's list lacks, or none.
    void showNumber(View& row, const ControlState& state, const std::string& outlet, double x, double top);
    static std::string titleOf(const ControlState& state);
    static double widthOf(const View& view, const WindowSystem& windowSystem);
    double widthOf(const View& view) const { return widthOf(view, windowSystem_); }
    // Where the controls start right of the titles (the widest title, but no
    // wider than leaves the narrowest control room in the usual width).
    static double controlX(const PreferencesViewController& pane, const WindowSystem& windowSystem);

    PreferencesViewController& pane_;
    View& container_;
    const WindowSystem& windowSystem_;
    double columnWidth_ = 0;
    // Where the controls start right of the titles, and their width.
    double controlX_ = 0;
    double controlWidth_ = 0;
    std::unique_ptr<PaneCustomView> customView_;
    // What each text field was last given of its pane's text.
    std::map<std::string, SecureString, std::less<>> shownTexts_;
};

}
