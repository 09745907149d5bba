#pragma once

#include "platform/core/Data.h"
#include "platform/ui/Geometry.h"
#include "preferences/MBPreferencesModule.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The kinds of control a pane shows.
// A Table is a list setting shown by the pane's own view (makeCustomView):
// the control-state table only reserves its place and tells of changes.
enum class ControlKind { Label, TextField, SecureTextField, CheckBox, Button, PopUpButton, RadioGroup, Table };

// What one control of a pane shows, keyed by its outlet name in the pane's
// control-state table. Text fields hold `text` (secure fields `secureText`,
// in a wiping buffer), check boxes `state`, pop-up buttons and radio groups
// `items` and `selectedIndex` (-1: nothing selected).
struct ControlState {
    ControlKind kind = ControlKind::Label;
    std::string title;
    std::string text;
    SecureString secureText;
    bool state = false;
    std::vector<std::string> items;
    int selectedIndex = -1;
    bool enabled = true;
    bool hidden = false;
};

// One row of a pane's binding table: the control `outlet` shows and edits
// the setting `settingKey` (plain name) as `kind`; a pop-up or radio group
// takes its titles from the option list `optionList`; `transformer` names
// the value transformer between setting and control (empty: none).
struct Binding {
    std::string outlet;
    std::string settingKey;
    ControlKind kind;
    std::string optionList;
    std::string transformer;
};

class View;

// What a pane shows beyond its control-state table (a table with editable
// cells), built into the binder's view of the pane and told of every change
// of the table (outlets of the pane's Table controls included).
class PaneCustomView {
public:
    virtual ~PaneCustomView() = default;
    virtual void controlChanged(const std::string& outlet) = 0;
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

    // The height of a row of the pane's layout and the pane's width.
    static constexpr double kRowHeight = 30;
    static constexpr double kPaneWidth = 668;
    // The height of a Table control's place.
    static constexpr double kTableHeight = 216;
    static double heightOf(ControlKind kind) { return kind == ControlKind::Table ? kTableHeight : kRowHeight; }

    Size viewSize() const override;
    void willBeDisplayed() override { loadBoundControls(); }

    const std::vector<std::string>& controlOrder() const { return order_; }
    const ControlState* control(std::string_view outlet) const;
    const std::vector<Binding>& bindings() const { return bindings_; }
    const Binding* bindingFor(std::string_view outlet) const;

    void setChangeHandler(ChangeHandler handler) { changeHandler_ = std::move(handler); }

    // What a user does; false when the control does not exist, is disabled
    // or hidden, or is of another kind.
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
    // Runs after a user edit of the control, after its setting was written.
    virtual void controlEdited(const std::string&) { }

private:
    void writeBinding(const Binding& binding, const ControlState& state);

    std::vector<std::string> order_;
    std::map<std::string, ControlState, std::less<>> controls_;
    std::vector<Binding> bindings_;
    std::map<std::string, std::function<void()>, std::less<>> actions_;
    ChangeHandler changeHandler_;
};

}
