#include "platform/ui/WindowSystem.h"

#include "platform/core/Assert.h"
#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/Label.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/View.h"

#include <algorithm>

namespace lorvane {

WindowSystem::WindowSystem(Displays& displays)
    : displays_(displays)
{
}

WindowSystem::~WindowSystem()
{
    // Every window borrows its window system.
    LORVANE_ASSERT(windows_.empty());
}

std::unique_ptr<Window> WindowSystem::createWindow(WindowSpec spec)
{
    const WindowHandle handle(nextHandle_++);
    std::unique_ptr<Window> window(new Window(*this, handle, std::move(spec)));
    windows_[handle.id()] = window.get();
    return window;
}

Window* WindowSystem::window(WindowHandle handle) const
{
    auto found = windows_.find(handle.id());
    return found == windows_.end() ? nullptr : found->second;
}

int WindowSystem::mappedLevel(int requestedLevel) const
{
    return levelMapper_ ? levelMapper_(requestedLevel) : requestedLevel;
}

Size WindowSystem::fittingSize(const View& view) const
{
    // The bezel around a button's title, a check box's box, a pop-up's arrow
    // and the room between them and the title.
    constexpr double kPadding = 8;
    constexpr double kSpacing = 4;
    constexpr double kBox = 18;
    constexpr double kArrow = 20;
    constexpr double kControlHeight = 22;
    const auto line = [this](const std::string& text) { return textSize(AttributedString(text), 0); };
    if (const auto* button = dynamic_cast<const Button*>(&view)) {
        const Size title = button->title().empty() ? Size {} : line(button->title());
        double width = title.width + 2 * kPadding;
        double height = std::max(kControlHeight, title.height);
        if (button->image()) {
            width += button->image()->size.width + (button->title().empty() ? 0 : kSpacing);
            height = std::max(height, button->image()->size.height);
        }
        return Size { width, height };
    }
    if (const auto* box = dynamic_cast<const CheckBox*>(&view)) {
        const Size title = box->title().empty() ? Size {} : line(box->title());
        return Size { kBox + (box->title().empty() ? 0 : kSpacing + title.width), std::max(kControlHeight, title.height) };
    }
    if (const auto* popUp = dynamic_cast<const PopUpButton*>(&view)) {
        Size widest;
        for (const std::string& item : popUp->items()) {
            const Size size = line(item);
            widest = Size { std::max(widest.width, size.width), std::max(widest.height, size.height) };
        }
        return Size { widest.width + 2 * kPadding + kArrow, std::max(kControlHeight, widest.height) };
    }
    if (const auto* label = dynamic_cast<const Label*>(&view))
        return textSize(label->attributedStringValue(), 0);
    return view.frame().size;
}

void WindowSystem::showPopover(Window& popover, const View& anchor)
{
    const Window* anchorWindow = anchor.window();
    LORVANE_ASSERT(anchorWindow);
    const Rect anchorRect = anchorWindow->convertToScreen(anchor.convertToWindow(anchor.bounds()));
    const Size size = popover.frame().size;
    double x = anchorRect.midX() - size.width / 2;
    // On the anchor's screen whole, as far as it fits: a button at the edge keeps its label in view.
    if (const std::optional<Screen> screen = anchorWindow->screen())
        x = std::max(screen->frame.origin.x, std::min(x, screen->frame.maxX() - size.width));
    popover.setFrame(Rect(x, anchorRect.maxY(), size.width, size.height));
    // It stands with its anchor: at least at the anchor window's level, in front of it.
    if (popover.level() < anchorWindow->level())
        popover.setLevelExact(anchorWindow->level());
    popover.orderFront();
}

std::vector<Window*> WindowSystem::windows() const
{
    std::vector<Window*> all;
    for (const auto& [id, window] : windows_)
        all.push_back(window);
    return all;
}

void WindowSystem::forget(Window& window)
{
    windowWillBeDestroyed(window);
    windows_.erase(window.handle().id());
}

void WindowSystem::setVisible(Window& window, bool visible) { window.visible_ = visible; }

void WindowSystem::setClosed(Window& window)
{
    window.visible_ = false;
    window.closed_ = true;
}

WindowSystem::FrameChange WindowSystem::setFrameByUser(Window& window, Rect frame)
{
    FrameChange change;
    const Rect before = window.frame_;
    if (frame.size != before.size && window.resizeHandler_) {
        const Size answer = window.resizeHandler_(frame.size);
        frame = Rect(frame.origin.x, frame.maxY() - answer.height, answer.width, answer.height);
    }
    if (frame == before)
        return change;
    const std::optional<Screen> screenBefore = window.screen();
    change.moved = frame.origin != before.origin;
    change.resized = frame.size != before.size;
    window.takeFrame(frame);
    change.screenChanged = window.screen() != screenBefore;
    return change;
}

void WindowSystem::tellFrameChange(Window& window, FrameChange change)
{
    if (change.moved)
        window.didMove_.notify();
    if (change.resized)
        window.didResize_.notify();
    if (change.screenChanged)
        window.didChangeScreen_.notify();
}

void WindowSystem::tellWillMove(Window& window) { window.willMove_.notify(); }

void WindowSystem::tellMiniaturizeRefused(Window& window) { window.miniaturizeRefused_.notify(); }

Window* WindowSystem::mainWindow() const
{
    Window* main = window(mainWindow_);
    return main && !main->isClosed() ? main : nullptr;
}

WindowSystem::KeyChange WindowSystem::keyWindowChanged(Window* window)
{
    KeyChange change;
    if (!window)
        return change;
    change.becameKey = true;
    if (window->traits().canBecomeMain && mainWindow() != window) {
        mainWindow_ = window->handle();
        change.becameMain = true;
    }
    return change;
}

void WindowSystem::tellKeyChange(Window& window, KeyChange change)
{
    if (change.becameKey && window.isKeyWindow())
        window.didBecomeKey_.notify();
    if (change.becameMain && window.isMainWindow())
        window.didBecomeMain_.notify();
}

}
