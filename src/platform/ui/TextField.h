#pragma once

#include "platform/core/Data.h"
#include "platform/ui/View.h"

#include <functional>
#include <string_view>

namespace lorvane {

// A one-line field the user types into. A secure field shows bullets; its
// text lives in a wiping buffer, as every field's does.
class TextField : public View {
public:
    enum class Kind { Plain, Secure };

    explicit TextField(std::string identifier = {}, Rect frame = {}, Kind kind = Kind::Plain);

    bool isSecure() const { return kind_ == Kind::Secure; }

    const SecureString& stringValue() const { return value_; }
    void setStringValue(std::string_view value) { update(value_, SecureString(value)); }

    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { update(editable_, editable); }

    // Runs when the user presses Return in the field; without one, Return
    // presses the window's default button.
    const std::function<void()>& action() const { return action_; }
    void setAction(std::function<void()> action) { action_ = std::move(action); }

private:
    Kind kind_;
    SecureString value_;
    bool editable_ = true;
    std::function<void()> action_;
};

}
