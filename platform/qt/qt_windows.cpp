// The windows and controls of the Qt backend, built from the layouts, and the input they
// hand to the core. The words with the X11 window manager are in qt_x11.cpp.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWindow>
#include <algorithm>
#include <map>

#include "platform/qt/qt_backend.h"
#include "platform/qt/qt_x11.h"

namespace {

// The widget property that leads from a widget back to its window or control.
constexpr const char* kControlProperty = "brimletControl";
constexpr int kSmallestFont = 6;

// ---------------------------------------------------------------- looks

// The desktop theme's colours, from the application's palette.
Rgb ThemeRgb(Color color) {
    const QColor theme =
        QApplication::palette().color(color == Color::WindowText ? QPalette::WindowText : QPalette::Button);
    return {uint8_t(theme.red()), uint8_t(theme.green()), uint8_t(theme.blue())};
}

QColor ToColor(Rgb rgb) {
    return QColor(rgb.red, rgb.green, rgb.blue);
}

// The layouts name fonts of another platform. Each is drawn in one free family of nearly its
// widths, measured caption by caption against the controls, so that every text fits at its own
// height: Liberation Sans (Arial's widths) for "MS Sans Serif", DejaVu Sans Condensed for
// "Tahoma" (as wide as Wine's Tahoma, and its bold is bold) and DejaVu Sans for "Verdana", of
// which it keeps the proportions. The named font itself comes first where it is installed; a
// family that is missing falls back to the next one, and then to fontconfig's choice, which
// shrinks to fit where it is too wide.
// Each name is resolved once, when a window first needs it, and Qt is given the family found:
// a name that Qt does not have sends it through fontconfig's whole list of fallbacks, which
// costs more than anything else in showing the banner.
QString FamilyOf(const std::string& name) {
    static const std::map<std::string, QStringList> kFreeFamilies{
        {"MS Sans Serif", {"Liberation Sans", "Arimo"}},
        {"Tahoma", {"DejaVu Sans Condensed", "DejaVu Sans"}},
        {"Verdana", {"DejaVu Sans"}},
    };
    static std::map<std::string, QString> resolved;
    auto [family, added] = resolved.try_emplace(name, QString::fromStdString(name));
    if (!added) return family->second;
    const auto free = kFreeFamilies.find(name);
    if (free == kFreeFamilies.end()) return family->second;
    const QStringList installed = QFontDatabase::families();
    for (const QString& candidate : QStringList{family->second} + free->second) {
        if (installed.contains(candidate, Qt::CaseInsensitive)) {
            family->second = candidate;
            break;
        }
    }
    return family->second;
}

// Font heights are negative pixel heights at 96 pixels per inch, and Qt's pixels are those.
QFont ToFont(const Font& font) {
    QFont qfont(FamilyOf(font.name));
    qfont.setPixelSize(std::max(1, std::abs(font.height)));
    qfont.setBold(font.bold);
    return qfont;
}

QString Drawn(const TControl& control) {
    return QString::fromStdString(control.DrawnCaption());
}

// The window or control under a point of the screen, within the window of `widget`.
TControl* ControlAt(const QWidget& widget, QPoint global) {
    const QWidget* window = widget.window();
    const QPoint at = window->mapFromGlobal(global);
    if (!window->rect().contains(at)) return nullptr;
    for (const QWidget* w = window->childAt(at); w; w = w->parentWidget())
        if (TControl* control = ControlOf(w)) return control;
    return ControlOf(window);
}

// The style's gap between a radio button's circle and its caption, narrowed to the layouts'
// own: "15 mins" has its full width within the stored 57 pixels.
class RadioStyle final : public QProxyStyle {
public:
    RadioStyle() : QProxyStyle(QApplication::style()->name()) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        constexpr int kCaptionGap = 4;
        if (metric == PM_RadioButtonLabelSpacing) return kCaptionGap;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// A radio button that, like a native one, takes clicks anywhere in its bounds.
class RadioButton final : public QRadioButton {
public:
    RadioButton(const QString& caption, QWidget* parent) : QRadioButton(caption, parent) {
        static QStyle* const style = [] {
            auto* radioStyle = new RadioStyle;
            radioStyle->setParent(qApp);
            return radioStyle;
        }();
        setStyle(style);
    }

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A push button that draws the focus rectangle around its caption, as the radio buttons do:
// the style's own mark of the focus looks like the default button's.
class PushButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (!hasFocus()) return;
        constexpr int kInset = 4;  // inside the button's edge, clear of it
        QStyleOptionFocusRect focusRect;
        focusRect.initFrom(this);
        focusRect.rect = rect().adjusted(kInset, kInset, -kInset, -kInset);
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focusRect, &painter, this);
    }
};

// Whether the control's text, in `font`, fits within `size` without being clipped.
bool TextFits(QWidget& widget, const TControl& control, const QFont& font, QSize size) {
    const QFontMetrics metrics(font);
    const QString text = Drawn(control);
    switch (control.Kind()) {
    case ComponentKind::Label: {
        const auto* label = static_cast<QLabel*>(&widget);
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect needed = metrics.boundingRect(QRect(0, 0, size.width(), 100000), flags, text);
        return needed.width() <= size.width() && needed.height() <= size.height();
    }
    case ComponentKind::Button:
    case ComponentKind::RadioButton: {
        // The room within the button's face, or right of the radio button's circle.
        QStyleOptionButton option;
        option.initFrom(&widget);
        option.rect = QRect(QPoint(), size);
        option.fontMetrics = metrics;
        option.text = text;
        const auto contents =
            control.Kind() == ComponentKind::Button ? QStyle::SE_PushButtonContents : QStyle::SE_RadioButtonContents;
        const QRect room = widget.style()->subElementRect(contents, &option, &widget);
        return metrics.horizontalAdvance(text) <= room.width() && metrics.height() <= room.height();
    }
    case ComponentKind::GroupBox:
    case ComponentKind::RadioGroup: {
        // The title sits on the frame's top line, indented from both sides.
        constexpr int kTitleIndent = 8;
        return text.isEmpty() || metrics.horizontalAdvance(text) + 2 * kTitleIndent <= size.width();
    }
    default:
        return true;
    }
}

// The font as designed if the text fits; else a narrower face of it, then smaller sizes.
QFont Shrunk(QWidget& widget, const TControl& control, QSize size) {
    QFont font = widget.font();
    if (TextFits(widget, control, font, size)) return font;
    font.setStretch(QFont::SemiCondensed);
    while (!TextFits(widget, control, font, size) && font.pixelSize() > kSmallestFont)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

// Puts a control at its place in its parent, `size` at the layout's corner. Under a language
// written from right to left the window is mirrored, as the system mirrors its own dialogs: the
// layout's distance from the parent's left edge is kept from its right edge.
void Place(QWidget& widget, const TControl& control, QSize size) {
    const Bounds& b = control.Layout().bounds;
    QRect place(QPoint(b.left, b.top), size);
    if (widget.isRightToLeft()) place.moveLeft(widget.parentWidget()->width() - b.left - size.width());
    widget.setGeometry(place);
}

// Keeps the stored bounds and shrinks the font until the text fits; an auto-sized label is
// sized to its text, as far as the free room allows.
void FitText(QWidget& widget, const TControl& control) {
    const Bounds& b = control.Layout().bounds;
    if (control.Kind() != ComponentKind::Label || !control.Layout().autoSize) {
        widget.setFont(Shrunk(widget, control, {b.width, b.height}));
        return;
    }
    const auto& label = static_cast<QLabel&>(widget);
    const PixelSize free = control.FreeRoom();
    const QSize room(free.width, free.height);
    const QFont font = Shrunk(widget, control, label.wordWrap() ? QSize(b.width, room.height()) : room);
    const QFontMetrics metrics(font);
    const QString text = Drawn(control);
    const QSize textSize =
        label.wordWrap()
            ? QSize(b.width,
                    metrics.boundingRect(QRect(0, 0, b.width, 100000), int(label.alignment()) | Qt::TextWordWrap, text)
                        .height())
            : metrics.size(0, text);
    widget.setFont(font);
    Place(widget, control, textSize.boundedTo(room));
}

// The pointer's shape over the control, loaded from the cursor theme.
void SetCursor(QWidget& widget, const TControl& control) {
    if (control.Layout().cursor == Cursor::HandPoint) widget.setCursor(Qt::PointingHandCursor);
}

void Dress(QWidget& widget, const TControl& control) {
    widget.setProperty(kControlProperty, QVariant::fromValue<void*>(const_cast<TControl*>(&control)));
    QPalette palette = widget.palette();
    const Colors colors = control.EffectiveColors(ThemeRgb);
    const QColor background = ToColor(colors.background), text = ToColor(colors.text);
    palette.setColor(QPalette::Window, background);
    // A disabled control keeps the style's greyed text.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    widget.setPalette(palette);
    // Buttons draw their own faces, and radio buttons let the frames behind them show.
    widget.setAutoFillBackground(!Pressable(control));
}

QWidget* MakeControl(const TControl& control, QWidget* parent) {
    const Component& layout = control.Layout();
    const QString caption = QString::fromStdString(layout.caption);
    switch (control.Kind()) {
    case ComponentKind::Label: {
        auto* label = new QLabel(Drawn(control), parent);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(layout.wordWrap);
        label->setAlignment((layout.alignment == Alignment::Center ? Qt::AlignHCenter : Qt::AlignLeft) |
                            (layout.verticalCenter ? Qt::AlignVCenter : Qt::AlignTop));
        return label;
    }
    case ComponentKind::Button: {
        auto* button = new PushButton(caption, parent);
        button->setAutoDefault(false);
        button->setDefault(layout.isDefault);
        return button;
    }
    case ComponentKind::RadioButton: {
        auto* radio = new RadioButton(caption, parent);
        radio->setChecked(static_cast<const TRadioButton&>(control).Checked());
        return radio;
    }
    case ComponentKind::GroupBox:
    case ComponentKind::RadioGroup:
        return new QGroupBox(caption, parent);
    case ComponentKind::Panel: {
        auto* panel = new QFrame(parent);
        panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
        return panel;
    }
    case ComponentKind::Form:
    case ComponentKind::Timer:
        break;
    }
    return new QWidget(parent);
}

// ---------------------------------------------------------------- keys

std::optional<KeyPress> Translate(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) return std::nullopt;
    const bool alt = modifiers & Qt::AltModifier;
    const int key = event.key();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KeyPress{Key::Enter};
    case Qt::Key_Escape:
        return KeyPress{Key::Escape};
    case Qt::Key_Tab:
        return KeyPress{modifiers & Qt::ShiftModifier ? Key::BackTab : Key::Tab};
    case Qt::Key_Backtab:
        return KeyPress{Key::BackTab};
    case Qt::Key_Up:
        return KeyPress{Key::Up};
    case Qt::Key_Down:
        return KeyPress{Key::Down};
    case Qt::Key_Left:
        return KeyPress{Key::Left};
    case Qt::Key_Right:
        return KeyPress{Key::Right};
    default:
        break;
    }
    // Letters and digits by their key, so that Alt and the keyboard's layout change nothing.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return KeyPress{Key::Char, char('a' + (key - Qt::Key_A)), alt};
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return KeyPress{Key::Char, char('0' + (key - Qt::Key_0)), alt};
    const QString text = event.text();
    return TypedKey(text.size() == 1 ? text[0].unicode() : 0, alt);
}

}  // namespace

TControl* ControlOf(const QObject* object) {
    const QVariant control = object ? object->property(kControlProperty) : QVariant();
    return control.isValid() ? static_cast<TControl*>(control.value<void*>()) : nullptr;
}

bool Pressable(const TControl& control) {
    return control.Kind() == ComponentKind::Button || control.Kind() == ComponentKind::RadioButton;
}

// ---------------------------------------------------------------- windows

void QtBackend::createWindow(TForm& form) {
    const Component& layout = form.Layout();
    Qt::WindowFlags flags = Qt::Window;
    if (layout.border == BorderStyle::None) flags |= Qt::FramelessWindowHint;
    // A dialog frame, but an ordinary window: X11 makes a dialog without a parent transient for
    // the whole program, and window managers then keep every other window of it below.
    if (layout.border == BorderStyle::Dialog)
        flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (layout.stayOnTop) flags |= Qt::WindowStaysOnTopHint;
    // A banner on top of everything must not take the keyboard from what the user is typing in.
    // Window managers keep a focused full-screen window above every window they manage, so the
    // banner goes round them: unmanaged, it is also in no taskbar, and raised at each show.
    const bool banner = form.ShowsWithoutActivating();
    if (banner) flags |= Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint;

    SetControlBeingMade(&form);
    auto* window = new QWidget(nullptr, flags);
    window->setAttribute(Qt::WA_ShowWithoutActivating, banner);
    window->setWindowTitle(QString::fromStdString(layout.caption));
    window->setWindowIcon(icon_);
    Dress(*window, form);
    // The stored size is the client area's, or the whole window's: then the frame is taken off
    // at the first show, once the window manager has told its size.
    const QSize size(layout.bounds.width, layout.bounds.height);
    if (layout.border == BorderStyle::Sizeable)
        window->resize(size);
    else
        window->setFixedSize(size);
    form.native = window;

    for (const auto& control : form.Controls()) {
        SetControlBeingMade(control.get());
        QWidget* widget = MakeControl(*control, WidgetOf(*control->Parent()));
        const Bounds& b = control->Layout().bounds;
        Place(*widget, *control, {b.width, b.height});
        Dress(*widget, *control);
        widget->setEnabled(control->Enabled());
        if (!control->Shown()) widget->hide();
        control->native = widget;
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            connect(button, &QAbstractButton::clicked, this, [&control = *control] { Application->Clicked(control); });
    }
    SetControlBeingMade(nullptr);
    // The native window exists from now on, so that a show only maps it: the popup reaches the
    // screen as soon after its show handling as it can.
    window->winId();
    // The banner is told when a window comes over it, to go back on top. It is a notification:
    // a compositor that hands the keyboard to each unmanaged window that maps (sway's XWayland)
    // leaves it where the user is typing.
    if (xcb_connection_t* x11 = X11(); x11 && banner) {
        const xcb_window_t id = xcb_window_t(window->winId());
        const xcb_atom_t notification = Atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
        xcb_change_property(x11, XCB_PROP_MODE_REPLACE, id, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                            &notification);
        if (auto* attributes = xcb_get_window_attributes_reply(x11, xcb_get_window_attributes(x11, id), nullptr)) {
            const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
            xcb_change_window_attributes(x11, id, XCB_CW_EVENT_MASK, &mask);
            free(attributes);
        }
    }
}

void QtBackend::destroyWindow(TForm& form) {
    QWidget* window = WidgetOf(form);
    if (!window) return;  // never needed, never made
    for (const auto& control : form.Controls()) control->native = nullptr;
    form.native = nullptr;
    placements_.erase(&form);
    // With the display gone the process is on its way out through exit(), past the toolkit's
    // own teardown: a window deleted now would reach for what has already gone.
    xcb_connection_t* x11 = X11();
    if (x11 && xcb_connection_has_error(x11)) return;
    delete window;
}

void QtBackend::showWindow(TForm& form) {
    QWidget* window = WidgetOf(form);
    const bool banner = window->testAttribute(Qt::WA_ShowWithoutActivating);
    if (banner) bannerRaises_ = 0;
    // Under a screen locker the banner stays beneath it, where it cannot be seen.
    xcb_connection_t* x11 = X11();
    const bool underLock =
        x11 && banner && KeyboardHeldElsewhere(xcb_setup_roots_iterator(xcb_get_setup(x11)).data->root);
    if (underLock) {
        const uint32_t below = XCB_STACK_MODE_BELOW;
        xcb_configure_window(x11, xcb_window_t(window->winId()), XCB_CONFIG_WINDOW_STACK_MODE, &below);
    }
    if (form.Layout().border == BorderStyle::None)
        window->show();
    else
        showFramed(*window, form);
    if (!underLock) window->raise();
    if (!banner) {
        window->activateWindow();
        // Window managers give the focus to a window asked for by a user's action, and tell
        // that by its time: the click that asked for this one. The request says it comes from
        // the user's action (source 2, as a taskbar's does): some window managers (fluxbox)
        // keep a focused full-screen window in front of any program's own request.
        if (x11 && clickTime_)
            AskWindowManager(xcb_window_t(window->winId()), "_NET_ACTIVE_WINDOW", {2, clickTime_, 0, 0, 0});
    }
    if (!underLock) raiseBanners();
    dressAtFirstMap(form);
}

// The texts get their fonts, and the controls their pointers, once the window's first map is on
// its way to the display: the font configuration, the faces and the cursor theme load while the
// window manager and the server do their part, and the window's first paint, which comes after,
// finds the texts laid out; the pointer cannot be over the window before it is mapped. Reading
// the font configuration on a thread beside the toolkit's start gained nothing: on two cores it
// only slowed the map.
void QtBackend::dressAtFirstMap(TForm& form) {
    QWidget& window = *WidgetOf(form);
    if (window.property("brimletDressed").toBool()) return;
    window.setProperty("brimletDressed", true);
    if (xcb_connection_t* x11 = X11()) xcb_flush(x11);
    window.setFont(ToFont(form.EffectiveFont()));
    SetCursor(window, form);
    for (const auto& control : form.Controls()) {
        QWidget& widget = *WidgetOf(*control);
        widget.setFont(ToFont(control->EffectiveFont()));
        FitText(widget, *control);
        SetCursor(widget, *control);
    }
}

void QtBackend::hideWindow(TForm& form) {
    QWidget* window = WidgetOf(form);
    // Where the user left it, in the frame that it has now.
    if (auto placement = placements_.find(&form); placement != placements_.end() && window->isVisible()) {
        placement->second.corner = window->frameGeometry().topLeft();
        // With the display gone (the session's end on the way out through exit()) there is no
        // frame to ask for, and the program's statics may be gone already.
        if (xcb_connection_t* x11 = X11(); x11 && !xcb_connection_has_error(x11))
            if (auto frame = FrameExtents(xcb_window_t(window->winId()))) placement->second.frame = frame;
    }
    window->hide();
}

void QtBackend::activateWindow(TForm& form) {
    QWidget* window = WidgetOf(form);
    if (window->testAttribute(Qt::WA_ShowWithoutActivating)) return;
    // Activation passes between the program's own windows only: while the user works in
    // another program (the banner never takes the focus), nothing comes to the front.
    if (!QGuiApplication::focusWindow()) return;
    window->raise();
    window->activateWindow();
    raiseBanners();
}

// xscreensaver's status, on the root window, whose property changes Qt already hears of; the
// name is made here if xscreensaver has yet to start.
void QtBackend::watchScreenSaverStatus() {
    xcb_connection_t* x11 = X11();
    if (!x11) return;
    constexpr char kStatus[] = "_SCREENSAVER_STATUS";
    if (auto* reply = xcb_intern_atom_reply(x11, xcb_intern_atom(x11, 0, sizeof kStatus - 1, kStatus), nullptr)) {
        screenSaverStatus_ = reply->atom;
        free(reply);
    }
    if (screenSaverStatus_ != XCB_ATOM_NONE)
        quietWatch_->xscreensaverLocked(XScreenSaverLocked(xcb_setup_roots_iterator(xcb_get_setup(x11)).data->root));
}

// A window raised over the banner while it shows: the banner goes back on top, unless a screen
// locker has the keyboard. A few times a show at most, so that two windows that both insist
// do not take turns for the whole six seconds.
void QtBackend::bannerCovered(xcb_window_t window, uint8_t state) {
    constexpr int kRaisesPerShow = 20;
    if (state == XCB_VISIBILITY_UNOBSCURED || bannerRaises_ >= kRaisesPerShow) return;
    for (TForm* form : Application->Forms()) {
        QWidget* banner = WidgetOf(*form);
        if (!banner || !form->ShowsWithoutActivating() || !banner->isVisible() ||
            xcb_window_t(banner->winId()) != window)
            continue;
        if (KeyboardHeldElsewhere(xcb_setup_roots_iterator(xcb_get_setup(X11())).data->root)) return;
        ++bannerRaises_;
        banner->raise();
    }
}

void QtBackend::bringToFront(TForm& form) {
    QWidget* window = WidgetOf(form);
    window->raise();
    window->activateWindow();
    raiseBanners();
}

// Stay-on-top windows stay above the program's others, also where no window manager keeps them.
void QtBackend::raiseBanners() {
    for (TForm* form : Application->Forms())
        if (QWidget* window = WidgetOf(*form); window && window->isVisible() && form->Layout().stayOnTop)
            window->raise();
}

// The core places windows on the primary monitor, whose top left corner is its origin; a framed
// window goes there when it shows, once its frame is known.
void QtBackend::moveWindow(TForm& form, int left, int top) {
    const QPoint corner = PrimaryMonitor().geometry.topLeft() + QPoint(left, top);
    if (form.Layout().border == BorderStyle::None)
        WidgetOf(form)->move(corner);
    else
        placements_[&form].corner = corner;
}

PixelSize QtBackend::windowSize(TForm& form) {
    const Component& layout = form.Layout();
    if (layout.outerSize) return {layout.bounds.width, layout.bounds.height};
    const QRect frame = WidgetOf(form)->frameGeometry();
    return {frame.width(), frame.height()};
}

PixelSize QtBackend::screenSize() {
    const QRect screen = PrimaryMonitor().geometry;
    return {screen.width(), screen.height()};
}

QRect ClientArea(QPoint corner, QSize size, bool outerSize, QMargins frame, qreal scale,
                 std::optional<QRect> workArea) {
    const QMargins edge(qRound(frame.left() / scale), qRound(frame.top() / scale), qRound(frame.right() / scale),
                        qRound(frame.bottom() / scale));
    const QSize border(edge.left() + edge.right(), edge.top() + edge.bottom());
    const QSize client = outerSize ? size - border : size;
    if (workArea) {
        const QSize whole = client + border;
        corner.setX(std::max(workArea->left(), std::min(corner.x(), workArea->right() + 1 - whole.width())));
        corner.setY(std::max(workArea->top(), std::min(corner.y(), workArea->bottom() + 1 - whole.height())));
    }
    return {corner + QPoint(edge.left(), edge.top()), client};
}

// A framed window is placed by its frame: at its first show where the core put it, within the
// primary screen's work area and at its stored size; afterwards where it was when it hid, at
// the size the user left it.
void QtBackend::place(QWidget& window, const TForm& form, bool first) {
    const Placement& placement = placements_[&form];
    const Component& layout = form.Layout();
    const QSize size = first ? QSize(layout.bounds.width, layout.bounds.height) : window.size();
    window.setGeometry(ClientArea(placement.corner, size, first && layout.outerSize,
                                  placement.frame.value_or(QMargins()), window.devicePixelRatioF(),
                                  first ? std::optional(PrimaryMonitor().workArea) : std::nullopt));
}

// The frame is asked of the X11 window manager before the first map; a window manager that
// does not answer then has the window set right once, as soon as it tells the frame after the
// map, before the user can drag it. Elsewhere the platform draws the frame itself, and knows it.
void QtBackend::showFramed(QWidget& window, const TForm& form) {
    Placement& placement = placements_[&form];
    const bool first = !placement.shownBefore;
    placement.shownBefore = true;
    const xcb_window_t id = X11() ? xcb_window_t(window.winId()) : xcb_window_t(XCB_WINDOW_NONE);
    if (first)
        placement.frame =
            id ? FrameToCome(id) : std::optional(window.windowHandle()->frameMargins() * window.devicePixelRatioF());
    placement.frameAwaited = first && id && !placement.frame && WindowManagerSupports("_NET_FRAME_EXTENTS");
    place(window, form, first);
    window.show();
}

bool QtBackend::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
        bannerCovered(reinterpret_cast<const xcb_visibility_notify_event_t*>(event)->window,
                      reinterpret_cast<const xcb_visibility_notify_event_t*>(event)->state);
        return false;
    }
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (property->atom == screenSaverStatus_ && screenSaverStatus_ != XCB_ATOM_NONE)
        quietWatch_->xscreensaverLocked(XScreenSaverLocked(property->window));
    // Most windows' properties change with no frame awaited: the atom is not even looked up.
    if (std::none_of(placements_.begin(), placements_.end(),
                     [](const auto& entry) { return entry.second.frameAwaited; }))
        return false;
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (change->atom != Atom("_NET_FRAME_EXTENTS")) return false;
    for (auto& [form, placement] : placements_) {
        QWidget* window = WidgetOf(*form);
        if (!placement.frameAwaited || !window || xcb_window_t(window->winId()) != change->window) continue;
        placement.frameAwaited = false;
        placement.frame = FrameExtents(change->window);
        place(*window, *form, true);
    }
    return false;
}

// ---------------------------------------------------------------- controls

void QtBackend::updateChecked(TControl& radioButton) {
    auto* radio = static_cast<QRadioButton*>(WidgetOf(radioButton));
    const bool checked = static_cast<TRadioButton&>(radioButton).Checked();
    if (radio->isChecked() == checked) return;
    // Qt keeps one button of a group checked; the core's word goes, so the group lets go.
    radio->setAutoExclusive(checked);
    radio->setChecked(checked);
    radio->setAutoExclusive(true);
}

void QtBackend::updateEnabled(TControl& control) {
    WidgetOf(control)->setEnabled(control.Enabled());
}

// Screen readers hear of a control shown or hidden from Qt itself.
void QtBackend::updateShown(TControl& control) {
    WidgetOf(control)->setVisible(control.Shown());
}

void QtBackend::focus(TControl& control) {
    QWidget* widget = WidgetOf(control);
    widget->setFocus(Qt::OtherFocusReason);
    // The styles draw the focus only after the keyboard has moved it, which Qt learns from its
    // own Tab handling; here the core moves it, so the window is told, and the focus shows.
    widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
}

void QtBackend::showHint(TControl& control, const std::string& text) {
    QToolTip::showText(QCursor::pos(), QString::fromStdString(text), WidgetOf(control), {}, kHintHidePause);
}

// ---------------------------------------------------------------- input

bool QtBackend::eventFilter(QObject* object, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        // What a modal box keeps from the program's windows.
        return unbiddenBoxes_ > 0 && ControlOf(object) && object->isWidgetType();
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::FocusIn:
    case QEvent::Close:
    case QEvent::Resize:
        break;
    default:
        return false;
    }
    TControl* control = ControlOf(object);
    if (!control || !object->isWidgetType()) return false;
    auto& widget = static_cast<QWidget&>(*object);
    if (unbiddenBoxes_ > 0 && event->type() != QEvent::FocusIn && event->type() != QEvent::Resize &&
        event->type() != QEvent::Leave) {
        // A box that came up by itself is open: the program's windows take no input, as under
        // any modal box; one that holds the pointer takes it again with the next move.
        event->ignore();
        return true;
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // The "&" keys are the core's: no mnemonic of Qt's may take a key before it.
        event->accept();
        return true;
    case QEvent::KeyPress:
        return keyPressed(widget, *control, static_cast<QKeyEvent&>(*event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        return mouse(widget, *control, static_cast<QMouseEvent&>(*event));
    case QEvent::Enter:
        Application->MouseOver(control);
        return false;
    case QEvent::Leave:
        Application->MouseOver(ControlAt(widget, QCursor::pos()));
        return false;
    case QEvent::FocusIn:
        if (Pressable(*control)) Application->FocusChanged(*control);
        return false;
    case QEvent::Resize:
        // A mirrored window's controls keep their places from its right edge.
        if (widget.isWindow() && widget.isRightToLeft())
            for (const auto& child : control->Form().Controls())
                if (child->Parent() == control && child->native)
                    Place(*WidgetOf(*child), *child, WidgetOf(*child)->size());
        return false;
    case QEvent::Close:
        if (!widget.isWindow()) return false;
        // The close box asks; the core decides whether the window hides or the program ends.
        event->ignore();
        Application->CloseRequested(control->Form());
        return true;
    default:
        return false;
    }
}

bool QtBackend::keyPressed(QWidget& widget, TControl& control, QKeyEvent& event) {
    // A key that no control takes travels up to the window: it reaches the core once, at the
    // widget with the focus.
    QWidget* window = widget.window();
    if (&widget != (window->focusWidget() ? window->focusWidget() : window)) return false;
    const std::optional<KeyPress> press = Translate(event);
    if (!press) return false;
    const bool taken = Application->KeyPressed(control.Form(), *press);
    // Enter, Esc, Tab and the arrows are the core's alone; a character it leaves goes on to
    // the control, so that Space presses a button.
    if (!taken && press->key == Key::Char) return false;
    event.accept();
    return true;
}

bool QtBackend::mouse(QWidget& widget, TControl& control, QMouseEvent& event) {
    if (Pressable(control)) return false;  // push and radio buttons report their own clicks
    event.accept();
    if (event.button() != Qt::LeftButton) return true;
    clickTime_ = uint32_t(event.timestamp());
    if (event.type() == QEvent::MouseButtonRelease) {
        // A click needs the release over the control that was pressed.
        if (TControl* at = ControlAt(widget, event.globalPosition().toPoint())) Application->MouseUp(*at);
    } else {
        Application->MouseDown(control, event.type() == QEvent::MouseButtonDblClick);
    }
    return true;
}
