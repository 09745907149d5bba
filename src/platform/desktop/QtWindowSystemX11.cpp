#include "platform/desktop/QtWindowSystemImpl.h"

#include "platform/desktop/X11Windows.h"
#include "platform/runtime/Runtime.h"

#include <QWindow>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace lorvane {

// The frame the window manager drew around a titled window: read when it
// has framed it, else as around the last titled window it framed, else a
// title bar of the platform's height alone.
QMargins QtWindowSystem::Impl::extentsFor(const Window& window, Entry& entry)
{
    if (window.style() != WindowStyle::Titled)
        return {};
    if (entry.widget->testAttribute(Qt::WA_WState_Created)) {
        if (std::optional<QMargins> extents = x11windows::frameExtents(x11windows::windowOf(*entry.widget))) {
            lastTitledExtents = *extents;
            return *extents;
        }
    }
    return lastTitledExtents.value_or(QMargins(0, static_cast<int>(Window::kTitleBarHeight), 0, 0));
}

// The window manager framed a window (or framed it anew): a titled window
// is placed again so that its whole frame lies where its frame says.
void QtWindowSystem::Impl::frameExtentsChanged(xcb_window_t id)
{
    for (auto& [handleId, entry] : entries) {
        if (!entry.widget->testAttribute(Qt::WA_WState_Created) || x11windows::windowOf(*entry.widget) != id)
            continue;
        later(WindowHandle(handleId), [this](Window& window) {
            if (window.style() == WindowStyle::Titled)
                placeWindow(window, this->entry(window));
        });
        return;
    }
}

// The X server gave a window the input focus (the window manager after a
// click, its own switching or a request): that window of the program, when
// it may take input, is the key window now.
void QtWindowSystem::Impl::focusArrived(xcb_window_t id)
{
    for (auto& [handleId, entry] : entries) {
        if (!entry.widget->testAttribute(Qt::WA_WState_Created) || x11windows::windowOf(*entry.widget) != id)
            continue;
        later(WindowHandle(handleId), [this](Window& window) {
            if (window.isVisible() && window.traits().canBecomeKey && acceptsInput(window))
                setKeyWindow(&window);
        });
        return;
    }
}

void QtWindowSystem::Impl::keyWindowGone()
{
    keyWindow = nullptr;
    if (!x11windows::connection() || x11windows::windowManagerRuns())
        return;
    for (Window* window : owner.orderedWindows()) {
        if (!window->traits().canBecomeKey || !acceptsInput(*window))
            continue;
        later(window->handle(), [this](Window& window) {
            if (keyWindow || !window.isVisible())
                return;
            x11windows::askToActivate(*entry(window).widget);
            setKeyWindow(&window);
        });
        return;
    }
}

// The program's shown windows for the stacking keeper, each labelled with
// its role.
std::vector<X11StackingKeeper::Shown> QtWindowSystem::Impl::shownWindows()
{
    std::vector<X11StackingKeeper::Shown> shown;
    const Window* modal = modals.empty() ? nullptr : modals.back().window;
    for (auto& [handleId, entry] : entries) {
        Window* window = owner.window(WindowHandle(handleId));
        // A minimised window stays so: raising it would show it again.
        if (!window || !window->isVisible() || !entry.widget->testAttribute(Qt::WA_WState_Created)
            || entry.widget->isMinimized())
            continue;
        const xcb_window_t id = x11windows::windowOf(*entry.widget);
        if (entry.labelled != id) {
            x11windows::writeRole(id, window->kind());
            entry.labelled = id;
        }
        shown.push_back({ id, window->level(), window == modal, entry.orderStamp });
    }
    return shown;
}

// The window manager activated one of the program's windows: it counts as
// ordered front within its level.
void QtWindowSystem::Impl::activatedByWindowManager(uint32_t id)
{
    for (auto& [handleId, entry] : entries) {
        if (entry.widget->testAttribute(Qt::WA_WState_Created) && x11windows::windowOf(*entry.widget) == id) {
            entry.orderStamp = nextOrderStamp++;
            return;
        }
    }
}

// A window manager lifts a full-screen window that has the focus above
// every other window (openbox: into a layer above the "above" windows),
// except the windows transient for it. So every shown window with a
// full-screen window of a lower level under it on its screen is made
// transient for that one (the highest such level, then the latest
// ordered front): a click on the full-screen window, or the focus it
// regains when a window above closes, lifts it together with the windows
// above it, never over them. Sheets keep the parent they were attached to.
void QtWindowSystem::Impl::updateTransients()
{
    xcb_connection_t* connection = x11windows::connection();
    if (!connection)
        return;
    const std::vector<Window*> shown = owner.orderedWindows();
    bool written = false;
    for (Window* window : shown) {
        Entry& entry = this->entry(*window);
        if (entry.sheetParent || !entry.widget->testAttribute(Qt::WA_WState_Created))
            continue;
        uint32_t parent = 0;
        for (Window* candidate : shown) {
            const Entry& below = this->entry(*candidate);
            if (candidate->level() < window->level() && below.fullScreen
                && !candidate->frame().intersection(window->frame()).isEmpty()) {
                parent = x11windows::windowOf(*below.widget);
                break;
            }
        }
        if (entry.transientFor == parent)
            continue;
        const xcb_window_t id = x11windows::windowOf(*entry.widget);
        x11windows::setTransientFor(id, parent);
        entry.transientFor = parent;
        written = true;
    }
    if (written)
        xcb_flush(connection);
}

// The window manager keeps a window of the program under one of a lower
// level: every transient-for hint is taken away and written again, so
// that the window manager places the windows with their owners anew.
void QtWindowSystem::Impl::linkTransientsAnew()
{
    xcb_connection_t* connection = x11windows::connection();
    if (!connection)
        return;
    for (auto& [handleId, entry] : entries) {
        if (!entry.transientFor || !*entry.transientFor || !entry.widget->testAttribute(Qt::WA_WState_Created))
            continue;
        x11windows::setTransientFor(x11windows::windowOf(*entry.widget), 0);
        entry.transientFor.reset();
    }
    xcb_flush(connection);
    updateTransients();
}

// The program's shown windows of the levels kept, as the keeper keeps them.
// Only a titled window (with its minimise button) may be minimised: a window
// without a title bar is minimised by nobody the program asked.
std::vector<X11WindowKeeper::Kept> QtWindowSystem::Impl::keptWindows()
{
    std::vector<X11WindowKeeper::Kept> kept;
    if (!keptLevels)
        return kept;
    for (auto& [handleId, entry] : entries) {
        Window* window = owner.window(WindowHandle(handleId));
        if (!window || !window->isVisible() || !entry.widget->isVisible()
            || !entry.widget->testAttribute(Qt::WA_WState_Created) || window->level() < *keptLevels)
            continue;
        const Color background = window->backgroundColor();
        std::optional<uint32_t> pixel;
        if (window->alphaValue() >= 1 && background.alpha >= 1) {
            auto channel = [](double value) { return static_cast<uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
            pixel = channel(background.red) << 16 | channel(background.green) << 8 | channel(background.blue);
        }
        kept.push_back({ x11windows::windowOf(*entry.widget), window->level(), entry.orderStamp, entry.fullScreen,
            window->isMiniaturizable() && window->style() == WindowStyle::Titled,
            window->style() == WindowStyle::Titled, window->alphaValue(), pixel });
    }
    return kept;
}

Window* QtWindowSystem::Impl::windowOf(xcb_window_t id)
{
    for (auto& [handleId, entry] : entries) {
        if (entry.widget->testAttribute(Qt::WA_WState_Created) && x11windows::windowOf(*entry.widget) == id)
            return owner.window(WindowHandle(handleId));
    }
    return nullptr;
}

// Told on a later turn, outside Qt's event handling. A window taken off the
// screen was managed anew by the window manager: the key window is asked
// for again, and the stacking and transient links checked.
void QtWindowSystem::Impl::tampered(xcb_window_t id, X11WindowKeeper::Change change)
{
    Window* window = windowOf(id);
    if (!window)
        return;
    static constexpr std::pair<X11WindowKeeper::Change, WindowTampering::Kind> kKinds[] = {
        { X11WindowKeeper::Change::Unmapped, WindowTampering::Kind::Unmapped },
        { X11WindowKeeper::Change::Lowered, WindowTampering::Kind::Lowered },
        { X11WindowKeeper::Change::MovedOffScreen, WindowTampering::Kind::MovedOffScreen },
        { X11WindowKeeper::Change::Destroyed, WindowTampering::Kind::Destroyed },
        { X11WindowKeeper::Change::Reshaped, WindowTampering::Kind::Reshaped },
        { X11WindowKeeper::Change::MadeTransparent, WindowTampering::Kind::MadeTransparent },
    };
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [change](const auto& entry) { return entry.first == change; })->second;
    // Where the window manager puts the window it manages anew, or where
    // it was moved before it was moved back, is no move of the user's: the
    // window is placed where the program put it until it stands there or
    // the user drags it.
    entry(*window).placeAgain = kind == WindowTampering::Kind::Unmapped || kind == WindowTampering::Kind::MovedOffScreen
        || kind == WindowTampering::Kind::Destroyed;
    later(window->handle(), [this, kind](Window& window) {
        if (keyWindow == &window)
            x11windows::askToActivate(*entry(window).widget);
        stackingKeeper.check();
        owner.tellWindowTampered({ kind, window.handle(), window.kind() });
    });
}

// The toolkit's widget still has the X11 window that another client
// destroyed: it gets a new one, shown as the program had it (its place, full
// screen, level, the key window); its transient links and role are written
// anew with it.
void QtWindowSystem::Impl::makeAnew(xcb_window_t id)
{
    Window* found = windowOf(id);
    if (!found) {
        windowKeeper.madeAnew(id, 0);
        return;
    }
    runtime.mainQueue().async([this, alive = std::weak_ptr<bool>(alive), handle = found->handle(), id] {
        if (alive.expired())
            return;
        Window* window = owner.window(handle);
        if (!window || !window->isVisible()) {
            windowKeeper.madeAnew(id, 0);
            return;
        }
        Entry& entry = this->entry(*window);
        WindowWidget& widget = *entry.widget;
        windowKeeper.asOwnChange([&] { widget.makeNativeWindowAnew(); });
        windowKeeper.madeAnew(id, x11windows::windowOf(widget));
        entry.transientFor.reset();
        entry.labelled = 0;
        if (entry.fullScreen)
            showFullScreen(widget, keyWindow == window);
        else
            widget.show();
        widget.raise();
        updateTransients();
        stackingKeeper.check();
        if (keyWindow == window) {
            widget.activateWindow();
            x11windows::askToActivate(widget);
        }
    });
}

Window* QtWindowSystem::Impl::takesKeysOf(Window& window)
{
    Window* taker = acceptsInput(window) ? &window : modals.back().window;
    // A sheet on no window (an alert of the whole program) holds the keys of
    // the program's other windows, as a modal window does, unless a modal run
    // or session in force keeps them from it (the lock screen shown over a
    // page's log-in).
    if (taker == &window && !window.traits().worksWhenModal && !sheets.count(window.handle().id())) {
        const Sheet* latest = nullptr;
        for (const auto& [id, sheet] : sheets) {
            if (!sheet.parent && sheet.window->isVisible() && (!latest || sheet.begun > latest->begun))
                latest = &sheet;
        }
        if (latest && acceptsInput(*latest->window))
            taker = latest->window;
    }
    while (taker) {
        const std::optional<uint64_t> sheet = entry(*taker).attachedSheet;
        Window* shown = sheet ? owner.window(WindowHandle(*sheet)) : nullptr;
        if (!shown || !shown->isVisible())
            break;
        taker = shown;
    }
    return taker && (taker == &window || taker->isVisible()) ? taker : nullptr;
}

xcb_window_t QtWindowSystem::Impl::keysGoTo(xcb_window_t id)
{
    Window* window = windowOf(id);
    if (!window)
        return id;
    Window* taker = takesKeysOf(*window);
    if (!taker)
        return XCB_NONE;
    WindowWidget& widget = *entry(*taker).widget;
    return taker == window || !widget.testAttribute(Qt::WA_WState_Created) ? id : x11windows::windowOf(widget);
}

}
