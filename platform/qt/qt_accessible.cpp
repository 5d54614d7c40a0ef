// What screen readers see of the Qt backend's windows (AT-SPI, through Qt's accessibility):
// each window and control as the core describes it, and the banner told again once the link
// to screen readers has come up.
#include <QAccessibleWidget>
#include <QAbstractButton>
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
        return index >= 0 && index < int(ordered.size()) ? QAccessible::queryAccessibleInterface(ordered[size_t(index)]) : nullptr;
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
        for (const AccessibleAction& action : control_.AccessibleActions()) names << QString::fromStdString(action.name);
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
                    if (TControl* control = widget ? ControlOf(widget) : nullptr) Application->ActionRequested(*control, action);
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
// message its description, so that it is heard in full as it shows.
class AlertAccessible final : public QAccessibleWidget {
public:
    explicit AlertAccessible(QMessageBox* box) : QAccessibleWidget(box, QAccessible::AlertMessage) {}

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

// A banner shown before the link to screen readers came up (the first, at start-up) was shown
// to no one: it is told once the link has come up and learnt who listens. One for the process,
// as the link is.
class LinkObserver final : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override {
        if (!active) return;
        QMetaObject::invokeMethod(qApp, [] {
            for (TForm* form : Application->Forms()) {
                if (!form->Visible() || form->Role() != AccessibleRole::Alert || !WidgetOf(*form)) continue;
                QAccessibleEvent shown(WidgetOf(*form), QAccessible::ObjectShow);
                QAccessible::updateAccessibility(&shown);
            }
        }, Qt::QueuedConnection);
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
    QAccessible::installFactory(AccessibleOf);
    QAccessible::installActivationObserver(&linkObserver);
}
