#pragma once

// Internal to platform/desktop: the widgets that mirror the view trees of
// QtWindowSystem's windows. This header includes Qt.

#include "platform/ui/Geometry.h"
#include "platform/ui/WindowHandle.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

class QComboBox;

namespace lorvane {

class AttributedString;
class Button;
class DesktopResources;
class PopUpButton;
class View;
class Window;
struct Image;

// Mirrors each window's view tree into Qt widgets (buttons, check boxes,
// pop-up buttons as combo boxes, text fields, labels, text views, progress
// indicators, images, tables: QtTableWidget): `sync` makes the widgets show the tree as it is now,
// making, updating, moving and deleting widgets as the views did. What the
// user does in a widget (a click, typing, Return, a choice) goes back to its
// view through `later`, on the main queue's next turn and only while the view
// is still in its window, never inside Qt's own event handling.
//
// Images come from the resources by name: a drawing (SVG) rendered at the
// pixels it takes, a picture (PNG) scaled; an image the resources lack is
// logged once and shows as the style's information sign.
//
// Threads: main thread only. Lifetime: the resources are borrowed and must
// outlive it (or be replaced by null first); widgets waiting for their
// deferred deletion tell nothing once it is gone.
class QtViewWidgets {
public:
    // Which widget mirrors a view: decided by the view's class.
    enum class Kind { Plain, Button, CheckBox, PopUp, TextField, Label, TextView, Progress, Image, Table };
    struct Mirror {
        Kind kind = Kind::Plain;
        QPointer<QWidget> widget;
    };
    // One window's widgets, by the view each mirrors.
    using Mirrors = std::map<const View*, Mirror>;
    // Runs the action on the window on the main queue's next turn, when the
    // window still exists.
    using Later = std::function<void(WindowHandle, std::function<void(Window&)>)>;
    // The window of a handle, or null once it is gone.
    using FindWindow = std::function<Window*(WindowHandle)>;

    QtViewWidgets(Later later, FindWindow findWindow);
    ~QtViewWidgets();
    QtViewWidgets(const QtViewWidgets&) = delete;
    QtViewWidgets& operator=(const QtViewWidgets&) = delete;

    // Makes the widgets inside `topLevel` show the window's view tree as it
    // is now; the content view fills `topLevel`.
    void sync(Window& window, QWidget& topLevel, Mirrors& mirrors);
    QPixmap pixmapFor(const Image& image, qreal pixelRatio = 1) const;
    void setResources(const DesktopResources* resources) { resources_ = resources; }

    static QString toQString(std::string_view text);
    // Styled text as HTML for Qt's rich-text widgets.
    static QString htmlFor(const AttributedString& text);
    // Shows a pop-up's items, which of them may be chosen, and its selection.
    static void fillComboBox(QComboBox& combo, const PopUpButton& popUp);
    // The shown button with the key equivalent in the view's tree, or null.
    static Button* findButton(View& view, std::string_view keyEquivalent);
    static bool containsView(const View& root, const View* wanted);
    // What the widget showing a button, check box, pop-up button or label
    // asks for; nullopt for views of other kinds.
    static std::optional<Size> fittingSize(const View& view);
    static Size textSize(const AttributedString& text, double maxWidth);

private:
    template <class T> void laterOnView(WindowHandle handle, const T* view, std::function<void(T&)> action);
    void syncView(Window& window, Mirrors& mirrors, View& view, QWidget* parent, double superviewHeight,
        std::set<const View*>& seen);
    QWidget* makeViewWidget(Window& window, View& view, Kind kind, QWidget* parent);
    void updateViewWidget(View& view, Kind kind, QWidget* widget);
    QPixmap drawPixmap(const Image& image, QSize pixels, qreal pixelRatio) const;

    Later later_;
    FindWindow findWindow_;
    const DesktopResources* resources_ = nullptr;
    mutable std::set<std::string> missingImagesLogged_;
    // The images drawn so far, by name and pixel size: the resources do not change.
    mutable std::map<std::tuple<std::string, int, int>, QPixmap> pixmaps_;
    // Filters on widgets waiting for their deferred deletion skip their work once this is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The context of every widget connection: a widget still waiting for its
    // deferred deletion tells nothing once this is gone.
    QObject guard_;
};

}
