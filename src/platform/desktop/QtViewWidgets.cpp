#include "platform/desktop/QtViewWidgets.h"

#include "platform/core/Data.h"
#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/DesktopResources.h"
#include "platform/desktop/QtGeometry.h"
#include "platform/desktop/QtTableWidget.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Button.h"
#include "platform/ui/CheckBox.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/ProgressIndicator.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowDialogService.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>
#include <QSvgRenderer>
#include <QTextBrowser>

#include <algorithm>
#include <cmath>

namespace lorvane {
namespace {

using Kind = QtViewWidgets::Kind;

Kind kindOf(const View& view)
{
    if (dynamic_cast<const Button*>(&view))
        return Kind::Button;
    if (dynamic_cast<const CheckBox*>(&view))
        return Kind::CheckBox;
    if (dynamic_cast<const PopUpButton*>(&view))
        return Kind::PopUp;
    if (dynamic_cast<const TextField*>(&view))
        return Kind::TextField;
    if (dynamic_cast<const Label*>(&view))
        return Kind::Label;
    if (dynamic_cast<const TextView*>(&view))
        return Kind::TextView;
    if (dynamic_cast<const ProgressIndicator*>(&view))
        return Kind::Progress;
    if (dynamic_cast<const ImageView*>(&view))
        return Kind::Image;
    if (dynamic_cast<const TableView*>(&view))
        return Kind::Table;
    return Kind::Plain;
}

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

// The style's pictures of the alerts.
QPixmap standardPixmap(const Image& image)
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

}

QtViewWidgets::QtViewWidgets(Later later, FindWindow findWindow)
    : later_(std::move(later))
    , findWindow_(std::move(findWindow))
{
}

QtViewWidgets::~QtViewWidgets() = default;

QString QtViewWidgets::toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString QtViewWidgets::htmlFor(const AttributedString& text)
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

void QtViewWidgets::fillComboBox(QComboBox& combo, const PopUpButton& popUp)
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

bool QtViewWidgets::containsView(const View& root, const View* wanted)
{
    if (&root == wanted)
        return true;
    for (const auto& subview : root.subviews()) {
        if (containsView(*subview, wanted))
            return true;
    }
    return false;
}

Button* QtViewWidgets::findButton(View& view, std::string_view keyEquivalent)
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

// Runs `action` on the view on the next turn, when it is still in its window.
template <class T> void QtViewWidgets::laterOnView(WindowHandle handle, const T* view, std::function<void(T&)> action)
{
    later_(handle, [view, action = std::move(action)](Window& window) {
        if (containsView(window.contentView(), view))
            action(*const_cast<T*>(view));
    });
}

QWidget* QtViewWidgets::makeViewWidget(Window& window, View& view, Kind kind, QWidget* parent)
{
    WindowHandle handle = window.handle();
    switch (kind) {
    case Kind::Button: {
        auto* widget = new QPushButton(parent);
        auto* button = static_cast<Button*>(&view);
        QObject::connect(widget, &QPushButton::pressed, &guard_, [this, handle, button] {
            laterOnView<Button>(handle, button, [](Button& button) {
                if (const MouseHandlers* handlers = button.mouseHandlers(); handlers && handlers->down)
                    handlers->down();
            });
        });
        QObject::connect(widget, &QPushButton::released, &guard_, [this, handle, button] {
            laterOnView<Button>(handle, button, [](Button& button) {
                if (const MouseHandlers* handlers = button.mouseHandlers(); handlers && handlers->up)
                    handlers->up();
            });
        });
        QObject::connect(widget, &QPushButton::clicked, &guard_, [this, handle, button] {
            laterOnView<Button>(handle, button, [](Button& button) {
                if (!button.mouseHandlers())
                    button.performClick();
            });
        });
        // A button that handles the mouse itself also hears the pointer
        // coming and going and the secondary button.
        widget->installEventFilter(new MouseEventFilter(widget,
            [this, alive = std::weak_ptr<bool>(alive_), handle, button](QEvent* event) {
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
            Window* window = handler ? findWindow_(handle) : nullptr;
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
    case Kind::CheckBox: {
        auto* widget = new QCheckBox(parent);
        // A click ticks the box and leaves the keyboard where it is: the field
        // being typed in (a password) keeps it. Tab still reaches the box.
        widget->setFocusPolicy(Qt::TabFocus);
        auto* checkBox = static_cast<CheckBox*>(&view);
        QObject::connect(widget, &QCheckBox::clicked, &guard_, [this, handle, checkBox] {
            later_(handle, [checkBox](Window& window) {
                // What was typed reaches the program before the box acts, as
                // when the focus leaves the field.
                window.endEditing();
                if (containsView(window.contentView(), checkBox))
                    checkBox->performClick();
            });
        });
        return widget;
    }
    case Kind::PopUp: {
        auto* widget = new QComboBox(parent);
        auto* popUp = static_cast<PopUpButton*>(&view);
        QObject::connect(widget, &QComboBox::activated, &guard_, [this, handle, popUp](int index) {
            laterOnView<PopUpButton>(handle, popUp, [index](PopUpButton& popUp) {
                // A refused choice shows the selection again.
                if (!popUp.performChoice(index))
                    popUp.selectItem(popUp.selectedIndex());
            });
        });
        return widget;
    }
    case Kind::TextField: {
        auto* widget = new QLineEdit(parent);
        auto* field = static_cast<TextField*>(&view);
        QObject::connect(widget, &QLineEdit::textEdited, &guard_, [this, handle, field](const QString& text) {
            QByteArray bytes = text.toUtf8();
            SecureString value(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
            secureZero(bytes.data(), static_cast<size_t>(bytes.size()));
            laterOnView<TextField>(handle, field,
                [value = std::move(value)](TextField& field) { field.userTyped(value.view()); });
        });
        // Return, or the focus leaving the field (Tab, a click elsewhere).
        QObject::connect(widget, &QLineEdit::editingFinished, &guard_, [this, handle, field] {
            laterOnView<TextField>(handle, field, [](TextField& field) { field.endEditing(); });
        });
        QObject::connect(widget, &QLineEdit::returnPressed, &guard_, [this, handle, field] {
            later_(handle, [field](Window& window) {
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
    case Kind::Label: {
        auto* widget = new QLabel(parent);
        widget->setTextFormat(Qt::RichText);
        return widget;
    }
    case Kind::TextView: {
        auto* widget = new QTextBrowser(parent);
        return widget;
    }
    case Kind::Progress: {
        auto* widget = new QProgressBar(parent);
        widget->setRange(0, 0);
        widget->setTextVisible(false);
        return widget;
    }
    case Kind::Image: {
        auto* widget = new QLabel(parent);
        widget->setAlignment(Qt::AlignCenter);
        return widget;
    }
    case Kind::Table: {
        auto* table = static_cast<TableView*>(&view);
        QtTableWidget::Handlers handlers;
        handlers.rowClicked = [this, handle, table](size_t row) {
            laterOnView<TableView>(handle, table, [row](TableView& table) {
                // A click the view refuses (disabled) shows its selection again.
                if (!table.userSelectRow(row))
                    table.selectRow(table.selectedRow());
            });
        };
        handlers.scrolled = [this, handle, table](size_t first) {
            laterOnView<TableView>(handle, table, [first](TableView& table) { table.userScrolled(first); });
        };
        handlers.keyPressed = [this, handle, table](TableKey key) {
            laterOnView<TableView>(handle, table, [key](TableView& table) { (void)table.userPressKey(key); });
        };
        handlers.cellEdited = [this, handle, table](size_t row, size_t column, const TableCell& cell) {
            laterOnView<TableView>(handle, table, [row, column, cell](TableView& table) {
                // A refused edit shows the cell as the view has it.
                if (!table.userEditCell(row, column, cell))
                    table.setRows(table.rows());
            });
        };
        return new QtTableWidget(parent, std::move(handlers));
    }
    case Kind::Plain:
        return new QWidget(parent);
    }
    return new QWidget(parent);
}

// The image at its size, drawn for the screen's pixel ratio: a drawing
// (SVG) is rendered at exactly the pixels it takes, so it stays sharp at
// any size; a picture (PNG) is scaled. The program's images come from the
// resources; the alerts' are the style's. An image the resources lack is
// logged once and shows as the style's information sign.
QPixmap QtViewWidgets::pixmapFor(const Image& image, qreal pixelRatio) const
{
    const int width = static_cast<int>(std::max(1.0, image.size.width));
    const int height = static_cast<int>(std::max(1.0, image.size.height));
    const QSize pixels(static_cast<int>(std::ceil(width * pixelRatio)), static_cast<int>(std::ceil(height * pixelRatio)));
    const auto key = std::make_tuple(image.name, pixels.width(), pixels.height());
    if (auto cached = pixmaps_.find(key); cached != pixmaps_.end())
        return cached->second;
    QPixmap drawn = drawPixmap(image, pixels, pixelRatio);
    pixmaps_.emplace(key, drawn);
    return drawn;
}

QPixmap QtViewWidgets::drawPixmap(const Image& image, QSize pixels, qreal pixelRatio) const
{
    const std::string file = resources_ ? resources_->imageFile(image.name) : std::string();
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
    if (resources_ && !alertSign && missingImagesLogged_.insert(image.name).second)
        desktoplog::log("The image " + image.name + " is missing from the program's resources");
    return standardPixmap(image);
}

void QtViewWidgets::updateViewWidget(View& view, Kind kind, QWidget* widget)
{
    switch (kind) {
    case Kind::Button: {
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
    case Kind::CheckBox: {
        auto& box = static_cast<CheckBox&>(view);
        auto* check = static_cast<QCheckBox*>(widget);
        check->setText(toQString(box.title()));
        check->setChecked(box.isTicked());
        check->setEnabled(box.isEnabled());
        break;
    }
    case Kind::PopUp: {
        auto& popUp = static_cast<PopUpButton&>(view);
        auto* combo = static_cast<QComboBox*>(widget);
        // The widget follows the view; only the user's choices come back.
        const QSignalBlocker blocker(combo);
        fillComboBox(*combo, popUp);
        combo->setEnabled(popUp.isEnabled());
        break;
    }
    case Kind::TextField: {
        auto& field = static_cast<TextField&>(view);
        auto* line = static_cast<QLineEdit*>(widget);
        line->setEchoMode(field.isSecure() ? QLineEdit::Password : QLineEdit::Normal);
        line->setReadOnly(!field.isEditable());
        QString text = toQString(field.stringValue().view());
        if (line->text() != text)
            line->setText(text);
        break;
    }
    case Kind::Label: {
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
    case Kind::TextView: {
        auto& textView = static_cast<TextView&>(view);
        auto* browser = static_cast<QTextBrowser*>(widget);
        QString html = htmlFor(textView.attributedString());
        if (browser->toHtml() != html)
            browser->setHtml(html);
        browser->setReadOnly(!textView.isEditable());
        break;
    }
    case Kind::Progress: {
        auto& progress = static_cast<ProgressIndicator&>(view);
        widget->setVisible(progress.isAnimating() && !view.isHidden());
        break;
    }
    case Kind::Image: {
        auto& imageView = static_cast<ImageView&>(view);
        auto* label = static_cast<QLabel*>(widget);
        if (imageView.image())
            label->setPixmap(pixmapFor(*imageView.image(), label->devicePixelRatioF()));
        else
            label->clear();
        break;
    }
    case Kind::Table:
        static_cast<QtTableWidget*>(widget)->showView(static_cast<TableView&>(view));
        break;
    case Kind::Plain:
        break;
    }
    if (view.backgroundColor()) {
        widget->setAutoFillBackground(true);
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, qtgeometry::toQt(*view.backgroundColor()));
        widget->setPalette(palette);
    } else if (kind == Kind::Plain) {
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

void QtViewWidgets::syncView(Window& window, Mirrors& mirrors, View& view, QWidget* parent, double superviewHeight,
    std::set<const View*>& seen)
{
    seen.insert(&view);
    Kind kind = kindOf(view);
    Mirror& mirror = mirrors[&view];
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
        syncView(window, mirrors, *subview, widget, view.frame().size.height, seen);
}

void QtViewWidgets::sync(Window& window, QWidget& topLevel, Mirrors& mirrors)
{
    std::set<const View*> seen;
    View& content = window.contentView();
    QRect contentRect = qtgeometry::toQt(window.contentRect());
    // The content view fills the top-level widget.
    seen.insert(&content);
    Mirror& root = mirrors[&content];
    if (!root.widget) {
        root.kind = Kind::Plain;
        root.widget = new QWidget(&topLevel);
    }
    root.widget->setGeometry(0, 0, contentRect.width(), contentRect.height());
    root.widget->setVisible(!content.isHidden());
    updateViewWidget(content, Kind::Plain, root.widget);
    for (const auto& subview : content.subviews())
        syncView(window, mirrors, *subview, root.widget, contentRect.height(), seen);
    for (auto it = mirrors.begin(); it != mirrors.end();) {
        if (!seen.count(it->first) || !it->second.widget) {
            if (it->second.widget)
                it->second.widget->deleteLater();
            it = mirrors.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<Size> QtViewWidgets::fittingSize(const View& view)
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
        return std::nullopt;
    }
    return Size { static_cast<double>(size.width()), static_cast<double>(size.height()) };
}

Size QtViewWidgets::textSize(const AttributedString& text, double maxWidth)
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

}
