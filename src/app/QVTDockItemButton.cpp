#include "app/QVTDockItemButton.h"

#include "platform/ui/Input.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowSystem.h"

#include <algorithm>

namespace lorvane {
namespace {

constexpr double kLabelFontSize = 14;

}

QVTDockItemButton::QVTDockItemButton(Runtime& runtime, WindowSystem& windowSystem, Input& input, Rect frame,
    const Image& icon, const std::optional<std::string>& title, std::shared_ptr<QVTDockItemMenu> menu)
    : Button(icon.name, frame, std::string())
    , runtime_(runtime)
    , windowSystem_(windowSystem)
    , input_(input)
    , title_(title)
    , dockMenu_(std::move(menu))
{
    if (dockMenu_)
        dockMenu_->setDockItemButton(this);
    setImage(Image { icon.name, Size { frame.size.width, frame.size.width } });
    setBordered(false);
    setMouseHandlers(MouseHandlers {
        [this] { mouseDown(); },
        [this] { mouseUp(); },
        [this] { rightMouseDown(); },
        [this] { rightMouseUp(); },
        [this] { mouseEntered(); },
        [this] { mouseExited(); },
    });
}

QVTDockItemButton::~QVTDockItemButton()
{
    if (dockMenu_ && dockMenu_->dockItemButton() == this)
        dockMenu_->setDockItemButton(nullptr);
}

void QVTDockItemButton::mouseDown()
{
    mouseDown_ = true;
    setHighlighted(true);
    setAlphaValue(0.5);
    longPressTimer_ = runtime_.scheduleMainTimer(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kLongPressSeconds)), Duration::zero(),
        RunLoopMode::Common, [this] { longMouseDown(); });
}

void QVTDockItemButton::mouseUp()
{
    const bool click = mouseDown_;
    longPressTimer_.reset();
    mouseDown_ = false;
    setAlphaValue(1.0);
    setHighlighted(false);
    if (click)
        performClick();
}

void QVTDockItemButton::longMouseDown()
{
    longPressTimer_.reset();
    if (!mouseDown_)
        return;
    mouseDown_ = false;
    rightMouseDown();
}

void QVTDockItemButton::rightMouseDown()
{
    setHighlighted(true);
    setAlphaValue(0.5);
    if (!dockMenu_)
        return;
    mouseExited();
    // The menu tracks until it closes; closing it unhighlights this button.
    // It is held here meanwhile: a chosen item may rebuild the dock.
    const std::shared_ptr<QVTDockItemMenu> menu = dockMenu_;
    menu->setDockItemButton(this);
    menu->showRelativeToRect(*this);
}

void QVTDockItemButton::rightMouseUp()
{
    unhighlight();
}

void QVTDockItemButton::unhighlight()
{
    setAlphaValue(1.0);
    setHighlighted(false);
}

void QVTDockItemButton::mouseEntered()
{
    if (!title_ || labelPopover_ || !window())
        return;
    AttributedString text;
    text.append(*title_, Font { {}, kLabelFontSize, FontWeight::Regular }, Color::darkGrayColor());
    Size size = windowSystem_.textSize(text, 0);
    size.width = std::min(size.width + kLabelPadding.width, kMaximumLabelWidth);
    size.height += kLabelPadding.height;
    auto popover = windowSystem_.createWindow(
        WindowSpec { "QVTDockItemLabel", Rect({}, size), WindowStyle::Borderless, WindowTraits { false, false, true, false } });
    auto label = std::make_unique<Label>("label", Rect(0, -3, size.width, size.height));
    label->setAttributedStringValue(std::move(text));
    label->setAlignment(TextAlignment::Center);
    label->setLineBreakMode(LineBreakMode::TruncateMiddle);
    popover->contentView().addSubview(std::move(label));
    windowSystem_.showPopover(*popover, *this);
    labelPopover_ = std::move(popover);
}

void QVTDockItemButton::mouseExited()
{
    labelPopover_.reset();
}

void QVTDockItemButton::updateTrackingAreas()
{
    createTrackingArea();
}

void QVTDockItemButton::createTrackingArea()
{
    // The pointer may be over the button already, having come before it.
    const Window* shownIn = window();
    if (!shownIn || !shownIn->isVisible()) {
        mouseExited();
        return;
    }
    const Rect onScreen = shownIn->convertToScreen(convertToWindow(bounds()));
    if (onScreen.contains(input_.pointerLocation()))
        mouseEntered();
    else
        mouseExited();
}

Window* QVTDockItemButton::labelPopover() const
{
    return labelPopover_.get();
}

}
