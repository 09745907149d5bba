#include "platform/ui/Window.h"

#include "platform/core/Assert.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WindowSystem.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lorvane {

Window::Window(WindowSystem& system, WindowHandle handle, WindowSpec spec)
    : system_(system)
    , handle_(handle)
    , kind_(std::move(spec.kind))
    , style_(spec.style)
    , traits_(spec.traits)
    , frame_(spec.frame)
{
    setContentView(std::make_unique<View>());
}

Window::~Window()
{
    system_.forget(*this);
    contentView_->setWindow(nullptr);
}

void Window::setFrame(Rect frame)
{
    takeFrame(frame);
    changed();
}

void Window::takeFrame(Rect frame)
{
    frame_ = frame;
    contentView_->frame_ = Rect({}, contentRect().size);
}

Rect Window::contentRect() const
{
    if (style_ == WindowStyle::Borderless)
        return frame_;
    Rect content = frame_;
    content.size.height = std::max(0.0, content.size.height - kTitleBarHeight);
    return content;
}

void Window::center()
{
    std::optional<Screen> onScreen = screen();
    if (!onScreen) {
        std::vector<Screen> screens = system_.displays().screens();
        if (screens.empty())
            return;
        onScreen = screens.front();
    }
    const Rect area = onScreen->visibleFrame;
    setFrame(Rect(area.midX() - frame_.size.width / 2, area.midY() - frame_.size.height / 2, frame_.size.width,
        frame_.size.height));
}

std::optional<Screen> Window::screen() const
{
    std::optional<Screen> best;
    double bestArea = 0;
    for (const Screen& candidate : system_.displays().screens()) {
        const Rect overlap = candidate.frame.intersection(frame_);
        const double area = overlap.size.width * overlap.size.height;
        if (area > bestArea) {
            bestArea = area;
            best = candidate;
        }
    }
    return best;
}

Rect Window::convertToScreen(Rect rect) const
{
    const Rect content = contentRect();
    rect.origin.x += content.origin.x;
    rect.origin.y += content.origin.y;
    return rect;
}

void Window::setLevel(int requestedLevel) { setLevelExact(system_.mappedLevel(requestedLevel)); }

void Window::setContentView(std::unique_ptr<View> view)
{
    LORVANE_ASSERT(view && !view->superview());
    if (contentView_)
        contentView_->setWindow(nullptr);
    contentView_ = std::move(view);
    contentView_->frame_ = Rect({}, contentRect().size);
    contentView_->setWindow(this);
    changed();
}

void Window::orderFront()
{
    if (!closed_)
        system_.orderWindowFront(*this);
}

void Window::orderOut()
{
    if (!closed_)
        system_.orderWindowOut(*this);
}

void Window::makeKeyAndOrderFront()
{
    if (!closed_)
        system_.makeWindowKeyAndOrderFront(*this);
}

void Window::close()
{
    if (!closed_)
        system_.closeWindow(*this);
}

bool Window::performClose()
{
    if (closed_ || !closeButtonEnabled_ || !closeHandler_)
        return false;
    // A copy: the handler may replace itself or destroy this window, and
    // then answers false.
    const std::function<bool()> handler = closeHandler_;
    if (!handler())
        return false;
    close();
    return true;
}

void Window::setDropHandler(DropHandler handler)
{
    dropHandler_ = std::move(handler);
    changed();
}

bool Window::performDrop(const std::vector<std::string>& paths)
{
    if (closed_ || !dropHandler_)
        return false;
    // A copy: the handler may replace itself.
    const DropHandler handler = dropHandler_;
    return handler(paths);
}

bool Window::isKeyWindow() const { return system_.keyWindow() == this; }

bool Window::isMainWindow() const { return system_.mainWindow() == this; }

bool Window::makeFirstResponder(View* view)
{
    if (view && view->window() != this)
        return false;
    View* previous = std::exchange(firstResponder_, view);
    if (auto* field = dynamic_cast<TextField*>(previous); field && previous != view)
        field->endEditing();
    return true;
}

namespace {

TextField* fieldBeingEdited(View& view)
{
    if (auto* field = dynamic_cast<TextField*>(&view); field && field->isBeingEdited())
        return field;
    for (const auto& subview : view.subviews()) {
        if (TextField* found = fieldBeingEdited(*subview))
            return found;
    }
    return nullptr;
}

}

void Window::endEditing()
{
    // Found anew each time: an edit's action may rebuild the views.
    while (TextField* field = fieldBeingEdited(*contentView_))
        field->endEditing();
}

void Window::changed() { system_.windowDidChange(*this); }

void Window::viewChanged(View& view) { system_.viewDidChange(*this, view); }

void Window::viewWillLeave(View& view)
{
    if (firstResponder_ == &view)
        firstResponder_ = nullptr;
}

}
