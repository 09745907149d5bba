#include "platform/ui/View.h"

#include "platform/core/Assert.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <utility>

namespace lorvane {

View::View(std::string identifier, Rect frame)
    : identifier_(std::move(identifier))
    , frame_(frame)
{
}

View::~View() = default;

bool View::isHiddenOrHasHiddenAncestor() const
{
    for (const View* view = this; view; view = view->superview_) {
        if (view->hidden_)
            return true;
    }
    return false;
}

void View::adopt(std::unique_ptr<View> view)
{
    LORVANE_ASSERT(view && !view->superview_ && view.get() != this);
    view->superview_ = this;
    view->setWindow(window_);
    subviews_.push_back(std::move(view));
    changed();
}

std::unique_ptr<View> View::removeFromSuperview()
{
    if (!superview_)
        return nullptr;
    View* superview = superview_;
    auto found = std::find_if(superview->subviews_.begin(), superview->subviews_.end(),
        [this](const std::unique_ptr<View>& view) { return view.get() == this; });
    LORVANE_ASSERT(found != superview->subviews_.end());
    std::unique_ptr<View> self = std::move(*found);
    superview->subviews_.erase(found);
    setWindow(nullptr);
    superview_ = nullptr;
    superview->changed();
    return self;
}

View* View::findView(std::string_view identifier)
{
    if (identifier_ == identifier)
        return this;
    for (const auto& subview : subviews_) {
        if (View* found = subview->findView(identifier))
            return found;
    }
    return nullptr;
}

Rect View::convertToWindow(Rect rect) const
{
    for (const View* view = this; view; view = view->superview_) {
        rect.origin.x += view->frame_.origin.x;
        rect.origin.y += view->frame_.origin.y;
    }
    return rect;
}

void View::changed()
{
    if (window_)
        window_->viewChanged(*this);
}

void View::setWindow(Window* window)
{
    if (window_ == window)
        return;
    if (window_)
        window_->viewWillLeave(*this);
    window_ = window;
    for (const auto& subview : subviews_)
        subview->setWindow(window);
}

}
