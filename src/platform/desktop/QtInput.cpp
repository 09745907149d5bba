#include "platform/desktop/QtInput.h"

#include "platform/core/Assert.h"
#include "platform/desktop/QtGeometry.h"
#include "platform/desktop/Unsupported.h"
#include "platform/desktop/X11Events.h"
#include "platform/desktop/X11Keysym.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <map>

namespace lorvane {
namespace {

// Lock modifiers that must not stop a grab from matching: Caps Lock and Num Lock (Mod2).
constexpr uint16_t kIgnoredModifiers[] = { 0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2 };
constexpr uint16_t kRelevantModifiers
    = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

uint16_t x11Modifiers(const ModifierFlags& modifiers)
{
    uint16_t mask = 0;
    if (modifiers.shift())
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers.control())
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers.option())
        mask |= XCB_MOD_MASK_1;
    if (modifiers.command())
        mask |= XCB_MOD_MASK_4;
    return mask;
}

ModifierFlags fromQt(Qt::KeyboardModifiers modifiers)
{
    ModifierFlags flags;
    if (modifiers & Qt::ShiftModifier)
        flags.keys |= ModifierFlags::kLeftShift;
    if (modifiers & Qt::ControlModifier)
        flags.keys |= ModifierFlags::kLeftControl;
    if (modifiers & Qt::AltModifier)
        flags.keys |= ModifierFlags::kLeftOption;
    if (modifiers & Qt::MetaModifier)
        flags.keys |= ModifierFlags::kLeftCommand;
    return flags;
}

// The keysyms of the modifier keys whose side the program tells apart
// (X11's modifier state says only that some Alt or Shift key is down).
constexpr xcb_keysym_t kKeysymShiftLeft = 0xffe1;
constexpr xcb_keysym_t kKeysymShiftRight = 0xffe2;
constexpr xcb_keysym_t kKeysymAltLeft = 0xffe9;
constexpr xcb_keysym_t kKeysymAltRight = 0xffea;

// The ModifierFlags key of a sided modifier key; 0 for any other key.
uint32_t sideOfKeysym(xcb_keysym_t keysym)
{
    switch (keysym) {
    case kKeysymShiftLeft:
        return ModifierFlags::kLeftShift;
    case kKeysymShiftRight:
        return ModifierFlags::kRightShift;
    case kKeysymAltLeft:
        return ModifierFlags::kLeftOption;
    case kKeysymAltRight:
        return ModifierFlags::kRightOption;
    default:
        return 0;
    }
}

// `flags` (from Qt, which names every Alt and Shift the left one) with the
// sides of the keys known to be down: a modifier whose keys' sides are not
// known stays the left one.
ModifierFlags withSides(ModifierFlags flags, uint32_t sidesDown)
{
    for (const uint32_t pair : { ModifierFlags::kLeftShift | ModifierFlags::kRightShift,
             ModifierFlags::kLeftOption | ModifierFlags::kRightOption }) {
        if (!flags.has(pair) || (sidesDown & pair) == 0)
            continue;
        flags.keys = (flags.keys & ~pair) | (sidesDown & pair);
    }
    return flags;
}

// The program's key codes of the keys it looks at.
uint16_t keyCodeFor(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Q:
        return kKeyCodeQ;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return kKeyCodeReturn;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return kKeyCodeTab;
    case Qt::Key_F6:
        return kKeyCodeF6;
    case Qt::Key_F3:
        return kKeyCodeF3;
    default:
        return 0xffff;
    }
}

int qtKeyFor(uint16_t keyCode)
{
    switch (keyCode) {
    case kKeyCodeQ:
        return Qt::Key_Q;
    case kKeyCodeReturn:
        return Qt::Key_Return;
    case kKeyCodeTab:
        return Qt::Key_Tab;
    case kKeyCodeF6:
        return Qt::Key_F6;
    case kKeyCodeF3:
        return Qt::Key_F3;
    default:
        return Qt::Key_unknown;
    }
}

// A key or pointer event that another client sent (XSendEvent), not one the
// X server made of the user's input (the XTEST extension's included).
bool sentInput(const xcb_generic_event_t& event)
{
    if (!(event.response_type & 0x80))
        return false;
    switch (x11EventType(event)) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
        return true;
    default:
        return false;
    }
}

class Hook final : public KeyEventHook {
public:
    explicit Hook(std::function<void()> release) : release_(std::move(release)) { }
    ~Hook() override { release_(); }

private:
    std::function<void()> release_;
};

}

class QtInput::Impl final : public QObject, public QAbstractNativeEventFilter {
public:
    Impl()
    {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        connection = x11 ? x11->connection() : nullptr;
        if (connection) {
            root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            symbols = xcb_key_symbols_alloc(connection);
        }
        qApp->installNativeEventFilter(this);
        qApp->installEventFilter(this);
    }

    ~Impl() override
    {
        qApp->removeNativeEventFilter(this);
        qApp->removeEventFilter(this);
        for (const auto& [key, count] : grabCounts)
            ungrab(key);
        // A release whose turn never came.
        ungrabKeyboardIfReleased();
        if (symbols)
            xcb_key_symbols_free(symbols);
    }

    using Key = std::pair<xcb_keycode_t, uint16_t>;

    struct Grab {
        uint64_t id;
        std::vector<std::pair<Key, KeyCombination>> keys;
        GrabHandler handler;
    };

    // Grabs the key with every lock-modifier variant; false when X11 refuses.
    bool grab(Key key)
    {
        if (grabCounts[key]++ > 0)
            return true;
        bool refused = false;
        for (uint16_t ignored : kIgnoredModifiers) {
            xcb_void_cookie_t cookie = xcb_grab_key_checked(connection, 1, root, key.second | ignored, key.first,
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
                refused = true;
                free(error);
            }
        }
        if (refused) {
            grabCounts.erase(key);
            for (uint16_t ignored : kIgnoredModifiers)
                xcb_ungrab_key(connection, key.first, root, key.second | ignored);
            xcb_flush(connection);
        }
        return !refused;
    }

    void ungrab(Key key)
    {
        for (uint16_t ignored : kIgnoredModifiers)
            xcb_ungrab_key(connection, key.first, root, key.second | ignored);
        xcb_flush(connection);
    }

    void release(Key key)
    {
        auto found = grabCounts.find(key);
        if (found == grabCounts.end())
            return;
        if (--found->second == 0) {
            grabCounts.erase(found);
            ungrab(key);
        }
    }

    // The active grab of the whole keyboard on the root window, reporting
    // keys to the program's own windows as usual; false when X11 refuses.
    bool grabKeyboard()
    {
        xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(connection,
            xcb_grab_keyboard(connection, 1, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        return grabbed;
    }

    // The last hook's end lets the keyboard go on a later turn, unless a
    // grab was asked for meanwhile.
    void releaseKeyboard()
    {
        if (--keyboardGrabs > 0)
            return;
        releasePending = true;
        QMetaObject::invokeMethod(this, [this] { ungrabKeyboardIfReleased(); }, Qt::QueuedConnection);
    }

    void ungrabKeyboardIfReleased()
    {
        if (!releasePending || keyboardGrabs > 0)
            return;
        releasePending = false;
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        const xcb_generic_event_t* event = x11Event(eventType, message);
        if (!event)
            return false;
        const uint8_t type = x11EventType(*event);
        if (sentInputRefusals > 0 && sentInput(*event))
            return true;
        if ((type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) && keyboardGrabs > 0
            && reinterpret_cast<const xcb_focus_in_event_t*>(event)->mode == XCB_NOTIFY_MODE_UNGRAB) {
            // A grab of the toolkit's own (a pop-up's) ended, and with it the
            // program's: taken again, on a later turn, outside Qt's handling
            // of the event.
            // (Another client that holds it by then is the holder's business:
            // reassertKeyboardGrab() tells.)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (keyboardGrabs > 0)
                        (void)grabKeyboard();
                },
                Qt::QueuedConnection);
            return false;
        }
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        trackSides(type == XCB_KEY_PRESS, *key);
        if (key->event != root)
            return false;
        Key pressed { key->detail, static_cast<uint16_t>(key->state & kRelevantModifiers) };
        for (const Grab& grab : grabs) {
            for (const auto& entry : grab.keys) {
                if (entry.first != pressed)
                    continue;
                if (type == XCB_KEY_PRESS && grab.handler) {
                    // Told on a later turn, outside Qt's handling of the X11 event.
                    QMetaObject::invokeMethod(
                        this, [handler = grab.handler, combination = entry.second] { handler(combination); },
                        Qt::QueuedConnection);
                }
                return true;
            }
        }
        return false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || monitors.empty() || !watched->isWidgetType())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Each press once: at its window, not again at every widget on its way.
        if (static_cast<QWidget*>(watched) != QApplication::focusWidget() && QApplication::focusWidget())
            return false;
        const auto pressed = sidesAtPress.find(key->nativeScanCode());
        const uint32_t sides = pressed == sidesAtPress.end() ? 0 : pressed->second;
        KeyEvent keyEvent { keyCodeFor(key->key()), withSides(fromQt(key->modifiers()), sides) };
        std::vector<std::shared_ptr<KeyHandler>> snapshot;
        for (const auto& [id, handler] : monitors)
            snapshot.push_back(handler);
        for (const auto& handler : snapshot) {
            if ((*handler)(keyEvent) == KeyEventDisposition::Consume)
                return true;
        }
        return false;
    }

    // Which of the Alt and Shift keys are down, followed through the key
    // events the program receives, in their order: the state an event
    // carries (before it) clears a side whose modifier is up, so a release
    // the program never saw (while another client had the keyboard) does not
    // linger.
    void trackSides(bool pressed, const xcb_key_press_event_t& key)
    {
        if (!(key.state & XCB_MOD_MASK_SHIFT))
            sidesDown &= ~(ModifierFlags::kLeftShift | ModifierFlags::kRightShift);
        if (!(key.state & XCB_MOD_MASK_1))
            sidesDown &= ~(ModifierFlags::kLeftOption | ModifierFlags::kRightOption);
        if (!symbols)
            return;
        const uint32_t side = sideOfKeysym(xcb_key_symbols_get_keysym(symbols, key.detail, 0));
        if (pressed) {
            sidesDown |= side;
            // The toolkit may hand the press on after later releases: it
            // takes the sides held when it came.
            sidesAtPress[key.detail] = sidesDown;
        } else {
            sidesDown &= ~side;
        }
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    uint32_t sidesDown = 0;
    // The sides held at each key's last press, by its key code.
    std::map<uint32_t, uint32_t> sidesAtPress;
    xcb_key_symbols_t* symbols = nullptr;
    std::map<Key, int> grabCounts;
    // The hooks holding the keyboard.
    int keyboardGrabs = 0;
    // refuseSentInput() hooks that live: key and pointer events other clients sent are dropped.
    int sentInputRefusals = 0;
    // The last hook ended: the keyboard is let go at the end of the turn.
    bool releasePending = false;
    std::list<Grab> grabs;
    std::vector<std::pair<uint64_t, std::shared_ptr<KeyHandler>>> monitors;
    uint64_t nextId = 1;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

QtInput::QtInput()
    : impl_(std::make_unique<Impl>())
{
}

QtInput::~QtInput() = default;

ModifierFlags QtInput::modifierFlags() const
{
    return fromQt(QGuiApplication::queryKeyboardModifiers());
}

Point QtInput::pointerLocation() const
{
    QPoint position = QCursor::pos();
    Rect point = qtgeometry::fromQt(QRect(position.x(), position.y(), 1, 1));
    return Point { point.origin.x, point.origin.y + 1 };
}

uint32_t QtInput::pressedMouseButtons() const
{
    // The server's state of the buttons: Qt only knows those pressed in its
    // own windows, not on a frame the window manager drags.
    if (!impl_->connection)
        return 0;
    xcb_query_pointer_reply_t* reply
        = xcb_query_pointer_reply(impl_->connection, xcb_query_pointer(impl_->connection, impl_->root), nullptr);
    if (!reply)
        return 0;
    const uint16_t mask = reply->mask;
    std::free(reply);
    uint32_t buttons = 0;
    if (mask & XCB_BUTTON_MASK_1)
        buttons |= kLeftMouseButton;
    if (mask & XCB_BUTTON_MASK_3)
        buttons |= kRightMouseButton;
    if (mask & (XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5))
        buttons |= kOtherMouseButtons;
    return buttons;
}

std::unique_ptr<KeyEventHook> QtInput::addLocalKeyMonitor(KeyHandler handler)
{
    uint64_t id = impl_->nextId++;
    impl_->monitors.emplace_back(id, std::make_shared<KeyHandler>(std::move(handler)));
    return std::make_unique<Hook>([impl = impl_.get(), alive = std::weak_ptr<bool>(impl_->alive), id] {
        if (!alive.expired())
            std::erase_if(impl->monitors, [id](const auto& entry) { return entry.first == id; });
    });
}

std::unique_ptr<KeyEventHook> QtInput::grabKeyCombinations(
    const std::vector<KeyCombination>& combinations, GrabHandler handler, std::vector<KeyCombination>* unsupported)
{
    if (!impl_->connection)
        return nullptr;
    Impl::Grab grab { impl_->nextId++, {}, std::move(handler) };
    for (const KeyCombination& combination : combinations) {
        uint32_t keysym = keysymFromName(combination.keysym);
        xcb_keycode_t* codes = keysym == 0 ? nullptr : xcb_key_symbols_get_keycode(impl_->symbols, keysym);
        bool grabbed = codes && codes[0] != XCB_NO_SYMBOL;
        if (grabbed) {
            Impl::Key key { codes[0], x11Modifiers(combination.modifiers) };
            grabbed = impl_->grab(key);
            if (grabbed)
                grab.keys.emplace_back(key, combination);
        }
        free(codes);
        if (!grabbed) {
            reportUnsupported(UnsupportedFacility::KeyGrab);
            if (unsupported)
                unsupported->push_back(combination);
        }
    }
    uint64_t id = grab.id;
    impl_->grabs.push_back(std::move(grab));
    return std::make_unique<Hook>([impl = impl_.get(), alive = std::weak_ptr<bool>(impl_->alive), id] {
        if (alive.expired())
            return;
        auto found = std::find_if(impl->grabs.begin(), impl->grabs.end(), [id](const Impl::Grab& g) { return g.id == id; });
        if (found == impl->grabs.end())
            return;
        for (const auto& [key, combination] : found->keys)
            impl->release(key);
        impl->grabs.erase(found);
    });
}

std::unique_ptr<KeyEventHook> QtInput::grabKeyboard(Error* error)
{
    if (!impl_->connection || (impl_->keyboardGrabs == 0 && !impl_->grabKeyboard())) {
        reportUnsupported(UnsupportedFacility::KeyboardGrab, error);
        return nullptr;
    }
    ++impl_->keyboardGrabs;
    return std::make_unique<Hook>([impl = impl_.get(), alive = std::weak_ptr<bool>(impl_->alive)] {
        if (!alive.expired())
            impl->releaseKeyboard();
    });
}

std::unique_ptr<KeyEventHook> QtInput::refuseSentInput()
{
    ++impl_->sentInputRefusals;
    return std::make_unique<Hook>([impl = impl_.get(), alive = std::weak_ptr<bool>(impl_->alive)] {
        if (!alive.expired())
            --impl->sentInputRefusals;
    });
}

bool QtInput::reassertKeyboardGrab()
{
    // The holder asking again changes nothing of its grab; another client's
    // grab answers AlreadyGrabbed.
    return impl_->connection && impl_->keyboardGrabs > 0 && impl_->grabKeyboard();
}

void QtInput::postKeyEvent(const KeyEvent& event)
{
    QWidget* target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    if (!target)
        return;
    Qt::KeyboardModifiers modifiers;
    if (event.modifiers.shift())
        modifiers |= Qt::ShiftModifier;
    if (event.modifiers.control())
        modifiers |= Qt::ControlModifier;
    if (event.modifiers.option())
        modifiers |= Qt::AltModifier;
    if (event.modifiers.command())
        modifiers |= Qt::MetaModifier;
    int key = qtKeyFor(event.keyCode);
    QApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, modifiers));
    QApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, modifiers));
}

}
