#pragma once

#include "platform/core/Data.h"
#include "platform/ui/Geometry.h"
#include "preferences/MBPreferencesModule.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The kinds of control a pane shows.
// A combo box is a text field that also offers `items` to pick from. A Table
// shows a list: either `items` as its rows (the pane keeps the records and
// the selection; `columns` titles its columns, and `cells` holds each row's
// texts after the first), or, when the pane has its own view of it
// (makeCustomView), the control-state table only reserves its place and
// tells of changes.
enum class ControlKind { Label, TextField, SecureTextField, CheckBox, Button, PopUpButton, RadioGroup, ComboBox, Table };

// What one control of a pane shows, keyed by its outlet name in the pane's
// control-state table. Text fields hold `text` (secure fields `secureText`,
// in a wiping buffer), check boxes `state`, pop-up buttons and radio groups
// `items` and `selectedIndex` (-1: nothing selected); a radio group's single
// items may be disabled (`itemEnabled`, empty: all follow `enabled`). A
// control that stands for a folder names its icon in `imageName`. A
// `selectable` label lets the user select and copy its text while enabled.
// `wholeTexts` are texts the control must show whole whenever it holds them
// (a key of 64 digits): it is made as wide as the widest of them, and the
// pane wider where that needs it. A label of a long text (a user agent)
// takes `lines` rows of the layout, in which its text wraps.
struct ControlState {
    ControlKind kind = ControlKind::Label;
    std::string title;
    std::string text;
    SecureString secureText;
    bool state = false;
    std::vector<std::string> items;
    // A Table's column titles (none: one column without a header), their
    // widths (0 or none: they share what the others leave) and, per row, the
    // texts of the columns after the first.
    std::vector<std::string> columns;
    std::vector<double> columnWidths;
    std::vector<std::vector<std::string>> cells;
    int selectedIndex = -1;
    std::vector<bool> itemEnabled;
    std::string imageName;
    bool selectable = false;
    std::vector<std::string> wholeTexts;
    size_t lines = 1;
    bool enabled = true;
    bool hidden = false;
};

// One row of a pane's binding table: the control `outlet` shows and edits
// the setting `settingKey` (plain name) as `kind`; a pop-up or radio group
// takes its titles from the option list `optionList`; `transformer` names
// the value transformer between setting and control (empty: none). A text
// field or combo box bound to a number setting shows and takes its decimal
// text. `byPane`: the pane reads or writes the setting itself in its actions
// (the control stands for it but is not loaded or written by the binding).
struct Binding {
    std::string outlet;
    std::string settingKey;
    ControlKind kind;
    std::string optionList;
    std::string transformer;
    bool byPane = false;
};

class View;

// What a pane shows beyond its control-state table (a table with editable
// cells), built into the binder's view of the pane and told of every change
// of the table (outlets of the pane's Table controls included).
class PaneCustomView {
public:
    virtual ~PaneCustomView() = default;
    virtual void controlChanged(const std::string& outlet) = 0;
    // Whether it shows the Table control's rows itself, in the table the
    // binder made for it.
    virtual bool showsTable(const std::string& outlet) const = 0;
};

// The common pane of the preferences window, a model without toolkit code:
// - a control-state table keyed by outlet name, in the order the controls
//   are laid out, with a handler told of every change (the binder's);
// - actions as methods: userSetText, userSetState, userSelect and userClick
//   are what a user does to a control; each updates the table, writes a
//   bound setting, and runs the control's action;
// - a binding table: bound controls show their setting when the pane is
//   shown (loadBoundControls, which writes nothing) and write it when the
//   user edits them.
//
// Threads: main thread only.
class PreferencesViewController : public MBPreferencesModule {
public:
    using ChangeHandler = std::function<void(const std::string& outlet)>;
    // Tells the person that a text was refused, and why.
    using TextRefusedHandler = std::function<void(const std::string& message)>;

    // The height of a row of the pane's layout and the width of a column:
    // two columns, and the tallest pane, fit a 1280 x 800 screen.
    static constexpr double kRowHeight = 28;
    static constexpr double kPaneWidth = 620;
    // The height of a Table control's place; its table scrolls.
    static constexpr double kTableHeight = 216;
    static double heightOf(const ControlState& state)
    {
        return state.kind == ControlKind::Table ? kTableHeight : kRowHeight * static_cast<double>(std::max<size_t>(state.lines, 1));
    }
    // Where each shown control goes (hidden ones are left out), in the order
    // of the control-state table: a column (kPaneWidth wide) and the height
    // above the control in it. A pane laid out in columns (setColumnHeight)
    // starts a new column where the next control would pass that height.
    struct Placement {
        size_t column;
        double top;
    };
    std::map<std::string, Placement, std::less<>> layout(size_t* columns, double* height) const;
    // The same for the controls that `shown` names, hidden or not.
    std::map<std::string, Placement, std::less<>> layoutOf(
        const std::function<bool(const std::string& outlet)>& shown, size_t* columns, double* height) const;
    // The size of a pane whose controls take these columns and this height.
    static Size sizeOfLayout(size_t columns, double height);

    Size viewSize() const override;
    void willBeDisplayed() override { loadBoundControls(); }

    const std::vector<std::string>& controlOrder() const { return order_; }
    const ControlState* control(std::string_view outlet) const;
    const std::vector<Binding>& bindings() const { return bindings_; }
    // The binding that loads and writes the control (none for settings the
    // pane handles itself).
    const Binding* bindingFor(std::string_view outlet) const;

    void setChangeHandler(ChangeHandler handler) { changeHandler_ = std::move(handler); }
    void setTextRefusedHandler(TextRefusedHandler handler) { textRefusedHandler_ = std::move(handler); }

    // What a user does; false when the control does not exist, is disabled
    // or hidden, or is of another kind. A text a settings file cannot hold
    // (a control character, see plist::whyXmlCannotHold) is refused: the
    // control keeps the text it had, the text-refused handler says why,
    // naming the setting, and userSetText answers false.
    bool userSetText(std::string_view outlet, std::string_view text);
    bool userSetState(std::string_view outlet, bool state);
    bool userSelect(std::string_view outlet, int index);
    bool userClick(std::string_view outlet);

    // Shows every bound setting in its control; writes nothing.
    void loadBoundControls();

    // The pane's own view of its Table controls, built into `container`
    // (the binder's view of the pane, whose rows are "<outlet>#row"); null
    // when the pane has none. It lives no longer than the binder.
    virtual std::unique_ptr<PaneCustomView> makeCustomView(View&) { return nullptr; }

    // The scroll position that shows the top of a document of the given
    // height in a clip view of the given height: 0 for a flipped document,
    // else the document's top minus the clip's height.
    static double scrollToTop(bool flipped, double documentOriginY, double documentHeight, double clipHeight);

    // A path with the home folder written as "~", and back.
    static std::string abbreviatingWithTildeInPath(const std::string& path);
    static std::string expandingTildeInPath(const std::string& path);

protected:
    PreferencesViewController() = default;

    ControlState& addControl(std::string outlet, ControlKind kind, std::string title = {});
    void addBinding(Binding binding);
    void setAction(std::string outlet, std::function<void()> action);
    ControlState& mutableControl(std::string_view outlet);
    // Tells the change handler that the control's state changed.
    void controlChanged(const std::string& outlet);
    void setText(std::string_view outlet, std::string text);
    void setSecureText(std::string_view outlet, std::string_view text);
    void setState(std::string_view outlet, bool state);
    void setEnabled(std::string_view outlet, bool enabled);
    void setHidden(std::string_view outlet, bool hidden);
    void selectIndex(std::string_view outlet, int index);
    void setItems(std::string_view outlet, std::vector<std::string> items);
    // A Table's rows: the first column's texts and, per row, the others'.
    void setRows(std::string_view outlet, std::vector<std::string> items, std::vector<std::vector<std::string>> cells);
    void setItemEnabled(std::string_view outlet, size_t item, bool enabled);
    // Fills a pop-up button or radio group from the option list of that name.
    void setOptionList(std::string_view outlet, std::string_view optionList);
    // The column height of the tall panes: 16 rows.
    static constexpr double kColumnHeight = 16 * kRowHeight;
    // Lays the pane out in columns of at most this height (0: one column).
    void setColumnHeight(double height) { columnHeight_ = height; }
    // Whether a settings file can hold the text typed for the setting
    // `settingName`; when not, the text-refused handler says why.
    bool acceptsText(std::string_view settingName, std::string_view text);
    // Runs after a user edit of the control, after its setting was written.
    virtual void controlEdited(const std::string&) { }

    // Settings read and written by the panes' own actions (plain names).
    static bool boolSetting(std::string_view name);
    static void setBoolSetting(std::string_view name, bool value);
    static void setIntegerSetting(std::string_view name, int64_t value);

    // A folder pop-up: its first item (and the outlet `item`, the menu item)
    // carries the folder's display name and icon, its second item
    // "Other..." chooses another folder. An empty `path` shows no title and
    // no icon. Item 0 is selected.
    static constexpr std::string_view kOtherFolderItem = "Other...";
    void showFolder(std::string_view popUp, std::string_view item, const std::string& path);

private:
    // False when the control's value cannot be stored (a number setting
    // given text that is no number, a transformer refusing it): the setting
    // keeps its value and the control shows it again.
    bool writeBinding(const Binding& binding, const ControlState& state);
    // The setting a control stands for (its binding's, the pane's own
    // included), else the control's title.
    std::string settingNameOf(std::string_view outlet) const;
    void loadBinding(const Binding& binding);

    std::vector<std::string> order_;
    std::map<std::string, ControlState, std::less<>> controls_;
    std::vector<Binding> bindings_;
    std::map<std::string, std::function<void()>, std::less<>> actions_;
    ChangeHandler changeHandler_;
    TextRefusedHandler textRefusedHandler_;
    double columnHeight_ = 0;
};

}
