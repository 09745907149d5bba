#pragma once

#include "platform/ui/View.h"

#include <functional>
#include <string>

namespace lorvane {

// A check box with its title. Clicking it toggles it, then runs its action.
class CheckBox : public View {
public:
    CheckBox(std::string identifier, Rect frame, std::string title);

    const std::string& title() const { return title_; }
    bool isTicked() const { return ticked_; }
    void setTicked(bool ticked) { update(ticked_, ticked); }

    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // What a click does: toggles and runs the action.
    void performClick();

private:
    std::string title_;
    bool ticked_ = false;
    std::function<void()> action_;
};

}
