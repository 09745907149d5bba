#pragma once

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// A push button with a title, an image or both. A click runs its action
// while it is enabled; a button with mouse handlers (View::setMouseHandlers)
// gets the presses instead and decides itself when to performClick().
class Button : public View {
public:
    // The key equivalents of a window's default button and cancel button.
    static constexpr std::string_view kReturnKeyEquivalent = "\r";
    static constexpr std::string_view kEscapeKeyEquivalent = "\x1b";

    Button(std::string identifier, Rect frame, std::string title);

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { update(title_, std::move(title)); }
    const std::optional<Image>& image() const { return image_; }
    void setImage(std::optional<Image> image) { update(image_, std::move(image)); }
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered) { update(bordered_, bordered); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { update(highlighted_, highlighted); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { update(enabled_, enabled); }
    // The key that presses the button: kReturnKeyEquivalent makes it the
    // window's default button.
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }

    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // Runs the action when the button is enabled.
    void performClick();

private:
    std::string title_;
    std::optional<Image> image_;
    bool bordered_ = true;
    bool highlighted_ = false;
    bool enabled_ = true;
    std::string keyEquivalent_;
    std::function<void()> action_;
};

}
