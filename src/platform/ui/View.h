#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane {

class Window;

// What a view does with the mouse, when it handles the mouse itself (the
// dock's buttons: long press, right click, hover). Each handler may be empty.
struct MouseHandlers {
    std::function<void()> down;
    std::function<void()> up;
    std::function<void()> rightDown;
    std::function<void()> rightUp;
    std::function<void()> entered;
    std::function<void()> exited;
};

// A node of a window's retained view tree: an identifier (the outlet name
// the program gives it, e.g. "lockedAlertPasswordField"), a frame in its
// superview's coordinates, and its subviews, which it owns. The program
// builds the tree and lays it out itself (frames are set, never computed by
// the window system); the window system shows it, and a test reads it and
// acts on it as a user would.
//
// Setters tell the window's window system (WindowSystem::viewDidChange) so
// that a desktop can update what it shows.
//
// Threads: main thread only. Lifetime: a view is owned by its superview (or
// its window, for a content view); removeFromSuperview() hands it back.
class View {
public:
    explicit View(std::string identifier = {}, Rect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const std::string& identifier() const { return identifier_; }

    // In the superview's coordinates (bottom-left origin).
    Rect frame() const { return frame_; }
    void setFrame(Rect frame) { update(frame_, frame); }
    // The view's own coordinates: origin zero, the frame's size.
    Rect bounds() const { return Rect({}, frame_.size); }

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { update(hidden_, hidden); }
    // Whether the view or one of its superviews is hidden.
    bool isHiddenOrHasHiddenAncestor() const;

    double alphaValue() const { return alphaValue_; }
    void setAlphaValue(double alpha) { update(alphaValue_, alpha); }
    // Fills the bounds; nullopt draws nothing behind the content.
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color) { update(backgroundColor_, color); }
    // Rounds the corners of the background.
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { update(cornerRadius_, radius); }
    const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string toolTip) { update(toolTip_, std::move(toolTip)); }

    const MouseHandlers* mouseHandlers() const { return mouseHandlers_ ? &*mouseHandlers_ : nullptr; }
    void setMouseHandlers(std::optional<MouseHandlers> handlers) { mouseHandlers_ = std::move(handlers); }

    View* superview() const { return superview_; }
    Window* window() const { return window_; }
    const std::vector<std::unique_ptr<View>>& subviews() const { return subviews_; }

    template <class T> T& addSubview(std::unique_ptr<T> view)
    {
        T& added = *view;
        adopt(std::move(view));
        return added;
    }
    // Takes the view out of its superview and hands it to the caller; null
    // for a view without superview (a window's content view stays there).
    std::unique_ptr<View> removeFromSuperview();

    // This view or the first descendant (depth first, in subview order) with
    // the identifier; null when none has it.
    View* findView(std::string_view identifier);
    template <class T> T* find(std::string_view identifier) { return dynamic_cast<T*>(findView(identifier)); }

    // A rectangle of the view's bounds in its window's content coordinates.
    Rect convertToWindow(Rect rect) const;

protected:
    // Tells the window system that something it shows changed.
    void changed();
    // Sets a property and tells the window system.
    template <class T, class U> void update(T& property, U&& value)
    {
        property = std::forward<U>(value);
        changed();
    }

private:
    friend class Window;
    void adopt(std::unique_ptr<View> view);
    void setWindow(Window* window);

    std::string identifier_;
    Rect frame_;
    bool hidden_ = false;
    double alphaValue_ = 1;
    std::optional<Color> backgroundColor_;
    double cornerRadius_ = 0;
    std::string toolTip_;
    std::optional<MouseHandlers> mouseHandlers_;
    View* superview_ = nullptr;
    Window* window_ = nullptr;
    std::vector<std::unique_ptr<View>> subviews_;
};

}
