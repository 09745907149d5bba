#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Displays.h"
#include "platform/ui/Feed.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "platform/ui/WindowHandle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lorvane {

class WindowSystem;

// Window levels: a window is in front of every window of a lower level;
// within a level the one ordered front last is in front. Any int is a level;
// these are the system's named ones.
inline constexpr int kNormalWindowLevel = 0;
inline constexpr int kFloatingWindowLevel = 3;
inline constexpr int kModalPanelWindowLevel = 8;
inline constexpr int kMainMenuWindowLevel = 24;
inline constexpr int kScreenSaverWindowLevel = 1000;

// Collection behaviour: how a window takes part in Spaces and full-screen
// presentation, a set of these bits.
inline constexpr uint64_t kWindowCollectionBehaviorCanJoinAllSpaces = 1 << 0;
inline constexpr uint64_t kWindowCollectionBehaviorStationary = 1 << 4;
inline constexpr uint64_t kWindowCollectionBehaviorFullScreenAuxiliary = 1 << 8;
inline constexpr uint64_t kWindowCollectionBehaviorFullScreenDisallowsTiling = 1 << 12;

// Whether other programs may capture the window's contents (screenshots,
// screen recording, screen sharing).
enum class WindowSharingType { None, ReadOnly };

enum class WindowStyle { Borderless, Titled };

// What a window is allowed to do, fixed when it is created.
struct WindowTraits {
    bool canBecomeKey = true; // take keyboard input
    bool canBecomeMain = true;
    bool worksWhenModal = false; // takes input while another window runs modally
    bool ordersFrontOnClick = true; // false: a click neither raises the window nor activates the program
};

struct WindowSpec {
    // The window's class in the program ("CapWindow", "HUDPanel", "Alert"):
    // names it in logs and lets tests find it.
    std::string kind;
    Rect frame {};
    WindowStyle style = WindowStyle::Borderless;
    WindowTraits traits {};
};

// A window of the program, made by WindowSystem::createWindow(). It starts
// hidden, at the normal level, opaque, with a white background, read-only
// sharing, no collection behaviour and an empty content view filling its
// content rectangle.
//
// Destroying the window takes it off the screen and out of the window
// system; close() takes it off for good while the owner still holds it.
//
// Threads: main thread only. Lifetime: borrows its window system, which must
// outlive it.
class Window {
public:
    // The height a titled window's title bar takes from its frame.
    static constexpr double kTitleBarHeight = 22;

    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowHandle handle() const { return handle_; }
    const std::string& kind() const { return kind_; }
    WindowStyle style() const { return style_; }
    const WindowTraits& traits() const { return traits_; }

    // In screen coordinates, including the title bar.
    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    // The frame without the title bar: where the content view is.
    Rect contentRect() const;
    // Centres the window on the visible frame of its screen (of the first
    // screen when it is on none).
    void center();
    // The screen with the largest part of the window; nullopt when none has any.
    std::optional<Screen> screen() const;
    // A rectangle of the content view's coordinates in screen coordinates.
    Rect convertToScreen(Rect rect) const;

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { update(title_, std::move(title)); }

    int level() const { return level_; }
    // Sets the level through the window system's level mapper (see
    // WindowSystem::setLevelMapper): what every window's level setter does.
    void setLevel(int requestedLevel);
    // Sets exactly this level, whatever the mapper says.
    void setLevelExact(int level) { update(level_, level); }

    uint64_t collectionBehavior() const { return collectionBehavior_; }
    void setCollectionBehavior(uint64_t behavior) { update(collectionBehavior_, behavior); }
    WindowSharingType sharingType() const { return sharingType_; }
    void setSharingType(WindowSharingType type) { update(sharingType_, type); }
    Color backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(Color color) { update(backgroundColor_, color); }
    double alphaValue() const { return alphaValue_; }
    void setAlphaValue(double alpha) { update(alphaValue_, alpha); }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { update(opaque_, opaque); }

    View& contentView() { return *contentView_; }
    const View& contentView() const { return *contentView_; }
    // Replaces the content view; its frame becomes the content rectangle's size.
    void setContentView(std::unique_ptr<View> view);

    // Shows the window in front of the others of its level.
    void orderFront();
    void orderOut();
    // Orders the window front and makes it the key window when it can
    // become key and may take input now (see WindowSystem).
    void makeKeyAndOrderFront();
    // Takes the window off the screen for good; it cannot be shown again.
    void close();

    bool isVisible() const { return visible_; }
    bool isClosed() const { return closed_; }
    bool isKeyWindow() const;
    bool isMainWindow() const;

    // The close button of a titled window. A click on it (or performClose),
    // while it is enabled, asks the close handler: true closes the window
    // (close()), false keeps it. Without a handler the click does nothing:
    // the program decides what closing means. A handler may also close or
    // destroy the window itself (its own close decision); it then answers
    // false. Enabled by default.
    bool closeButtonEnabled() const { return closeButtonEnabled_; }
    void setCloseButtonEnabled(bool enabled) { update(closeButtonEnabled_, enabled); }
    void setCloseHandler(std::function<bool()> handler) { closeHandler_ = std::move(handler); }
    // What a click on the close button does, for the window systems and for
    // the program: answers whether the window closed. Call it on a turn of
    // its own: the handler may run dialogs.
    bool performClose();

    // Minimising a titled window (its minimise button, a request of the
    // window manager). A window that may not be minimised shows no minimise
    // button and stays on the screen: each attempt is told through
    // miniaturizeRefused() on a later turn of the main loop. Allowed by default.
    bool isMiniaturizable() const { return miniaturizable_; }
    void setMiniaturizable(bool miniaturizable) { update(miniaturizable_, miniaturizable); }
    Feed<>& miniaturizeRefused() { return miniaturizeRefused_; }

    // The user's resizing: the handler gets the size the user proposes and
    // answers the size the window takes (its top edge stays where the user
    // put it). Without a handler, any size.
    using ResizeHandler = std::function<Size(Size proposed)>;
    const ResizeHandler& resizeHandler() const { return resizeHandler_; }
    void setResizeHandler(ResizeHandler handler) { resizeHandler_ = std::move(handler); }

    // Files dropped on the window (their paths). The handler answers at once
    // whether the window takes the drop; it runs no dialog and changes no
    // view (what needs more goes to a later turn). Without a handler the
    // window takes no drops.
    using DropHandler = std::function<bool(const std::vector<std::string>& paths)>;
    bool acceptsDrops() const { return static_cast<bool>(dropHandler_); }
    void setDropHandler(DropHandler handler);
    // What a drop does, for the window systems: answers whether it was taken.
    bool performDrop(const std::vector<std::string>& paths);

    // Moves and resizes made by the user or the window manager (never by
    // setFrame), told on a later turn of the main loop. A drag tells
    // willMove when it begins (where the window system learns of drags
    // while they go on); the window's frame changes when it ends, then
    // didMove (and didChangeScreen when the window's screen() changed).
    Feed<>& willMove() { return willMove_; }
    Feed<>& didMove() { return didMove_; }
    Feed<>& didResize() { return didResize_; }
    Feed<>& didChangeScreen() { return didChangeScreen_; }
    // The window became the key window (it takes the keyboard) or the main
    // window (the key window, unless the key window cannot become main: then
    // the one before it), whoever made it so: the program, a click of the
    // user, the window manager's activation. Told on a later turn of the main
    // loop, and only while the window still is key (main) then.
    Feed<>& didBecomeKey() { return didBecomeKey_; }
    Feed<>& didBecomeMain() { return didBecomeMain_; }

    // The view that takes typed text (a text field), or null.
    View* firstResponder() const { return firstResponder_; }
    // Null clears it; false when the view is not in this window. A text
    // field that stops being the first responder ends its edit.
    bool makeFirstResponder(View* view);
    // Ends the edit of every text field of the window that the user is
    // editing (TextField::endEditing), so that what was typed reaches the
    // program before it acts: before a pane changes, the window closes or
    // an action runs. The fields' actions may change the view tree.
    void endEditing();

private:
    friend class WindowSystem;
    friend class View;
    Window(WindowSystem& system, WindowHandle handle, WindowSpec spec);

    void changed();
    // The frame as the window system found it, without telling it.
    void takeFrame(Rect frame);
    template <class T, class U> void update(T& property, U&& value)
    {
        property = std::forward<U>(value);
        changed();
    }
    void viewChanged(View& view);
    void viewWillLeave(View& view);

    WindowSystem& system_;
    WindowHandle handle_;
    std::string kind_;
    WindowStyle style_;
    WindowTraits traits_;
    Rect frame_;
    std::string title_;
    int level_ = kNormalWindowLevel;
    uint64_t collectionBehavior_ = 0;
    WindowSharingType sharingType_ = WindowSharingType::ReadOnly;
    Color backgroundColor_ = Color::whiteColor();
    double alphaValue_ = 1;
    bool opaque_ = true;
    bool visible_ = false;
    bool closed_ = false;
    std::unique_ptr<View> contentView_;
    View* firstResponder_ = nullptr;
    bool closeButtonEnabled_ = true;
    bool miniaturizable_ = true;
    std::function<bool()> closeHandler_;
    ResizeHandler resizeHandler_;
    DropHandler dropHandler_;
    Feed<> willMove_;
    Feed<> didMove_;
    Feed<> didResize_;
    Feed<> didChangeScreen_;
    Feed<> miniaturizeRefused_;
    Feed<> didBecomeKey_;
    Feed<> didBecomeMain_;
};

}
