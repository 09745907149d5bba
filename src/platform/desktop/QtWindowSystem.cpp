#include "platform/desktop/QtWindowSystemImpl.h"

#include "platform/core/Assert.h"
#include "platform/desktop/QtGeometry.h"
#include "platform/desktop/QtTableWidget.h"
#include "platform/desktop/Unsupported.h"
#include "platform/desktop/X11Windows.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Button.h"
#include "platform/ui/Input.h"
#include "platform/ui/View.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <chrono>

namespace lorvane {

QtWindowSystem::Impl::Impl(QtWindowSystem& owner, Runtime& runtime)
    : owner(owner)
    , runtime(runtime)
    , stackingKeeper(
          runtime, [this] { return shownWindows(); }, [this](uint32_t id) { activatedByWindowManager(id); },
          [this] { linkTransientsAnew(); })
    , views([this](WindowHandle handle, std::function<void(Window&)> action) { later(handle, std::move(action)); },
          [this](WindowHandle handle) { return this->owner.window(handle); })
    , windowEvents({ .frameExtentsChanged = [this](xcb_window_t id) { frameExtentsChanged(id); },
          .focusArrived = [this](xcb_window_t id) { focusArrived(id); },
          .keysGoTo = [this](xcb_window_t id) { return keysGoTo(id); } })
    , windowKeeper(
          runtime, [this] { return keptWindows(); },
          [this](xcb_window_t id, X11WindowKeeper::Change change) { tampered(id, change); },
          [this](xcb_window_t id) { makeAnew(id); })
{
}

QtWindowSystem::Impl::~Impl() = default;

QtWindowSystem::Impl::Entry& QtWindowSystem::Impl::entry(Window& window)
{
    auto [found, added] = entries.try_emplace(window.handle().id());
    if (added)
        makeWidget(window, found->second);
    return found->second;
}

void QtWindowSystem::Impl::makeWidget(Window& window, Entry& entry)
{
    entry.widget = std::make_unique<WindowWidget>();
    entry.widget->setObjectName(QtViewWidgets::toQString(window.kind()));
    entry.widget->setAttribute(Qt::WA_DeleteOnClose, false);
    // Tool tips show in windows that never take the keyboard too (the dock).
    entry.widget->setAttribute(Qt::WA_AlwaysShowToolTips, true);
    WindowHandle handle = window.handle();
    entry.widget->keyEquivalent = [this, handle](bool escape) {
        later(handle, [escape](Window& window) {
            std::string_view wanted = escape ? Button::kEscapeKeyEquivalent : Button::kReturnKeyEquivalent;
            if (Button* button = QtViewWidgets::findButton(window.contentView(), wanted))
                button->performClick();
        });
    };
    entry.widget->closeRequested = [this, handle] {
        later(handle, [](Window& window) { (void)window.performClose(); });
    };
    entry.widget->minimized = [this, handle] {
        later(handle, [this](Window& window) { windowMinimized(window); });
    };
    entry.widget->geometryChanged = [this, handle] {
        if (Window* window = owner.window(handle))
            geometryChangedOutside(*window);
    };
    // Answered on the drop's own turn: the handler runs no dialog.
    entry.widget->filesDropped = [this, handle](const std::vector<std::string>& paths) {
        Window* window = owner.window(handle);
        return window && acceptsInput(*window) && window->performDrop(paths);
    };
}

// Runs `action` on the window on the main queue's next turn, when the window still exists.
void QtWindowSystem::Impl::later(WindowHandle handle, std::function<void(Window&)> action)
{
    runtime.mainQueue().async([this, alive = std::weak_ptr<bool>(alive), handle, action = std::move(action)] {
        if (alive.expired())
            return;
        if (Window* window = owner.window(handle))
            action(*window);
    });
}

// Records the key window; tells it (and that it became main) on a later turn.
void QtWindowSystem::Impl::setKeyWindow(Window* window)
{
    if (keyWindow == window)
        return;
    keyWindow = window;
    const KeyChange change = owner.keyWindowChanged(window);
    if (window)
        later(window->handle(), [change](Window& key) { tellKeyChange(key, change); });
}

void QtWindowSystem::Impl::show(Window& window)
{
    Entry& entry = this->entry(window);
    syncWindow(window);
    syncTree(window);
    entry.orderStamp = nextOrderStamp++;
    // A window mapped behind a modal one must not take the focus: the
    // window manager would lift a focused full-screen window above it.
    // One that never takes the keyboard (the dock, a label, a popover) is
    // mapped without the window manager's focus too: it would hand the
    // focus to the window it is transient for instead, away from the
    // window the user made key.
    entry.widget->setAttribute(
        Qt::WA_ShowWithoutActivating, !acceptsInput(window) || !window.traits().canBecomeKey);
    if (!entry.widget->isVisible())
        entry.transientFor.reset();
    if (entry.fullScreen)
        showFullScreen(*entry.widget, false);
    else
        entry.widget->show();
    entry.widget->raise();
    QtWindowSystem::setVisible(window, true);
    // Within the program's windows, the stacking is level, then order:
    // the windows of higher levels are raised again, the highest last.
    std::vector<Window*> ordered = owner.orderedWindows();
    for (auto above = ordered.rbegin(); above != ordered.rend(); ++above) {
        if ((*above)->level() > window.level())
            this->entry(**above).widget->raise();
    }
    updateTransients();
    stackingKeeper.check();
    windowKeeper.windowShown();
}

// The window's own properties: title, place, level, colours.
void QtWindowSystem::Impl::syncWindow(Window& window)
{
    Entry& entry = this->entry(window);
    WindowWidget& widget = *entry.widget;
    widget.setWindowTitle(QtViewWidgets::toQString(window.title()));
    Qt::WindowFlags flags = Qt::Window;
    if (window.style() == WindowStyle::Borderless)
        flags |= Qt::FramelessWindowHint;
    if (window.level() > kNormalWindowLevel)
        flags |= Qt::WindowStaysOnTopHint;
    // The buttons the window manager shows: without the close hint no
    // close button, without the minimise hint no minimise button (nor
    // the function: the window manager refuses to minimise the window).
    if (window.style() == WindowStyle::Titled && (!window.closeButtonEnabled() || !window.isMiniaturizable())) {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMaximizeButtonHint;
        if (window.closeButtonEnabled())
            flags |= Qt::WindowCloseButtonHint;
        if (window.isMiniaturizable())
            flags |= Qt::WindowMinimizeButtonHint;
    }
    if (!window.traits().canBecomeKey || !window.traits().ordersFrontOnClick)
        flags |= Qt::WindowDoesNotAcceptFocus;
    // The close button comes and goes (a password being confirmed) and
    // the level changes (the kiosk's levels raised and lowered) on the
    // shown window as it is: its hints and its state above the others
    // change, it is not mapped anew, so the focus and what is being typed
    // stay, and the window manager never lets go of it meanwhile.
    constexpr Qt::WindowFlags kHintsOfAShownWindow = Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowStaysOnTopHint;
    if (flags != entry.flags && widget.isVisible() && widget.windowHandle()
        && ((flags ^ entry.flags) & ~kHintsOfAShownWindow) == Qt::WindowFlags()) {
        widget.overrideWindowFlags(flags);
        widget.windowHandle()->setFlags(flags);
        entry.flags = flags;
    } else if (flags != entry.flags) {
        bool visible = widget.isVisible();
        windowKeeper.asOwnChange([&] { widget.setWindowFlags(flags); });
        entry.flags = flags;
        entry.transientFor.reset();
        if (visible)
            widget.show();
    }
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, qtgeometry::toQt(window.backgroundColor()));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
    widget.setWindowOpacity(window.alphaValue());
    if (window.sharingType() == WindowSharingType::None)
        reportUnsupported(UnsupportedFacility::CaptureExclusion);
    widget.setAcceptDrops(window.acceptsDrops());
    placeWindow(window, entry);
    updateTransients();
}

// Makes the widgets show the window's view tree as it is now.
void QtWindowSystem::Impl::syncTree(Window& window)
{
    Entry& entry = this->entry(window);
    views.sync(window, *entry.widget, entry.views);
}

// A titled window's frame is its whole frame: the window manager's title
// bar and borders begin at the frame's top-left corner, the content below
// them keeps the size of the window's content rectangle.
void QtWindowSystem::Impl::placeWindow(Window& window, Entry& entry)
{
    WindowWidget& widget = *entry.widget;
    QScreen* target = fullScreenTarget(window);
    if (target) {
        widget.winId();
        if (widget.windowHandle()->screen() != target)
            widget.windowHandle()->setScreen(target);
        widget.setGeometry(target->geometry());
        if (widget.isVisible() && !widget.isFullScreen())
            showFullScreen(widget, keyWindow == &window);
        entry.fullScreen = true;
        return;
    }
    if (entry.fullScreen) {
        entry.fullScreen = false;
        if (widget.isVisible())
            widget.showNormal();
    }
    entry.extents = extentsFor(window, entry);
    const QRect frame = qtgeometry::toQt(window.frame());
    const QRect geometry(frame.topLeft() + QPoint(entry.extents.left(), entry.extents.top()),
        qtgeometry::toQt(window.contentRect()).size());
    if (widget.geometry() != geometry)
        widget.setGeometry(geometry);
}

// Full screen, as QWidget::showFullScreen but taking the focus only when
// asked: ordering a window front does not make it key.
void QtWindowSystem::Impl::showFullScreen(QWidget& widget, bool activate)
{
    widget.setWindowState(
        (widget.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) | Qt::WindowFullScreen);
    widget.setVisible(true);
    if (activate)
        widget.activateWindow();
}

// A borderless window covering a whole screen goes full screen there.
QScreen* QtWindowSystem::Impl::fullScreenTarget(const Window& window) const
{
    if (window.style() != WindowStyle::Borderless)
        return nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (qtgeometry::fromQt(screen->geometry()) == window.frame())
            return screen;
    }
    return nullptr;
}

// The frame the widget shows now, in the platform's coordinates: a titled
// window's frame begins at the top-left corner of the window manager's
// frame and is the platform's title bar higher than its content.
Rect QtWindowSystem::Impl::frameOfWidget(const Window& window, const Entry& entry)
{
    const QRect client = entry.widget->geometry();
    if (window.style() != WindowStyle::Titled)
        return qtgeometry::fromQt(client);
    const int titleBar = static_cast<int>(Window::kTitleBarHeight);
    return qtgeometry::fromQt(QRect(client.x() - entry.extents.left(), client.y() - entry.extents.top(),
        client.width(), client.height() + titleBar));
}

// The widget moved or was resized. What the program set itself is its
// own frame already; anything else came from the user or the window
// manager. A drag (left button held) is told when it begins, its frame
// taken when the button goes up.
void QtWindowSystem::Impl::geometryChangedOutside(Window& window)
{
    auto found = entries.find(window.handle().id());
    if (found == entries.end())
        return;
    Entry& entry = found->second;
    const QWidget& widget = *entry.widget;
    if (entry.fullScreen || !widget.isVisible())
        return;
    // The window manager framed the window anew before its frame's
    // extents were told: the widget was placed for another frame, and the
    // window manager's placing of it is no move. It is placed again for the
    // frame it has now.
    if (window.style() == WindowStyle::Titled && extentsFor(window, entry) != entry.extents) {
        placeWindow(window, entry);
        return;
    }
    if (frameOfWidget(window, entry) == window.frame()) {
        entry.placeAgain = false;
        return;
    }
    // A kept window without a title bar, which no user moves or resizes, is
    // held where the program put it (the window manager framing it anew
    // after another client took it off the screen places it where it likes).
    if (keptLevels && window.style() != WindowStyle::Titled && window.level() >= *keptLevels) {
        placeWindow(window, entry);
        return;
    }
    const bool buttonHeld = x11windows::pointerButtons() & kLeftMouseButton;
    if (entry.placeAgain && !buttonHeld) {
        placeWindow(window, entry);
        return;
    }
    entry.placeAgain = false;
    if (entry.dragging)
        return;
    if (!buttonHeld) {
        takeFrameFromWidget(window);
        return;
    }
    entry.dragging = true;
    later(window.handle(), [](Window& window) { tellWillMove(window); });
    auto watch = std::make_shared<std::unique_ptr<Timer>>();
    *watch = runtime.scheduleMainTimer(std::chrono::milliseconds(50), std::chrono::milliseconds(50),
        RunLoopMode::Common, [this, alive = std::weak_ptr<bool>(alive), handle = window.handle(), watch] {
            if (alive.expired() || (x11windows::pointerButtons() & kLeftMouseButton))
                return;
            (*watch)->cancel();
            Window* dragged = owner.window(handle);
            if (!dragged)
                return;
            this->entry(*dragged).dragging = false;
            takeFrameFromWidget(*dragged);
        });
}

void QtWindowSystem::Impl::takeFrameFromWidget(Window& window)
{
    Entry& entry = this->entry(window);
    const FrameChange change = setFrameByUser(window, frameOfWidget(window, entry));
    // The window's resize handler answered another size than the user's.
    if (window.frame() != frameOfWidget(window, entry))
        placeWindow(window, entry);
    later(window.handle(), [change](Window& window) { tellFrameChange(window, change); });
}

// A window that may not be minimised is shown again at once, as it
// stood, and the attempt told (also when the program's own activation of
// the window undid it meanwhile); one that may stays minimised. The
// window manager shows it again when the client maps it (the way back
// from iconic of the X11 conventions): it keeps the window's place, size
// and full screen, which it never gave up. Going through the toolkit's
// window states instead would place the window anew from the toolkit's
// view of it, which lags behind the window manager's under load (a
// full-screen window came back a plain one, a titled one moved by its
// frame).
void QtWindowSystem::Impl::windowMinimized(Window& window)
{
    Entry& entry = this->entry(window);
    WindowWidget& widget = *entry.widget;
    if (window.isMiniaturizable() || !window.isVisible())
        return;
    if (widget.isMinimized()) {
        if (xcb_connection_t* connection = x11windows::connection()) {
            xcb_map_window(connection, x11windows::windowOf(widget));
            xcb_flush(connection);
        } else if (entry.fullScreen) {
            showFullScreen(widget, false);
        } else {
            widget.showNormal();
        }
    }
    tellMiniaturizeRefused(window);
}

QtWindowSystem::QtWindowSystem(Displays& displays, Runtime& runtime)
    : WindowSystem(displays)
    , impl_(std::make_unique<Impl>(*this, runtime))
{
}

QtWindowSystem::~QtWindowSystem() = default;

std::vector<Window*> QtWindowSystem::orderedWindows() const
{
    std::vector<Window*> visible;
    for (Window* window : windows()) {
        if (window->isVisible())
            visible.push_back(window);
    }
    std::stable_sort(visible.begin(), visible.end(), [this](Window* a, Window* b) {
        if (a->level() != b->level())
            return a->level() > b->level();
        auto stamp = [this](Window* window) {
            auto found = impl_->entries.find(window->handle().id());
            return found == impl_->entries.end() ? 0 : found->second.orderStamp;
        };
        return stamp(a) > stamp(b);
    });
    return visible;
}

Window* QtWindowSystem::keyWindow() const
{
    return impl_->keyWindow;
}

Size QtWindowSystem::fittingSize(const View& view) const
{
    if (std::optional<Size> size = QtViewWidgets::fittingSize(view))
        return *size;
    return WindowSystem::fittingSize(view);
}

Size QtWindowSystem::textSize(const AttributedString& text, double maxWidth) const
{
    return QtViewWidgets::textSize(text, maxWidth);
}

uint64_t QtWindowSystem::nativeWindowId(const Window& window) const
{
    auto found = impl_->entries.find(window.handle().id());
    if (found == impl_->entries.end() || !found->second.widget->testAttribute(Qt::WA_WState_Created))
        return 0;
    return static_cast<uint64_t>(found->second.widget->winId());
}

std::optional<QtWindowSystem::TableWidgetState> QtWindowSystem::tableWidgetStateForTesting(
    const Window& window, const View& table) const
{
    auto entry = impl_->entries.find(window.handle().id());
    if (entry == impl_->entries.end())
        return std::nullopt;
    auto mirror = entry->second.views.find(&table);
    if (mirror == entry->second.views.end())
        return std::nullopt;
    auto* widget = dynamic_cast<QtTableWidget*>(mirror->second.widget.data());
    if (!widget)
        return std::nullopt;
    TableWidgetState state;
    const QRect shown = widget->viewport()->rect();
    state.first = widget->rowCount();
    for (int row = 0; row < widget->rowCount(); ++row) {
        const QRect place = widget->visualRect(widget->model()->index(row, 0));
        if (place.top() >= shown.top() && place.bottom() <= shown.bottom()) {
            state.first = std::min(state.first, row);
            state.last = std::max(state.last, row);
        }
    }
    const QModelIndexList selected = widget->selectionModel()->selectedRows();
    state.selected = selected.size() == 1 ? selected.front().row() : -1;
    state.scrollBarShown = widget->verticalScrollBar()->isVisible();
    return state;
}

void QtWindowSystem::setResources(const DesktopResources* resources) { impl_->views.setResources(resources); }

QWidget* QtWindowSystem::contentWidget(WindowHandle handle)
{
    Window* found = window(handle);
    if (!found)
        return nullptr;
    impl_->syncTree(*found);
    return impl_->entry(*found).views[&found->contentView()].widget;
}

void QtWindowSystem::orderWindowFront(Window& window)
{
    impl_->show(window);
    Impl::Entry& entry = impl_->entry(window);
    if (entry.sheetParent) {
        if (Window* parent = this->window(WindowHandle(*entry.sheetParent))) {
            setVisible(*parent, true);
            impl_->entry(*parent).orderStamp = impl_->nextOrderStamp++;
            entry.orderStamp = impl_->nextOrderStamp++;
        }
    }
}

void QtWindowSystem::orderWindowOut(Window& window)
{
    QWidget& widget = *impl_->entry(window).widget;
    impl_->windowKeeper.asOwnChange([&] { widget.hide(); });
    setVisible(window, false);
    if (impl_->keyWindow == &window)
        impl_->keyWindowGone();
    impl_->updateTransients();
}

void QtWindowSystem::makeWindowKeyAndOrderFront(Window& window)
{
    orderWindowFront(window);
    if (!window.traits().canBecomeKey || !impl_->acceptsInput(window))
        return;
    // A window under its sheet comes to the front; the sheet takes the keys.
    if (Window* taker = impl_->takesKeysOf(window); taker && taker != &window) {
        makeWindowKeyAndOrderFront(*taker);
        return;
    }
    QWidget& widget = *impl_->entry(window).widget;
    // The key window keeps the field the user moved to (with Tab, a click);
    // a window made key anew starts at its first responder.
    const bool keptFocus = impl_->keyWindow == &window && widget.focusWidget();
    widget.activateWindow();
    x11windows::askToActivate(widget);
    impl_->setKeyWindow(&window);
    if (View* responder = window.firstResponder(); responder && !keptFocus) {
        auto found = impl_->entry(window).views.find(responder);
        if (found != impl_->entry(window).views.end() && found->second.widget)
            found->second.widget->setFocus(Qt::OtherFocusReason);
    }
}

void QtWindowSystem::closeWindow(Window& window)
{
    QWidget& widget = *impl_->entry(window).widget;
    impl_->windowKeeper.asOwnChange([&] { widget.hide(); });
    setClosed(window);
    if (impl_->keyWindow == &window)
        impl_->keyWindowGone();
    impl_->updateTransients();
}

void QtWindowSystem::windowWillBeDestroyed(Window& window)
{
    const uint64_t id = window.handle().id();
    LORVANE_ASSERT(std::none_of(impl_->modals.begin(), impl_->modals.end(),
        [&](const Impl::Modal& modal) { return modal.window == &window; }));
    auto sheet = impl_->sheets.find(id);
    if (sheet != impl_->sheets.end()) {
        if (sheet->second.parent)
            impl_->entry(*sheet->second.parent).attachedSheet.reset();
        impl_->sheets.erase(sheet);
    }
    for (auto& [parentId, waiting] : impl_->waitingSheets)
        std::erase_if(waiting, [&](const Impl::Sheet& entry) { return entry.window == &window; });
    impl_->waitingSheets.erase(id);
    for (auto& [sheetId, entry] : impl_->sheets) {
        if (entry.parent == &window)
            entry.parent = nullptr;
    }
    // A file dialog on the window ends as cancelled.
    for (const Impl::OpenFileDialog& open : std::vector<Impl::OpenFileDialog>(impl_->fileDialogs)) {
        if (open.parent == id && open.dialog)
            open.dialog->reject();
    }
    auto found = impl_->entries.find(id);
    if (found != impl_->entries.end()) {
        impl_->windowKeeper.asOwnChange([&] { found->second.widget->hide(); });
        // Deleted on a later turn: the window may go inside a handler of one of its widgets.
        found->second.widget.release()->deleteLater();
        impl_->entries.erase(found);
    }
    if (impl_->keyWindow == &window)
        impl_->keyWindow = nullptr;
}

void QtWindowSystem::setKeptWindowLevels(std::optional<int> lowestLevel)
{
    impl_->keptLevels = lowestLevel;
    impl_->windowKeeper.setKeeping(lowestLevel.has_value());
}

void QtWindowSystem::lookAtKeptWindows() { impl_->windowKeeper.look(); }

void QtWindowSystem::windowDidChange(Window& window)
{
    impl_->syncWindow(window);
    impl_->syncTree(window);
    impl_->windowKeeper.windowsChanged();
}

void QtWindowSystem::viewDidChange(Window& window, View&)
{
    impl_->syncTree(window);
}

}
