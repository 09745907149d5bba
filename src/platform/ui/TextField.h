#pragma once

#include "platform/core/Data.h"
#include "platform/ui/View.h"

#include <functional>
#include <string_view>

namespace lorvane {

// A one-line field the user types into. A secure field shows bullets; its
// text lives in a wiping buffer, as every field's does.
//
// Editing: what the user types (userTyped, from the window system or a test
// in the user's place) is the field's text at once, and the field is being
// edited until editing ends: Return in the field, the focus leaving it, or
// the window ending every edit (Window::endEditing, before the program acts
// on what was typed). Then the editing-ended action runs, once per edit; a
// text the program sets meanwhile replaces the edit and ends it unseen.
class TextField : public View {
public:
    enum class Kind { Plain, Secure };

    explicit TextField(std::string identifier = {}, Rect frame = {}, Kind kind = Kind::Plain);

    bool isSecure() const { return kind_ == Kind::Secure; }

    const SecureString& stringValue() const { return value_; }
    // The program's text: an edit under way is dropped.
    void setStringValue(std::string_view value)
    {
        edited_ = false;
        update(value_, SecureString(value));
    }

    // The user's typing: the whole text of the field now.
    void userTyped(std::string_view text)
    {
        edited_ = true;
        update(value_, SecureString(text));
    }
    bool isBeingEdited() const { return edited_; }
    // Ends the edit under way, if any: runs the editing-ended action (which
    // may destroy the field).
    void endEditing();
    // Runs when an edit ends (see above): where the program takes the typed text.
    void setEditingEndedAction(std::function<void()> action) { editingEndedAction_ = std::move(action); }

    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { update(editable_, editable); }

    // Runs when the user presses Return in the field, after the edit ended;
    // without one, Return presses the window's default button.
    const std::function<void()>& action() const { return action_; }
    void setAction(std::function<void()> action) { action_ = std::move(action); }

private:
    Kind kind_;
    SecureString value_;
    bool editable_ = true;
    bool edited_ = false;
    std::function<void()> action_;
    std::function<void()> editingEndedAction_;
};

}
