#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

#include <utility>

namespace lorvane {

TextField::TextField(std::string identifier, Rect frame, Kind kind)
    : View(std::move(identifier), frame)
    , kind_(kind)
{
}

void TextField::endEditing()
{
    if (!edited_)
        return;
    edited_ = false;
    // A copy: the action may destroy the field.
    if (std::function<void()> action = editingEndedAction_)
        action();
}

CheckBox::CheckBox(std::string identifier, Rect frame, std::string title)
    : View(std::move(identifier), frame)
    , title_(std::move(title))
{
}

void CheckBox::performClick()
{
    if (!enabled_)
        return;
    setTicked(!ticked_);
    // A copy: the action may destroy the check box.
    if (std::function<void()> action = action_)
        action();
}

Button::Button(std::string identifier, Rect frame, std::string title)
    : View(std::move(identifier), frame)
    , title_(std::move(title))
{
}

void Button::performClick()
{
    if (!enabled_)
        return;
    // A copy: the action may destroy the button (by closing its window).
    if (std::function<void()> action = action_)
        action();
}

bool PopUpButton::isItemEnabled(size_t index) const
{
    return enabled_ && (index >= itemsEnabled_.size() || itemsEnabled_[index]);
}

bool PopUpButton::performChoice(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= items_.size() || !isItemEnabled(static_cast<size_t>(index)))
        return false;
    selectItem(index);
    // A copy: the action may destroy the pop-up.
    if (std::function<void()> action = action_)
        action();
    return true;
}

}
