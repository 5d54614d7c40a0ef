// What screen readers see of the Qt backend's windows (AT-SPI, through Qt's accessibility):
// each window and control as the core describes it, the alerts on the screen told again once the
// link to screen readers has come up, and the link made again when the desktop's accessibility bus
// comes back after it went away.
#include <QAccessibleWidget>
#include <QAbstractButton>
#include <QChildEvent>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QMessageBox>
#include <QPointer>
#include <QApplication>

#include <algorithm>

#include "platform/qt/qt_backend.h"

namespace {

QAccessible::Role ToRole(AccessibleRole role) {
    switch (role) {
    case AccessibleRole::Alert:
        // What screen readers speak when it appears, though it never takes the focus.
        return QAccessible::Notification;
    case AccessibleRole::Dialog:
        return QAccessible::Dialog;
    case AccessibleRole::PushButton:
        return QAccessible::Button;
    case AccessibleRole::RadioButton:
        return QAccessible::RadioButton;
    case AccessibleRole::Grouping:
        return QAccessible::Grouping;
    case AccessibleRole::Panel:
        return QAccessible::Pane;
    case AccessibleRole::Heading:
        return QAccessible::Heading;
    case AccessibleRole::Label:
        break;
    }
    return QAccessible::StaticText;
}

// The control whose widget is being made.
const TControl* making = nullptr;

// A window or control as screen readers see it: what the core says it is, its children in the
// order they are read, a radio button labelled by its frame, and a key for each button.
class ControlAccessible final : public QAccessibleWidget {
public:
    ControlAccessible(QWidget* widget, const TControl& control)
        : QAccessibleWidget(widget, ToRole(control.Role())), control_(control) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return QString::fromStdString(control_.AccessibleName());
        case QAccessible::Description:
            return QString::fromStdString(control_.AccessibleDescription());
        case QAccessible::Accelerator:
            return QString::fromStdString(control_.Shortcut());
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (const auto* radio = dynamic_cast<const TRadioButton*>(&control_)) {
            state.checkable = true;
            state.checked = radio->Checked();
        }
        state.defaultButton = control_.Layout().isDefault;
        return state;
    }

    int childCount() const override { return int(children().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto ordered = children();
        return index >= 0 && index < int(ordered.size()) ? QAccessible::queryAccessibleInterface(ordered[size_t(index)])
                                                         : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto ordered = children();
        const auto at = std::find(ordered.begin(), ordered.end(), child ? child->object() : nullptr);
        return at == ordered.end() ? -1 : int(at - ordered.begin());
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
        auto relations = QAccessibleWidget::relations(match);
        auto add = [&](const TControl& other, QAccessible::Relation relation) {
            if (QWidget* widget = WidgetOf(other); widget && (match & relation))
                relations.append({QAccessible::queryAccessibleInterface(widget), relation});
        };
        if (const TControl* group = control_.Group()) add(*group, QAccessible::Label);
        for (const auto& other : control_.Form().Controls())
            if (other->Group() == &control_) add(*other, QAccessible::Labelled);
        return relations;
    }

    // A radio button's parent is its group, which holds it.
    QAccessibleInterface* parent() const override {
        const TControl* parent = control_.AccessibleParent();
        if (!parent || !WidgetOf(*parent)) return QAccessibleWidget::parent();
        return QAccessible::queryAccessibleInterface(WidgetOf(*parent));
    }

    QStringList actionNames() const override {
        QStringList names;
        if (Pressable(control_)) names << pressAction();
        for (const AccessibleAction& action : control_.AccessibleActions())
            names << QString::fromStdString(action.name);
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && Pressable(control_)) {
            static_cast<QAbstractButton*>(widget())->click();
            return;
        }
        for (const AccessibleAction& action : control_.AccessibleActions()) {
            if (name != QString::fromStdString(action.name)) continue;
            // After the screen reader's call has its answer: the action may open a modal box.
            QMetaObject::invokeMethod(
                qApp,
                [widget = QPointer<QWidget>(widget()), action] {
                    if (TControl* control = widget ? ControlOf(widget) : nullptr)
                        Application->ActionRequested(*control, action);
                },
                Qt::QueuedConnection);
            return;
        }
        QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action != pressAction() || control_.Shortcut().empty()) return {};
        return {QString::fromStdString(control_.Shortcut())};
    }

private:
    std::vector<QObject*> children() const {
        std::vector<QObject*> widgets;
        for (const TControl* child : control_.Form().AccessibleChildren(control_))
            if (QWidget* widget = WidgetOf(*child); widget && !widget->isHidden()) widgets.push_back(widget);
        return widgets;
    }

    const TControl& control_;
};

constexpr const char* kAlertProperty = "brimletAlert";

// An error box that came up by itself, without the focus: an alert named by its title, its
// message its description, so that it is heard in full as it shows. Screen readers speak an
// alert that appears without the focus when it is a notification, as the banner is.
class AlertAccessible final : public QAccessibleWidget {
public:
    explicit AlertAccessible(QMessageBox* box) : QAccessibleWidget(box, ToRole(AccessibleRole::Alert)) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description) return static_cast<QMessageBox*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* AccessibleOf(const QString&, QObject* object) {
    if (!object->isWidgetType()) return nullptr;
    if (auto* box = qobject_cast<QMessageBox*>(object); box && box->property(kAlertProperty).toBool())
        return new AlertAccessible(box);
    const TControl* control = ControlOf(object);
    if (!control) control = making;
    return control ? new ControlAccessible(static_cast<QWidget*>(object), *control) : nullptr;
}

// The alerts on the screen, told to screen readers again: the banners, and an error box that
// came up by itself.
void TellVisibleAlerts() {
    std::vector<QWidget*> alerts;
    for (TForm* form : Application->Forms())
        if (form->Role() == AccessibleRole::Alert && WidgetOf(*form) && WidgetOf(*form)->isVisible())
            alerts.push_back(WidgetOf(*form));
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->property(kAlertProperty).toBool()) alerts.push_back(window);
    for (QWidget* alert : alerts) {
        QAccessibleEvent shown(alert, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

// The desktop's accessibility bus, with the registry of programs on it, may end and start again
// (a crash, a restart of the session's components). Qt links up with the first bus only: it
// keeps talking to the one that has gone, and the program is never found again. This watches
// the bus's name on the session bus, which the bus daemon signals (nothing polls), and links up
// with the new bus the way Qt did with the first: Qt's link, given the new address, sends its
// events there, and Qt's objects that answer screen readers are served there and announced to
// the new registry, which then tells who listens.
//
// Qt offers no call for it; what is used of Qt's link is what its meta-objects give by name:
// the link object (found as it makes a child when the bus's name comes), its slot that connects
// to an address, and the event listeners' slots of the object that answers screen readers.
// Where a later Qt has none of these, nothing happens and nothing breaks.
class BusWatcher final : public QObject {
public:
    static BusWatcher& instance() {
        static auto* watcher = new BusWatcher;  // for the life of the process
        return *watcher;
    }

    // Qt's objects, taken from its link while it has them: once the link is up.
    void remember() {
        if (served_.front().object) return;
        const QDBusConnection bus(kConnection);
        for (Served& each : served_) each.object = bus.objectRegisteredAt(each.path);
    }

private:
    BusWatcher() {
        const QDBusConnection session = QDBusConnection::sessionBus();
        if (!session.isConnected()) return;
        auto* watcher = new QDBusServiceWatcher(kBusService, session, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& before, const QString& now) {
                    if (!before.isEmpty()) gone();
                    if (!now.isEmpty() && gone_) back();
                });
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* object, QEvent* event) override {
        // Qt's link makes a child each time the bus's name comes: the link is its parent.
        if (event->type() == QEvent::ChildAdded && !link_ && IsQtLink(object)) link_ = object;
        return false;
    }

    static constexpr const char* kBusService = "org.a11y.Bus";
    static constexpr const char* kConnection = "a11y";  // the name of Qt's link on the accessibility bus
    static constexpr const char* kAccessiblePath = "/org/a11y/atspi/accessible";
    static constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
    static constexpr const char* kRegistry = "org.a11y.atspi.Registry";

    static bool IsQtLink(const QObject* object) {
        return object->metaObject()->indexOfSlot("connectA11yBus(QString)") >= 0;
    }

    // The objects that Qt serves on the bus, by their paths, and whether each serves its
    // children's paths too.
    struct Served {
        QString path;
        bool subtree;
        QPointer<QObject> object;
    };

    // The link's name is given up, so that Qt connects afresh when given the new address.
    void gone() {
        remember();
        if (!served_.front().object) return;  // never linked up: Qt links up with the next bus itself
        gone_ = true;
        QDBusConnection::disconnectFromBus(kConnection);
    }

    // Calls without waiting for the answer, which `answered` gets.
    template <class F>
    void call(const QDBusConnection& bus, const QDBusMessage& message, F answered) {
        auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [answered](QDBusPendingCallWatcher* call) {
            answered(call->reply());
            call->deleteLater();
        });
    }

    void back() {
        call(QDBusConnection::sessionBus(),
             QDBusMessage::createMethodCall(kBusService, "/org/a11y/bus", kBusService, "GetAddress"),
             [this](const QDBusMessage& reply) {
                 if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                     relink(reply.arguments().front().toString());
             });
    }

    void relink(const QString& address) {
        if (!link_ || !served_.front().object || address.isEmpty()) return;
        QMetaObject::invokeMethod(link_, "connectA11yBus", Qt::DirectConnection, Q_ARG(QString, address));
        QDBusConnection bus(kConnection);
        if (!bus.isConnected()) return;
        gone_ = false;
        for (const Served& each : served_) {
            if (!each.object) continue;
            if (each.subtree)
                bus.registerVirtualObject(each.path, static_cast<QDBusVirtualObject*>(each.object.data()),
                                          QDBusConnection::SubPath);
            else
                bus.registerObject(each.path, each.object, QDBusConnection::ExportAdaptors);
        }
        // Who listens, now and later: the registry tells, and the object answering screen
        // readers sends only the events that someone listens to.
        QObject* accessible = served_.front().object;
        bus.connect(kRegistry, "/org/a11y/atspi/registry", kRegistry, "EventListenerRegistered", accessible,
                    SLOT(eventListenerRegistered(QString,QString)));
        bus.connect(kRegistry, "/org/a11y/atspi/registry", kRegistry, "EventListenerDeregistered", accessible,
                    SLOT(eventListenerDeregistered(QString,QString)));
        // The program, made known to the new registry as the root of its tree.
        QDBusMessage embed = QDBusMessage::createMethodCall(kRegistry, kRootPath, "org.a11y.atspi.Socket", "Embed");
        QDBusArgument reference;
        reference.beginStructure();
        reference << bus.baseService() << QDBusObjectPath(kRootPath);
        reference.endStructure();
        embed << QVariant::fromValue(reference);
        call(bus, embed, [accessible = QPointer<QObject>(accessible)](const QDBusMessage&) {
            if (accessible)
                QMetaObject::invokeMethod(accessible, "eventListenerRegistered", Qt::DirectConnection,
                                          Q_ARG(QString, {}), Q_ARG(QString, {}));
            TellVisibleAlerts();
        });
    }

    QPointer<QObject> link_;
    std::vector<Served> served_ = {{kAccessiblePath, true, nullptr},
                                   {"/org/a11y/atspi/registry/deviceeventcontroller", false, nullptr},
                                   {"/org/a11y/atspi/cache", false, nullptr}};
    bool gone_ = false;
};

// An alert shown before the link to screen readers came up (the first banner, an error box at
// start-up) was shown to no one: it is told once the link has come up and learnt who listens. One for the process,
// as the link is.
class LinkObserver final : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override {
        if (!active) return;
        QMetaObject::invokeMethod(
            qApp,
            [] {
                BusWatcher::instance().remember();
                TellVisibleAlerts();
            },
            Qt::QueuedConnection);
    }
};

}  // namespace

void SetControlBeingMade(const TControl* control) {
    making = control;
}

void MarkAlert(QMessageBox& box) {
    box.setProperty(kAlertProperty, true);
}

void InstallAccessibility() {
    static LinkObserver linkObserver;
    BusWatcher::instance();
    QAccessible::installFactory(AccessibleOf);
    QAccessible::installActivationObserver(&linkObserver);
}
