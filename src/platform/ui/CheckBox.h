#pragma once

#include "platform/ui/View.h"

#include <functional>
#include <string>

namespace lorvane {

// A check box with its title. Clicking it toggles it, then runs its action;
// a disabled check box takes no clicks.
class CheckBox : public View {
public:
    CheckBox(std::string identifier, Rect frame, std::string title);

    const std::string& title() const { return title_; }
    bool isTicked() const { return ticked_; }
    void setTicked(bool ticked) { update(ticked_, ticked); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { update(enabled_, enabled); }

    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // What a click does: toggles and runs the action.
    void performClick();

private:
    std::string title_;
    bool ticked_ = false;
    bool enabled_ = true;
    std::function<void()> action_;
};

}
