#pragma once

#include <memory>
#include <string>

namespace lorvane {

class PaneCustomView;
class PreferencesViewController;
class View;
class WindowSystem;

// Shows a pane model in a view through the platform's widgets, one row per
// control in the order of its control-state table: a title label and the
// control (text field, secure field, check box, button, label; a pop-up
// button or radio group as a row of buttons, the selected one highlighted,
// with the number of an index its list lacks as a label; a combo box as a
// text field and a button per item; a table as the rows of its items around
// the selected one, or as an empty place that the pane's own view fills).
// Visible rows follow each other from the top, in columns where the pane
// asks for them; a hidden row leaves no gap. Widgets follow
// every change of the table, and what the user does to a widget goes to the
// pane's user actions. Widget identifiers are the outlet names (an item of
// a list "<outlet>/<index>").
//
// Threads: main thread only. Lifetime: borrows the pane and the view; the
// pane's change handler points here until the binder is destroyed.
class PaneBinder {
public:
    PaneBinder(PreferencesViewController& pane, View& container);
    ~PaneBinder();
    PaneBinder(const PaneBinder&) = delete;
    PaneBinder& operator=(const PaneBinder&) = delete;

private:
    void build();
    void layout();
    void show(const std::string& outlet);

    PreferencesViewController& pane_;
    View& container_;
    std::unique_ptr<PaneCustomView> customView_;
};

}
