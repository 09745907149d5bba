#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

#include <utility>

namespace lorvane {

void Label::setAttributedStringValue(AttributedString text)
{
    text_ = std::move(text);
    changed();
}

void Label::setAlignment(TextAlignment alignment)
{
    alignment_ = alignment;
    changed();
}

void Label::setLineBreakMode(LineBreakMode mode)
{
    lineBreakMode_ = mode;
    changed();
}

TextField::TextField(std::string identifier, Rect frame, Kind kind)
    : View(std::move(identifier), frame)
    , kind_(kind)
{
}

void TextField::setStringValue(std::string_view value)
{
    value_ = SecureString(value);
    changed();
}

void TextField::setEditable(bool editable)
{
    editable_ = editable;
    changed();
}

CheckBox::CheckBox(std::string identifier, Rect frame, std::string title)
    : View(std::move(identifier), frame)
    , title_(std::move(title))
{
}

void CheckBox::setTicked(bool ticked)
{
    ticked_ = ticked;
    changed();
}

void CheckBox::performClick()
{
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

void Button::setTitle(std::string title)
{
    title_ = std::move(title);
    changed();
}

void Button::setImage(std::optional<Image> image)
{
    image_ = std::move(image);
    changed();
}

void Button::setBordered(bool bordered)
{
    bordered_ = bordered;
    changed();
}

void Button::setHighlighted(bool highlighted)
{
    highlighted_ = highlighted;
    changed();
}

void Button::setEnabled(bool enabled)
{
    enabled_ = enabled;
    changed();
}

void Button::performClick()
{
    if (!enabled_)
        return;
    // A copy: the action may destroy the button (by closing its window).
    if (std::function<void()> action = action_)
        action();
}

void TextView::setAttributedString(AttributedString text)
{
    text_ = std::move(text);
    changed();
}

void TextView::setEditable(bool editable)
{
    editable_ = editable;
    changed();
}

void TextView::setScrollOffset(double offset)
{
    scrollOffset_ = offset;
    changed();
}

void ProgressIndicator::startAnimation()
{
    animating_ = true;
    changed();
}

void ProgressIndicator::stopAnimation()
{
    animating_ = false;
    changed();
}

void ProgressIndicator::setDarkAppearance(bool dark)
{
    darkAppearance_ = dark;
    changed();
}

void ImageView::setImage(std::optional<Image> image)
{
    image_ = std::move(image);
    changed();
}

}
