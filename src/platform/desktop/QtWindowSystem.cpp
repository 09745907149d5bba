#include "platform/desktop/QtWindowSystem.h"

#include "platform/core/Assert.h"
#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/DesktopResources.h"
#include "platform/desktop/QtFileDialog.h"
#include "platform/desktop/QtGeometry.h"
#include "platform/desktop/Unsupported.h"
#include "platform/desktop/X11Events.h"
#include "platform/desktop/X11StackingKeeper.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/Input.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Menu.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/WindowDialogService.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>
#include <QSvgRenderer>
#include <QTextBrowser>
#include <QUrl>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace lorvane {
namespace {

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Styled text as HTML for Qt's rich-text widgets, or plain for one plain run.
QString htmlFor(const AttributedString& text)
{
    QString html;
    for (const TextRun& run : text.runs()) {
        QString style = QString("font-size:%1px;").arg(static_cast<int>(run.font.pointSize));
        if (run.font.weight == FontWeight::Bold)
            style += "font-weight:bold;";
        if (run.color)
            style += "color:" + qtgeometry::toQt(*run.color).name(QColor::HexRgb) + ";";
        QString body = toQString(run.text).toHtmlEscaped().replace("\n", "<br>");
        html += "<span style=\"" + style + "\">" + body + "</span>";
    }
    return html;
}

// Which widget mirrors a view: decided by the view's class.
enum class WidgetKind { Plain, Button, CheckBox, PopUp, TextField, Label, TextView, Progress, Image };

WidgetKind kindOf(const View& view)
{
    if (dynamic_cast<const Button*>(&view))
        return WidgetKind::Button;
    if (dynamic_cast<const CheckBox*>(&view))
        return WidgetKind::CheckBox;
    if (dynamic_cast<const PopUpButton*>(&view))
        return WidgetKind::PopUp;
    if (dynamic_cast<const TextField*>(&view))
        return WidgetKind::TextField;
    if (dynamic_cast<const Label*>(&view))
        return WidgetKind::Label;
    if (dynamic_cast<const TextView*>(&view))
        return WidgetKind::TextView;
    if (dynamic_cast<const ProgressIndicator*>(&view))
        return WidgetKind::Progress;
    if (dynamic_cast<const ImageView*>(&view))
        return WidgetKind::Image;
    return WidgetKind::Plain;
}

// Shows a pop-up's items, which of them may be chosen, and its selection.
void fillComboBox(QComboBox& combo, const PopUpButton& popUp)
{
    bool same = combo.count() == static_cast<int>(popUp.items().size());
    for (int i = 0; same && i < combo.count(); ++i)
        same = combo.itemText(i) == toQString(popUp.items()[static_cast<size_t>(i)]);
    if (!same) {
        combo.clear();
        for (const std::string& item : popUp.items())
            combo.addItem(toQString(item));
    }
    if (auto* model = qobject_cast<QStandardItemModel*>(combo.model())) {
        for (int i = 0; i < combo.count(); ++i) {
            if (QStandardItem* item = model->item(i))
                item->setEnabled(popUp.isItemEnabled(static_cast<size_t>(i)));
        }
    }
    combo.setCurrentIndex(popUp.selectedIndex() < combo.count() ? popUp.selectedIndex() : -1);
}

bool containsView(const View& root, const View* wanted)
{
    if (&root == wanted)
        return true;
    for (const auto& subview : root.subviews()) {
        if (containsView(*subview, wanted))
            return true;
    }
    return false;
}

}

// The top-level widget of a Window: the WM's close button does not close it
// but asks the Window (the program decides: its close button handler, else
// its close handler), moves and resizes from outside are told, Return and
// Escape press the window's default and cancel buttons, and files dropped on
// it go to the Window's drop handler (offered as a copy, as any drag of
// files onto a window that takes drops).
class WindowWidget final : public QWidget {
public:
    std::function<void(bool escape)> keyEquivalent;
    std::function<void()> closeRequested;
    std::function<void()> geometryChanged;
    // The window manager minimised the window.
    std::function<void()> minimized;
    std::function<bool(const std::vector<std::string>& paths)> filesDropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { offerCopy(*event); }
    void dragMoveEvent(QDragMoveEvent* event) override { offerCopy(*event); }
    void dropEvent(QDropEvent* event) override
    {
        std::vector<std::string> paths;
        for (const QUrl& url : event->mimeData()->urls()) {
            // Only files: a drop of anything else is refused whole.
            if (!url.isLocalFile()) {
                event->ignore();
                return;
            }
            paths.push_back(url.toLocalFile().toStdString());
        }
        if (!paths.empty() && filesDropped && filesDropped(paths)) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
    }

    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (closeRequested)
            closeRequested();
    }
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange && isMinimized() && minimized)
            minimized();
    }
    void moveEvent(QMoveEvent* event) override
    {
        QWidget::moveEvent(event);
        if (geometryChanged)
            geometryChanged();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (geometryChanged)
            geometryChanged();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        bool escape = event->key() == Qt::Key_Escape;
        if ((escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && keyEquivalent) {
            keyEquivalent(escape);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    static void offerCopy(QDragMoveEvent& event)
    {
        if (!event.mimeData()->hasUrls()) {
            event.ignore();
            return;
        }
        event.setDropAction(Qt::CopyAction);
        event.accept();
    }
};

// Hands a widget's events to a function first: true keeps one from the widget.
class MouseEventFilter final : public QObject {
public:
    MouseEventFilter(QObject* parent, std::function<bool(QEvent*)> filter)
        : QObject(parent)
        , filter_(std::move(filter))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return filter_(event); }

private:
    std::function<bool(QEvent*)> filter_;
};

class QtWindowSystem::Impl {
public:
    struct ViewWidget {
        WidgetKind kind;
        QPointer<QWidget> widget;
    };

    struct Entry {
        std::unique_ptr<WindowWidget> widget;
        std::map<const View*, ViewWidget> views;
        uint64_t orderStamp = 0;
        std::optional<uint64_t> sheetParent;
        std::optional<uint64_t> attachedSheet;
        Qt::WindowFlags flags;
        bool fullScreen = false;
        // The window WM_TRANSIENT_FOR names as written here (0: none);
        // unknown once Qt mapped the widget again, which deletes the property.
        std::optional<uint32_t> transientFor;
        // The window manager's frame around the widget (its title bar and
        // borders) as the widget was placed with.
        QMargins extents;
        // A drag by the user in progress: the frame is taken when the button goes up.
        bool dragging = false;
        // The X11 window last labelled with the window's role.
        xcb_window_t labelled = 0;
    };

    struct OpenFileDialog {
        uint64_t parent; // handle id; 0: none
        QPointer<QDialog> dialog;
    };

    struct Modal {
        enum class Kind { Run, Session };
        Kind kind;
        uint64_t id;
        Window* window;
        bool stopped = false;
        ModalResponse response = kModalResponseAbort;
    };

    struct Sheet {
        Window* window;
        Window* parent;
        SheetCompletion completion;
    };

    // Tells when the window manager sets the frame it draws around a window
    // (_NET_FRAME_EXTENTS): known only once it framed the window.
    class FrameExtentsFilter final : public QAbstractNativeEventFilter {
    public:
        explicit FrameExtentsFilter(Impl& impl) : impl_(impl) { }
        bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
        {
            const auto* property = x11EventAs<xcb_property_notify_event_t>(type, message, XCB_PROPERTY_NOTIFY);
            if (property && property->atom == impl_.frameExtentsAtom && property->atom != XCB_ATOM_NONE)
                impl_.frameExtentsChanged(property->window);
            return false;
        }

    private:
        Impl& impl_;
    };

    // Tells when the X server moves the input focus to a window, as the
    // window manager decided: not the focus a grab takes or gives back.
    class FocusFilter final : public QAbstractNativeEventFilter {
    public:
        explicit FocusFilter(Impl& impl) : impl_(impl) { }
        bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
        {
            const auto* focus = x11EventAs<xcb_focus_in_event_t>(type, message, XCB_FOCUS_IN);
            if (!focus)
                return false;
            const bool moved = focus->mode == XCB_NOTIFY_MODE_NORMAL || focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED;
            if (moved && focus->detail <= XCB_NOTIFY_DETAIL_NONLINEAR_VIRTUAL)
                impl_.focusArrived(focus->event);
            return false;
        }

    private:
        Impl& impl_;
    };

    Impl(QtWindowSystem& owner, Runtime& runtime)
        : owner(owner)
        , runtime(runtime)
        , frameExtentsAtom(internAtom("_NET_FRAME_EXTENTS"))
        , frameExtentsFilter(*this)
        , focusFilter(*this)
        , stackingKeeper(
              runtime, [this] { return shownWindows(); }, [this](uint32_t id) { activatedByWindowManager(id); },
              [this] { linkTransientsAnew(); })
    {
        qApp->installNativeEventFilter(&frameExtentsFilter);
        qApp->installNativeEventFilter(&focusFilter);
    }

    ~Impl()
    {
        qApp->removeNativeEventFilter(&focusFilter);
        qApp->removeNativeEventFilter(&frameExtentsFilter);
    }

    static xcb_atom_t internAtom(std::string_view name)
    {
        xcb_connection_t* connection = x11Connection();
        if (!connection)
            return XCB_ATOM_NONE;
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return atom;
    }

    // The frame the window manager drew around a titled window: read when it
    // has framed it, else as around the last titled window it framed, else a
    // title bar of the platform's height alone.
    QMargins extentsFor(const Window& window, Entry& entry)
    {
        if (window.style() != WindowStyle::Titled)
            return {};
        xcb_connection_t* connection = x11Connection();
        if (connection && frameExtentsAtom != XCB_ATOM_NONE && entry.widget->testAttribute(Qt::WA_WState_Created)) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(connection,
                xcb_get_property(connection, 0, nativeId(*entry.widget), frameExtentsAtom, XCB_ATOM_CARDINAL, 0, 4),
                nullptr);
            if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
                const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply));
                lastTitledExtents = QMargins(static_cast<int>(value[0]), static_cast<int>(value[2]),
                    static_cast<int>(value[1]), static_cast<int>(value[3]));
                std::free(reply);
                return *lastTitledExtents;
            }
            std::free(reply);
        }
        return lastTitledExtents.value_or(QMargins(0, static_cast<int>(Window::kTitleBarHeight), 0, 0));
    }

    // The window manager framed a window (or framed it anew): a titled window
    // is placed again so that its whole frame lies where its frame says.
    void frameExtentsChanged(xcb_window_t id)
    {
        for (auto& [handleId, entry] : entries) {
            if (!entry.widget->testAttribute(Qt::WA_WState_Created) || nativeId(*entry.widget) != id)
                continue;
            later(WindowHandle(handleId), [this](Window& window) {
                if (window.style() == WindowStyle::Titled)
                    placeWindow(window, this->entry(window));
            });
            return;
        }
    }

    Entry& entry(Window& window)
    {
        auto [found, added] = entries.try_emplace(window.handle().id());
        if (added)
            makeWidget(window, found->second);
        return found->second;
    }

    void makeWidget(Window& window, Entry& entry)
    {
        entry.widget = std::make_unique<WindowWidget>();
        entry.widget->setObjectName(toQString(window.kind()));
        entry.widget->setAttribute(Qt::WA_DeleteOnClose, false);
        // Tool tips show in windows that never take the keyboard too (the dock).
        entry.widget->setAttribute(Qt::WA_AlwaysShowToolTips, true);
        WindowHandle handle = window.handle();
        entry.widget->keyEquivalent = [this, handle](bool escape) {
            later(handle, [escape](Window& window) {
                std::string_view wanted = escape ? Button::kEscapeKeyEquivalent : Button::kReturnKeyEquivalent;
                if (Button* button = findButton(window.contentView(), wanted))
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
    void windowMinimized(Window& window)
    {
        Entry& entry = this->entry(window);
        WindowWidget& widget = *entry.widget;
        if (window.isMiniaturizable() || !window.isVisible())
            return;
        if (widget.isMinimized()) {
            if (xcb_connection_t* connection = x11Connection()) {
                xcb_map_window(connection, nativeId(widget));
                xcb_flush(connection);
            } else if (entry.fullScreen) {
                showFullScreen(widget, false);
            } else {
                widget.showNormal();
            }
        }
        tellMiniaturizeRefused(window);
    }

    // The X server gave a window the input focus (the window manager after a
    // click, its own switching or a request): that window of the program, when
    // it may take input, is the key window now.
    void focusArrived(xcb_window_t id)
    {
        for (auto& [handleId, entry] : entries) {
            if (!entry.widget->testAttribute(Qt::WA_WState_Created) || nativeId(*entry.widget) != id)
                continue;
            later(WindowHandle(handleId), [this](Window& window) {
                if (window.isVisible() && window.traits().canBecomeKey && acceptsInput(window))
                    setKeyWindow(&window);
            });
            return;
        }
    }

    // Records the key window; tells it (and that it became main) on a later turn.
    void setKeyWindow(Window* window)
    {
        if (keyWindow == window)
            return;
        keyWindow = window;
        const KeyChange change = owner.keyWindowChanged(window);
        if (window)
            later(window->handle(), [change](Window& key) { tellKeyChange(key, change); });
    }

    // The frame the widget shows now, in the platform's coordinates: a titled
    // window's frame begins at the top-left corner of the window manager's
    // frame and is the platform's title bar higher than its content.
    static Rect frameOfWidget(const Window& window, const Entry& entry)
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
    void geometryChangedOutside(Window& window)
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
        if (frameOfWidget(window, entry) == window.frame())
            return;
        if (entry.dragging)
            return;
        if (!(pointerButtons() & kLeftMouseButton)) {
            takeFrameFromWidget(window);
            return;
        }
        entry.dragging = true;
        later(window.handle(), [](Window& window) { tellWillMove(window); });
        auto watch = std::make_shared<std::unique_ptr<Timer>>();
        *watch = runtime.scheduleMainTimer(std::chrono::milliseconds(50), std::chrono::milliseconds(50),
            RunLoopMode::Common, [this, alive = std::weak_ptr<bool>(alive), handle = window.handle(), watch] {
                if (alive.expired() || (pointerButtons() & kLeftMouseButton))
                    return;
                (*watch)->cancel();
                Window* dragged = owner.window(handle);
                if (!dragged)
                    return;
                this->entry(*dragged).dragging = false;
                takeFrameFromWidget(*dragged);
            });
    }

    void takeFrameFromWidget(Window& window)
    {
        Entry& entry = this->entry(window);
        const FrameChange change = setFrameByUser(window, frameOfWidget(window, entry));
        // The window's resize handler answered another size than the user's.
        if (window.frame() != frameOfWidget(window, entry))
            placeWindow(window, entry);
        later(window.handle(), [change](Window& window) { tellFrameChange(window, change); });
    }

    // The X11 window of a top-level widget as it is now: moving the widget's
    // window to another screen makes a new one, which the widget's own
    // winId() does not follow.
    static xcb_window_t nativeId(QWidget& widget)
    {
        widget.winId();
        return static_cast<xcb_window_t>(widget.windowHandle()->winId());
    }

    // Asks the window manager to activate a shown window, as a request of the
    // program without the time of a user's action. Qt's own request carries
    // the time of the last event Qt saw, which a window manager preventing
    // focus stealing may find older than the last use of the window that has
    // the focus (one of the program's own, transient for this one) and refuse.
    static void askToActivate(QWidget& widget)
    {
        xcb_connection_t* connection = x11Connection();
        if (!connection || !widget.isVisible())
            return;
        static const xcb_atom_t activeWindow = internAtom("_NET_ACTIVE_WINDOW");
        if (activeWindow == XCB_ATOM_NONE)
            return;
        // Asking again for the active window would only have the window
        // manager raise it over the program's windows of higher levels.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_get_property_reply_t* active = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, activeWindow, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool already = active && xcb_get_property_value_length(active) == 4
            && *static_cast<const xcb_window_t*>(xcb_get_property_value(active)) == nativeId(widget);
        std::free(active);
        if (already)
            return;
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = nativeId(widget);
        message.type = activeWindow;
        message.data.data32[0] = 1; // from an application
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, root,
            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
            reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
    }

    // The window's kind as the role of its X11 window (WM_WINDOW_ROLE): what
    // whoever looks at the desktop from outside tells the program's windows
    // by. Written again on the X11 window Qt made anew.
    static void writeRole(xcb_window_t id, const std::string& kind)
    {
        xcb_connection_t* connection = x11Connection();
        static const xcb_atom_t role = internAtom("WM_WINDOW_ROLE");
        if (!connection || role == XCB_ATOM_NONE)
            return;
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, role, XCB_ATOM_STRING, 8,
            static_cast<uint32_t>(kind.size()), kind.data());
    }

    // The program's shown windows for the stacking keeper, each labelled with
    // its role.
    std::vector<X11StackingKeeper::Shown> shownWindows()
    {
        std::vector<X11StackingKeeper::Shown> shown;
        const Window* modal = modals.empty() ? nullptr : modals.back().window;
        for (auto& [handleId, entry] : entries) {
            Window* window = owner.window(WindowHandle(handleId));
            // A minimised window stays so: raising it would show it again.
            if (!window || !window->isVisible() || !entry.widget->testAttribute(Qt::WA_WState_Created)
                || entry.widget->isMinimized())
                continue;
            const xcb_window_t id = nativeId(*entry.widget);
            if (entry.labelled != id) {
                writeRole(id, window->kind());
                entry.labelled = id;
            }
            shown.push_back({ id, window->level(), window == modal, entry.orderStamp });
        }
        return shown;
    }

    // The window manager activated one of the program's windows: it counts as
    // ordered front within its level.
    void activatedByWindowManager(uint32_t id)
    {
        for (auto& [handleId, entry] : entries) {
            if (entry.widget->testAttribute(Qt::WA_WState_Created) && nativeId(*entry.widget) == id) {
                entry.orderStamp = nextOrderStamp++;
                return;
            }
        }
    }

    static xcb_connection_t* x11Connection()
    {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->connection() : nullptr;
    }

    // The mouse buttons the X server holds down (the window manager's drags included).
    uint32_t pointerButtons() const
    {
        xcb_connection_t* connection = x11Connection();
        if (!connection)
            return QGuiApplication::mouseButtons() & Qt::LeftButton ? kLeftMouseButton : 0;
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
        if (!reply)
            return 0;
        const bool left = reply->mask & XCB_BUTTON_MASK_1;
        std::free(reply);
        return left ? kLeftMouseButton : 0;
    }

    static Button* findButton(View& view, std::string_view keyEquivalent)
    {
        if (auto* button = dynamic_cast<Button*>(&view); button && button->keyEquivalent() == keyEquivalent
            && !button->isHiddenOrHasHiddenAncestor())
            return button;
        for (const auto& subview : view.subviews()) {
            if (Button* found = findButton(*subview, keyEquivalent))
                return found;
        }
        return nullptr;
    }

    // Runs `action` on the window on the main queue's next turn, when the window still exists.
    void later(WindowHandle handle, std::function<void(Window&)> action)
    {
        runtime.mainQueue().async([this, alive = std::weak_ptr<bool>(alive), handle, action = std::move(action)] {
            if (alive.expired())
                return;
            if (Window* window = owner.window(handle))
                action(*window);
        });
    }

    // Runs `action` on the view on the next turn, when it is still in its window.
    template <class T> void laterOnView(WindowHandle handle, const T* view, std::function<void(T&)> action)
    {
        later(handle, [view, action = std::move(action)](Window& window) {
            if (containsView(window.contentView(), view))
                action(*const_cast<T*>(view));
        });
    }

    QWidget* makeViewWidget(Window& window, View& view, WidgetKind kind, QWidget* parent)
    {
        WindowHandle handle = window.handle();
        switch (kind) {
        case WidgetKind::Button: {
            auto* widget = new QPushButton(parent);
            auto* button = static_cast<Button*>(&view);
            QObject::connect(widget, &QPushButton::pressed, &guard, [this, handle, button] {
                laterOnView<Button>(handle, button, [](Button& button) {
                    if (const MouseHandlers* handlers = button.mouseHandlers(); handlers && handlers->down)
                        handlers->down();
                });
            });
            QObject::connect(widget, &QPushButton::released, &guard, [this, handle, button] {
                laterOnView<Button>(handle, button, [](Button& button) {
                    if (const MouseHandlers* handlers = button.mouseHandlers(); handlers && handlers->up)
                        handlers->up();
                });
            });
            QObject::connect(widget, &QPushButton::clicked, &guard, [this, handle, button] {
                laterOnView<Button>(handle, button, [](Button& button) {
                    if (!button.mouseHandlers())
                        button.performClick();
                });
            });
            // A button that handles the mouse itself also hears the pointer
            // coming and going and the secondary button.
            widget->installEventFilter(new MouseEventFilter(widget,
                [this, alive = std::weak_ptr<bool>(alive), handle, button](QEvent* event) {
                if (alive.expired())
                    return false;
                using Handler = std::function<void()> MouseHandlers::*;
                Handler handler = nullptr;
                bool consumed = false;
                if (event->type() == QEvent::Enter) {
                    handler = &MouseHandlers::entered;
                } else if (event->type() == QEvent::Leave) {
                    handler = &MouseHandlers::exited;
                } else if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
                    && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
                    const bool press = event->type() == QEvent::MouseButtonPress;
                    handler = press ? &MouseHandlers::rightDown : &MouseHandlers::rightUp;
                    consumed = true;
                }
                // The widget outlives its view until its deferred deletion:
                // the view is looked for in its window before it is touched.
                Window* window = handler ? owner.window(handle) : nullptr;
                if (!window || !containsView(window->contentView(), button) || !button->mouseHandlers())
                    return false;
                laterOnView<Button>(handle, button, [handler](Button& button) {
                    if (const MouseHandlers* handlers = button.mouseHandlers(); handlers && handlers->*handler)
                        (handlers->*handler)();
                });
                return consumed;
            }));
            return widget;
        }
        case WidgetKind::CheckBox: {
            auto* widget = new QCheckBox(parent);
            auto* checkBox = static_cast<CheckBox*>(&view);
            QObject::connect(widget, &QCheckBox::clicked, &guard, [this, handle, checkBox] {
                laterOnView<CheckBox>(handle, checkBox, [](CheckBox& box) { box.performClick(); });
            });
            return widget;
        }
        case WidgetKind::PopUp: {
            auto* widget = new QComboBox(parent);
            auto* popUp = static_cast<PopUpButton*>(&view);
            QObject::connect(widget, &QComboBox::activated, &guard, [this, handle, popUp](int index) {
                laterOnView<PopUpButton>(handle, popUp, [index](PopUpButton& popUp) {
                    // A refused choice shows the selection again.
                    if (!popUp.performChoice(index))
                        popUp.selectItem(popUp.selectedIndex());
                });
            });
            return widget;
        }
        case WidgetKind::TextField: {
            auto* widget = new QLineEdit(parent);
            auto* field = static_cast<TextField*>(&view);
            QObject::connect(widget, &QLineEdit::textEdited, &guard, [this, handle, field](const QString& text) {
                QByteArray bytes = text.toUtf8();
                SecureString value(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
                secureZero(bytes.data(), static_cast<size_t>(bytes.size()));
                laterOnView<TextField>(handle, field,
                    [value = std::move(value)](TextField& field) { field.userTyped(value.view()); });
            });
            // Return, or the focus leaving the field (Tab, a click elsewhere).
            QObject::connect(widget, &QLineEdit::editingFinished, &guard, [this, handle, field] {
                laterOnView<TextField>(handle, field, [](TextField& field) { field.endEditing(); });
            });
            QObject::connect(widget, &QLineEdit::returnPressed, &guard, [this, handle, field] {
                later(handle, [field](Window& window) {
                    if (!containsView(window.contentView(), field))
                        return;
                    // The edit ends before Return acts; that may rebuild the views.
                    field->endEditing();
                    if (!containsView(window.contentView(), field))
                        return;
                    if (std::function<void()> action = field->action()) {
                        action();
                        return;
                    }
                    if (Button* button = findButton(window.contentView(), Button::kReturnKeyEquivalent))
                        button->performClick();
                });
            });
            return widget;
        }
        case WidgetKind::Label: {
            auto* widget = new QLabel(parent);
            widget->setTextFormat(Qt::RichText);
            return widget;
        }
        case WidgetKind::TextView: {
            auto* widget = new QTextBrowser(parent);
            return widget;
        }
        case WidgetKind::Progress: {
            auto* widget = new QProgressBar(parent);
            widget->setRange(0, 0);
            widget->setTextVisible(false);
            return widget;
        }
        case WidgetKind::Image: {
            auto* widget = new QLabel(parent);
            widget->setAlignment(Qt::AlignCenter);
            return widget;
        }
        case WidgetKind::Plain:
            return new QWidget(parent);
        }
        return new QWidget(parent);
    }

    // The image at its size, drawn for the screen's pixel ratio: a drawing
    // (SVG) is rendered at exactly the pixels it takes, so it stays sharp at
    // any size; a picture (PNG) is scaled. The program's images come from the
    // resources; the alerts' are the style's. An image the resources lack is
    // logged once and shows as the style's information sign.
    QPixmap pixmapFor(const Image& image, qreal pixelRatio = 1) const
    {
        const int width = static_cast<int>(std::max(1.0, image.size.width));
        const int height = static_cast<int>(std::max(1.0, image.size.height));
        const QSize pixels(static_cast<int>(std::ceil(width * pixelRatio)), static_cast<int>(std::ceil(height * pixelRatio)));
        const auto key = std::make_tuple(image.name, pixels.width(), pixels.height());
        if (auto cached = pixmaps.find(key); cached != pixmaps.end())
            return cached->second;
        QPixmap drawn = drawPixmap(image, pixels, pixelRatio);
        pixmaps.emplace(key, drawn);
        return drawn;
    }

    QPixmap drawPixmap(const Image& image, QSize pixels, qreal pixelRatio) const
    {
        const std::string file = resources ? resources->imageFile(image.name) : std::string();
        if (file.ends_with(".svg")) {
            QSvgRenderer renderer(QString::fromStdString(file));
            if (renderer.isValid()) {
                QPixmap picture(pixels);
                picture.fill(Qt::transparent);
                QPainter painter(&picture);
                renderer.render(&painter, QRectF(0, 0, pixels.width(), pixels.height()));
                painter.end();
                picture.setDevicePixelRatio(pixelRatio);
                return picture;
            }
        } else if (!file.empty()) {
            QPixmap picture;
            if (picture.load(QString::fromStdString(file))) {
                picture = picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                picture.setDevicePixelRatio(pixelRatio);
                return picture;
            }
        }
        const bool alertSign = image.name == WindowDialogService::kWarningIconName
            || image.name == WindowDialogService::kInformationalIconName
            || image.name == WindowDialogService::kCriticalIconName;
        if (resources && !alertSign && missingImagesLogged.insert(image.name).second)
            desktoplog::log("The image " + image.name + " is missing from the program's resources");
        return standardPixmap(image);
    }

    // The style's pictures of the alerts.
    static QPixmap standardPixmap(const Image& image)
    {
        QStyle* style = QApplication::style();
        QStyle::StandardPixmap standard = QStyle::SP_MessageBoxInformation;
        if (image.name == "alertWarning")
            standard = QStyle::SP_MessageBoxWarning;
        else if (image.name == "alertCritical")
            standard = QStyle::SP_MessageBoxCritical;
        int side = static_cast<int>(std::max(16.0, std::min(image.size.width, image.size.height)));
        return style->standardIcon(standard).pixmap(side, side);
    }

    void updateViewWidget(View& view, WidgetKind kind, QWidget* widget)
    {
        switch (kind) {
        case WidgetKind::Button: {
            auto& button = static_cast<Button&>(view);
            auto* push = static_cast<QPushButton*>(widget);
            push->setText(toQString(button.title()));
            push->setEnabled(button.isEnabled());
            push->setFlat(!button.isBordered());
            push->setDefault(button.keyEquivalent() == Button::kReturnKeyEquivalent);
            // A button the user holds stays pressed: a sync meanwhile (any
            // change of the window, such as a field's text taken as the
            // press moved the focus) would release it, and the click it
            // was starting would be lost.
            const bool held = push->isDown() && (QGuiApplication::mouseButtons() & Qt::LeftButton) && push->underMouse();
            if (!held)
                push->setDown(button.isHighlighted());
            // A button without a border is its image alone, filling it.
            push->setStyleSheet(button.isBordered() ? QString() : "QPushButton { border: none; padding: 0px; background: transparent; }");
            if (button.image()) {
                push->setIcon(QIcon(pixmapFor(*button.image(), push->devicePixelRatioF())));
                push->setIconSize(QSize(static_cast<int>(button.image()->size.width), static_cast<int>(button.image()->size.height)));
            }
            break;
        }
        case WidgetKind::CheckBox: {
            auto& box = static_cast<CheckBox&>(view);
            auto* check = static_cast<QCheckBox*>(widget);
            check->setText(toQString(box.title()));
            check->setChecked(box.isTicked());
            check->setEnabled(box.isEnabled());
            break;
        }
        case WidgetKind::PopUp: {
            auto& popUp = static_cast<PopUpButton&>(view);
            auto* combo = static_cast<QComboBox*>(widget);
            // The widget follows the view; only the user's choices come back.
            const QSignalBlocker blocker(combo);
            fillComboBox(*combo, popUp);
            combo->setEnabled(popUp.isEnabled());
            break;
        }
        case WidgetKind::TextField: {
            auto& field = static_cast<TextField&>(view);
            auto* line = static_cast<QLineEdit*>(widget);
            line->setEchoMode(field.isSecure() ? QLineEdit::Password : QLineEdit::Normal);
            line->setReadOnly(!field.isEditable());
            QString text = toQString(field.stringValue().view());
            if (line->text() != text)
                line->setText(text);
            break;
        }
        case WidgetKind::Label: {
            auto& label = static_cast<Label&>(view);
            auto* text = static_cast<QLabel*>(widget);
            text->setText(htmlFor(label.attributedStringValue()));
            text->setTextInteractionFlags(label.isSelectable()
                    ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                    : Qt::NoTextInteraction);
            text->setWordWrap(label.lineBreakMode() == LineBreakMode::WordWrap);
            text->setAlignment((label.alignment() == TextAlignment::Center ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
            break;
        }
        case WidgetKind::TextView: {
            auto& textView = static_cast<TextView&>(view);
            auto* browser = static_cast<QTextBrowser*>(widget);
            QString html = htmlFor(textView.attributedString());
            if (browser->toHtml() != html)
                browser->setHtml(html);
            browser->setReadOnly(!textView.isEditable());
            break;
        }
        case WidgetKind::Progress: {
            auto& progress = static_cast<ProgressIndicator&>(view);
            widget->setVisible(progress.isAnimating() && !view.isHidden());
            break;
        }
        case WidgetKind::Image: {
            auto& imageView = static_cast<ImageView&>(view);
            auto* label = static_cast<QLabel*>(widget);
            if (imageView.image())
                label->setPixmap(pixmapFor(*imageView.image(), label->devicePixelRatioF()));
            else
                label->clear();
            break;
        }
        case WidgetKind::Plain:
            break;
        }
        if (view.backgroundColor()) {
            widget->setAutoFillBackground(true);
            QPalette palette = widget->palette();
            palette.setColor(QPalette::Window, qtgeometry::toQt(*view.backgroundColor()));
            widget->setPalette(palette);
        } else if (kind == WidgetKind::Plain) {
            widget->setAutoFillBackground(false);
        }
        widget->setToolTip(toQString(view.toolTip()));
        // A view drawn lighter (a pressed dock button at half opacity).
        auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        if (view.alphaValue() < 1) {
            if (!opacity) {
                opacity = new QGraphicsOpacityEffect(widget);
                widget->setGraphicsEffect(opacity);
            }
            opacity->setOpacity(view.alphaValue());
        } else if (opacity) {
            widget->setGraphicsEffect(nullptr);
        }
    }

    void syncView(Window& window, Entry& entry, View& view, QWidget* parent, double superviewHeight,
        std::set<const View*>& seen)
    {
        seen.insert(&view);
        WidgetKind kind = kindOf(view);
        ViewWidget& mirror = entry.views[&view];
        if (!mirror.widget || mirror.kind != kind) {
            if (mirror.widget)
                mirror.widget->deleteLater();
            mirror.kind = kind;
            mirror.widget = makeViewWidget(window, view, kind, parent);
            mirror.widget->setObjectName(toQString(view.identifier()));
        } else if (mirror.widget->parentWidget() != parent) {
            mirror.widget->setParent(parent);
        }
        QWidget* widget = mirror.widget;
        widget->setGeometry(qtgeometry::childToQt(view.frame(), superviewHeight));
        widget->setVisible(!view.isHidden());
        updateViewWidget(view, kind, widget);
        widget->raise();
        for (const auto& subview : view.subviews())
            syncView(window, entry, *subview, widget, view.frame().size.height, seen);
    }

    // Makes the widgets show the window's view tree as it is now.
    void syncTree(Window& window)
    {
        Entry& entry = this->entry(window);
        std::set<const View*> seen;
        View& content = window.contentView();
        QRect contentRect = qtgeometry::toQt(window.contentRect());
        // The content view fills the top-level widget.
        seen.insert(&content);
        ViewWidget& root = entry.views[&content];
        if (!root.widget) {
            root.kind = WidgetKind::Plain;
            root.widget = new QWidget(entry.widget.get());
        }
        root.widget->setGeometry(0, 0, contentRect.width(), contentRect.height());
        root.widget->setVisible(!content.isHidden());
        updateViewWidget(content, WidgetKind::Plain, root.widget);
        for (const auto& subview : content.subviews())
            syncView(window, entry, *subview, root.widget, contentRect.height(), seen);
        for (auto it = entry.views.begin(); it != entry.views.end();) {
            if (!seen.count(it->first) || !it->second.widget) {
                if (it->second.widget)
                    it->second.widget->deleteLater();
                it = entry.views.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The window's own properties: title, place, level, colours.
    void syncWindow(Window& window)
    {
        Entry& entry = this->entry(window);
        WindowWidget& widget = *entry.widget;
        widget.setWindowTitle(toQString(window.title()));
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
            widget.setWindowFlags(flags);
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

    // Full screen, as QWidget::showFullScreen but taking the focus only when
    // asked: ordering a window front does not make it key.
    static void showFullScreen(QWidget& widget, bool activate)
    {
        widget.setWindowState(
            (widget.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) | Qt::WindowFullScreen);
        widget.setVisible(true);
        if (activate)
            widget.activateWindow();
    }

    // A borderless window covering a whole screen goes full screen there.
    QScreen* fullScreenTarget(const Window& window) const
    {
        if (window.style() != WindowStyle::Borderless)
            return nullptr;
        for (QScreen* screen : QGuiApplication::screens()) {
            if (qtgeometry::fromQt(screen->geometry()) == window.frame())
                return screen;
        }
        return nullptr;
    }

    // A titled window's frame is its whole frame: the window manager's title
    // bar and borders begin at the frame's top-left corner, the content below
    // them keeps the size of the window's content rectangle.
    void placeWindow(Window& window, Entry& entry)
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

    // While a modal run or session is in force, only its window, the sheets
    // on it and windows that work when modal take the keyboard.
    bool acceptsInput(const Window& window) const
    {
        if (modals.empty() || window.traits().worksWhenModal)
            return true;
        const Window* modal = modals.back().window;
        if (&window == modal)
            return true;
        auto sheet = sheets.find(window.handle().id());
        return sheet != sheets.end() && sheet->second.parent == modal;
    }

    void show(Window& window)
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
    }

    // A window manager lifts a full-screen window that has the focus above
    // every other window (openbox: into a layer above the "above" windows),
    // except the windows transient for it. So every shown window with a
    // full-screen window of a lower level under it on its screen is made
    // transient for that one (the highest such level, then the latest
    // ordered front): a click on the full-screen window, or the focus it
    // regains when a window above closes, lifts it together with the windows
    // above it, never over them. Sheets keep the parent they were attached to.
    void updateTransients()
    {
        xcb_connection_t* connection = x11Connection();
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
                    parent = nativeId(*below.widget);
                    break;
                }
            }
            if (entry.transientFor == parent)
                continue;
            const xcb_window_t id = nativeId(*entry.widget);
            if (parent)
                xcb_change_property(
                    connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &parent);
            else
                xcb_delete_property(connection, id, XCB_ATOM_WM_TRANSIENT_FOR);
            entry.transientFor = parent;
            written = true;
        }
        if (written)
            xcb_flush(connection);
    }

    // The window manager keeps a window of the program under one of a lower
    // level: every transient-for hint is taken away and written again, so
    // that the window manager places the windows with their owners anew.
    void linkTransientsAnew()
    {
        xcb_connection_t* connection = x11Connection();
        if (!connection)
            return;
        for (auto& [handleId, entry] : entries) {
            if (!entry.transientFor || !*entry.transientFor || !entry.widget->testAttribute(Qt::WA_WState_Created))
                continue;
            xcb_delete_property(connection, nativeId(*entry.widget), XCB_ATOM_WM_TRANSIENT_FOR);
            entry.transientFor.reset();
        }
        xcb_flush(connection);
        updateTransients();
    }

    Modal* findModal(uint64_t id)
    {
        auto found = std::find_if(modals.begin(), modals.end(), [id](const Modal& modal) { return modal.id == id; });
        return found == modals.end() ? nullptr : &*found;
    }

    void attachSheet(Sheet sheetEntry)
    {
        Window& sheet = *sheetEntry.window;
        Window* parent = sheetEntry.parent;
        if (parent) {
            entry(sheet).sheetParent = parent->handle().id();
            entry(*parent).attachedSheet = sheet.handle().id();
            const Rect content = parent->contentRect();
            const Size size = sheet.frame().size;
            sheet.setFrame(Rect(content.midX() - size.width / 2, content.maxY() - size.height, size.width, size.height));
            WindowWidget& widget = *entry(sheet).widget;
            widget.winId();
            entry(*parent).widget->winId();
            widget.windowHandle()->setTransientParent(entry(*parent).widget->windowHandle());
        }
        sheets.emplace(sheet.handle().id(), std::move(sheetEntry));
        owner.makeWindowKeyAndOrderFront(sheet);
    }

    QtWindowSystem& owner;
    Runtime& runtime;
    const xcb_atom_t frameExtentsAtom;
    FrameExtentsFilter frameExtentsFilter;
    FocusFilter focusFilter;
    X11StackingKeeper stackingKeeper;
    std::optional<QMargins> lastTitledExtents;
    std::map<uint64_t, Entry> entries;
    std::vector<Modal> modals;
    std::map<uint64_t, Sheet> sheets;
    std::map<uint64_t, std::deque<Sheet>> waitingSheets;
    std::vector<OpenFileDialog> fileDialogs;
    const DesktopResources* resources = nullptr;
    mutable std::set<std::string> missingImagesLogged;
    // The images drawn so far, by name and pixel size: the resources do not change.
    mutable std::map<std::tuple<std::string, int, int>, QPixmap> pixmaps;
    Window* keyWindow = nullptr;
    uint64_t nextOrderStamp = 1;
    uint64_t nextModalId = 1;
    // Tasks posted by this window system skip their work once it is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // The context of every widget connection: a widget still waiting for its
    // deferred deletion tells nothing once the window system is gone.
    QObject guard;
};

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

ModalResponse QtWindowSystem::runModal(Window& window)
{
    LORVANE_ASSERT(!window.isClosed());
    const uint64_t id = impl_->nextModalId++;
    impl_->modals.push_back({ Impl::Modal::Kind::Run, id, &window });
    makeWindowKeyAndOrderFront(window);
    impl_->runtime.enterModalMode();
    (void)impl_->runtime.runMainLoopUntil([this, id] { return impl_->findModal(id)->stopped; }, kForever);
    Impl::Modal* modal = impl_->findModal(id);
    const ModalResponse response = modal->response;
    impl_->modals.erase(impl_->modals.begin() + (modal - impl_->modals.data()));
    impl_->runtime.exitModalMode();
    return response;
}

void QtWindowSystem::stopModal(ModalResponse response)
{
    for (auto modal = impl_->modals.rbegin(); modal != impl_->modals.rend(); ++modal) {
        if (modal->kind == Impl::Modal::Kind::Run && !modal->stopped) {
            modal->stopped = true;
            modal->response = response;
            return;
        }
    }
}

Window* QtWindowSystem::modalWindow() const
{
    return impl_->modals.empty() ? nullptr : impl_->modals.back().window;
}

WindowSystem::ModalSessionId QtWindowSystem::beginModalSession(Window& window)
{
    LORVANE_ASSERT(!window.isClosed());
    const uint64_t id = impl_->nextModalId++;
    impl_->modals.push_back({ Impl::Modal::Kind::Session, id, &window });
    makeWindowKeyAndOrderFront(window);
    return id;
}

void QtWindowSystem::endModalSession(ModalSessionId session)
{
    Impl::Modal* modal = impl_->findModal(session);
    LORVANE_ASSERT(modal && modal->kind == Impl::Modal::Kind::Session);
    impl_->modals.erase(impl_->modals.begin() + (modal - impl_->modals.data()));
}

void QtWindowSystem::beginSheet(Window& sheet, Window* parent, SheetCompletion completion)
{
    LORVANE_ASSERT(!sheet.isClosed() && !impl_->sheets.count(sheet.handle().id()));
    Impl::Sheet entry { &sheet, parent, std::move(completion) };
    if (parent && impl_->entry(*parent).attachedSheet) {
        impl_->waitingSheets[parent->handle().id()].push_back(std::move(entry));
        return;
    }
    impl_->attachSheet(std::move(entry));
}

void QtWindowSystem::endSheet(Window& sheet, ModalResponse response)
{
    auto found = impl_->sheets.find(sheet.handle().id());
    if (found == impl_->sheets.end()) {
        // A sheet still waiting for its turn ends without being shown.
        for (auto waiting = impl_->waitingSheets.begin(); waiting != impl_->waitingSheets.end(); ++waiting) {
            auto queued = std::find_if(waiting->second.begin(), waiting->second.end(),
                [&](const Impl::Sheet& entry) { return entry.window == &sheet; });
            if (queued == waiting->second.end())
                continue;
            SheetCompletion completion = std::move(queued->completion);
            waiting->second.erase(queued);
            if (waiting->second.empty())
                impl_->waitingSheets.erase(waiting);
            orderWindowOut(sheet);
            if (completion)
                completion(response);
            return;
        }
        return;
    }
    Impl::Sheet entry = std::move(found->second);
    impl_->sheets.erase(found);
    std::optional<uint64_t> parentId;
    if (entry.parent) {
        parentId = entry.parent->handle().id();
        impl_->entry(*entry.parent).attachedSheet.reset();
        impl_->entry(sheet).sheetParent.reset();
    }
    orderWindowOut(sheet);
    if (entry.completion)
        entry.completion(response);
    if (!parentId || !window(WindowHandle(*parentId)))
        return;
    auto waiting = impl_->waitingSheets.find(*parentId);
    if (waiting == impl_->waitingSheets.end())
        return;
    Impl::Sheet next = std::move(waiting->second.front());
    waiting->second.pop_front();
    if (waiting->second.empty())
        impl_->waitingSheets.erase(waiting);
    impl_->attachSheet(std::move(next));
}

void QtWindowSystem::popUpMenu(Menu& menu, const View& anchor)
{
    Window* anchorWindow = anchor.window();
    LORVANE_ASSERT(anchorWindow);
    QMenu popup;
    popup.setTitle(toQString(menu.title()));
    // The chosen item's action as the menu showed it: the menu may change
    // while it is open.
    std::function<void()> chosen;
    for (size_t index = menu.firstShownItem(); index < menu.items().size(); ++index) {
        const Menu::Item& item = menu.items()[index];
        if (item.separator) {
            popup.addSeparator();
            continue;
        }
        QAction* action = popup.addAction(toQString(item.title));
        action->setEnabled(item.enabled);
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
            // The style shows the check of an item with an image only faintly around the image.
            if (item.image) {
                QFont font = action->font();
                font.setBold(true);
                action->setFont(font);
            }
        }
        if (item.image)
            action->setIcon(QIcon(impl_->pixmapFor(*item.image, popup.devicePixelRatioF())));
        QObject::connect(action, &QAction::triggered, [&chosen, run = item.action] { chosen = run; });
    }
    Rect anchorRect = anchorWindow->convertToScreen(anchor.convertToWindow(anchor.bounds()));
    QRect qtAnchor = qtgeometry::toQt(anchorRect);
    impl_->runtime.enterModalMode();
    popup.exec(qtAnchor.bottomLeft());
    impl_->runtime.exitModalMode();
    if (std::function<void()> didClose = menu.didClose())
        didClose();
    if (chosen)
        chosen();
}

Size QtWindowSystem::menuSize(const Menu& menu) const
{
    QMenu probe;
    for (size_t index = menu.firstShownItem(); index < menu.items().size(); ++index) {
        const Menu::Item& item = menu.items()[index];
        if (item.separator) {
            probe.addSeparator();
            continue;
        }
        QAction* action = probe.addAction(toQString(item.title));
        if (item.image)
            action->setIcon(QIcon(QPixmap(static_cast<int>(item.image->size.width), static_cast<int>(item.image->size.height))));
        action->setCheckable(item.checked);
    }
    QSize size = probe.sizeHint();
    return Size { static_cast<double>(size.width()), static_cast<double>(size.height()) };
}

Size QtWindowSystem::fittingSize(const View& view) const
{
    // What the widget that shows the view asks for.
    QSize size;
    if (const auto* button = dynamic_cast<const Button*>(&view)) {
        // The title, the icon and the bezel's margins: the style's least
        // width of a push button is no concern of whether the title shows.
        QPushButton probe;
        QStyle* style = probe.style();
        int width = probe.fontMetrics().horizontalAdvance(toQString(button->title()))
            + 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &probe)
            + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &probe);
        if (button->image())
            width += probe.iconSize().width() + (button->title().empty() ? 0 : 4);
        probe.setText(toQString(button->title()));
        size = QSize(width, probe.sizeHint().height());
    } else if (const auto* box = dynamic_cast<const CheckBox*>(&view)) {
        QCheckBox probe;
        probe.setText(toQString(box->title()));
        size = probe.sizeHint();
    } else if (const auto* popUp = dynamic_cast<const PopUpButton*>(&view)) {
        QComboBox probe;
        fillComboBox(probe, *popUp);
        size = probe.sizeHint();
    } else if (const auto* label = dynamic_cast<const Label*>(&view)) {
        return textSize(label->attributedStringValue(), 0);
    } else {
        return WindowSystem::fittingSize(view);
    }
    return Size { static_cast<double>(size.width()), static_cast<double>(size.height()) };
}

Size QtWindowSystem::textSize(const AttributedString& text, double maxWidth) const
{
    QLabel probe;
    probe.setTextFormat(Qt::RichText);
    probe.setText(htmlFor(text));
    if (maxWidth > 0) {
        probe.setWordWrap(true);
        int width = static_cast<int>(maxWidth);
        return Size { static_cast<double>(std::min(width, probe.sizeHint().width())),
            static_cast<double>(probe.heightForWidth(width)) };
    }
    QSize size = probe.sizeHint();
    return Size { static_cast<double>(size.width()), static_cast<double>(size.height()) };
}

uint64_t QtWindowSystem::nativeWindowId(const Window& window) const
{
    auto found = impl_->entries.find(window.handle().id());
    if (found == impl_->entries.end() || !found->second.widget->testAttribute(Qt::WA_WState_Created))
        return 0;
    return static_cast<uint64_t>(found->second.widget->winId());
}

void QtWindowSystem::setResources(const DesktopResources* resources) { impl_->resources = resources; }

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
    impl_->entry(window).widget->hide();
    setVisible(window, false);
    if (impl_->keyWindow == &window)
        impl_->keyWindow = nullptr;
    impl_->updateTransients();
}

void QtWindowSystem::makeWindowKeyAndOrderFront(Window& window)
{
    orderWindowFront(window);
    if (!window.traits().canBecomeKey || !impl_->acceptsInput(window))
        return;
    QWidget& widget = *impl_->entry(window).widget;
    widget.activateWindow();
    impl_->askToActivate(widget);
    impl_->setKeyWindow(&window);
    if (View* responder = window.firstResponder()) {
        auto found = impl_->entry(window).views.find(responder);
        if (found != impl_->entry(window).views.end() && found->second.widget)
            found->second.widget->setFocus(Qt::OtherFocusReason);
    }
}

void QtWindowSystem::closeWindow(Window& window)
{
    impl_->entry(window).widget->hide();
    setClosed(window);
    if (impl_->keyWindow == &window)
        impl_->keyWindow = nullptr;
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
        found->second.widget->hide();
        // Deleted on a later turn: the window may go inside a handler of one of its widgets.
        found->second.widget.release()->deleteLater();
        impl_->entries.erase(found);
    }
    if (impl_->keyWindow == &window)
        impl_->keyWindow = nullptr;
}

FileDialogResult QtWindowSystem::runFileDialog(const FileDialog& dialog, Window* parent)
{
    auto answer = std::make_shared<std::optional<FileDialogResult>>();
    beginFileDialog(dialog, parent, [answer](FileDialogResult result) { *answer = std::move(result); });
    impl_->runtime.enterModalMode();
    (void)impl_->runtime.runMainLoopUntil([answer] { return answer->has_value(); }, kForever);
    impl_->runtime.exitModalMode();
    return std::move(**answer);
}

void QtWindowSystem::beginFileDialog(const FileDialog& dialog, Window* parent, FileDialogCompletion completion)
{
    LORVANE_ASSERT(completion);
    QWidget* parentWidget = parent ? impl_->entry(*parent).widget.get() : nullptr;
    const uint64_t parentId = parent ? parent->handle().id() : 0;
    auto done = [impl = impl_.get(), alive = std::weak_ptr<bool>(impl_->alive), completion = std::move(completion)](
                    FileDialogResult answer) mutable {
        if (alive.expired())
            return;
        std::erase_if(impl->fileDialogs, [](const Impl::OpenFileDialog& open) { return !open.dialog || !open.dialog->isVisible(); });
        // Told on the main queue's next turn, never inside Qt's own event handling.
        impl->runtime.mainQueue().async([alive, completion = std::move(completion), answer = std::move(answer)] {
            if (!alive.expired())
                completion(answer);
        });
    };
    QDialog* shown = showFileDialog(dialog, parentWidget, std::move(done));
    impl_->fileDialogs.push_back({ parentId, shown });
}

void QtWindowSystem::windowDidChange(Window& window)
{
    impl_->syncWindow(window);
    impl_->syncTree(window);
}

void QtWindowSystem::viewDidChange(Window& window, View&)
{
    impl_->syncTree(window);
}

}
