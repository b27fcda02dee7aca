#include "AccessibleActions.h"

#include <QAccessible>
#include <QMetaMethod>
#include <QMetaType>
#include <QTimer>
#include <QtQml/qqml.h>

namespace kalvoro::ui {

namespace {

enum class Kind { none, button, comboBox, slider };

Kind kindOf(const QObject *object)
{
    if (object->inherits("QQuickAbstractButton"))
        return Kind::button;
    if (object->inherits("QQuickComboBox"))
        return Kind::comboBox;
    if (object->inherits("QQuickSlider"))
        return Kind::slider;
    return Kind::none;
}

bool canAct(const QQuickItem *control)
{
    return control && control->isEnabled() && control->isVisible();
}

QObject *attachedOf(QObject *item, bool create)
{
    return detail::accessibleAttached(item, create);
}

// QObject::isSignalConnected is protected; its address taken through a subclass is an
// ordinary pointer to a member of QObject.
struct SignalPeek : QObject
{
    using QObject::isSignalConnected;
};

bool handled(const QObject *object, const QMetaMethod &signal)
{
    return (object->*(&SignalPeek::isSignalConnected))(signal);
}

QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (!object || !object->isQuickItemType() || kindOf(object) == Kind::none)
        return nullptr;
    auto *item = static_cast<QQuickItem *>(object);
    if (item->findChild<detail::AccessibleActionRelay *>(QString(), Qt::FindDirectChildrenOnly))
        return nullptr;
    // The relay first: making the attached object queries this factory again.
    auto *relay = new detail::AccessibleActionRelay(item);
    if (attachedOf(item, false))
        relay->connectAttached();
    else
        // Asked while the attached object itself is being made (Qt asks on its creation):
        // connect once it exists, long before an assistive technology can act on it.
        QTimer::singleShot(0, relay, &detail::AccessibleActionRelay::connectAttached);
    return nullptr; // Qt's own factory makes the interface
}

} // namespace

void AccessibleActions::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

bool AccessibleActions::press(QQuickItem *control)
{
    if (!canAct(control))
        return false;
    switch (kindOf(control)) {
    case Kind::button: {
        if (auto *action = control->property("action").value<QObject *>()) {
            if (!action->property("enabled").toBool())
                return false;
            return QMetaObject::invokeMethod(action, "trigger", Q_ARG(QObject *, control));
        }
        const bool exclusiveAndChecked =
            control->property("autoExclusive").toBool() && control->property("checked").toBool();
        if (control->property("checkable").toBool() && !exclusiveAndChecked) {
            QMetaObject::invokeMethod(control, "toggle");
            QMetaObject::invokeMethod(control, "toggled");
        }
        return QMetaObject::invokeMethod(control, "clicked");
    }
    case Kind::comboBox:
        if (auto *popup = control->property("popup").value<QObject *>()) {
            // The combo box answers the list's keys (arrows, Return, Escape) only while it has
            // the focus, as it has when clicked.
            control->forceActiveFocus(Qt::OtherFocusReason);
            return popup->setProperty("visible", !popup->property("visible").toBool());
        }
        return false;
    case Kind::slider:
    case Kind::none:
        break;
    }
    return false;
}

bool AccessibleActions::step(QQuickItem *slider, int direction)
{
    if (!canAct(slider) || kindOf(slider) != Kind::slider)
        return false;
    QMetaObject::invokeMethod(slider, direction > 0 ? "increase" : "decrease");
    return QMetaObject::invokeMethod(slider, "moved");
}

namespace detail {

// Reached through the meta-type system, its type being private.
QObject *accessibleAttached(QObject *item, bool create)
{
    static const QMetaObject *meta = QMetaType::fromName("QQuickAccessibleAttached*").metaObject();
    if (!meta)
        return nullptr;
    return qmlAttachedPropertiesObject(item, qmlAttachedPropertiesFunction(item, meta), create);
}

AccessibleActionRelay::AccessibleActionRelay(QQuickItem *control) : QObject(control), m_control(control) {}

void AccessibleActionRelay::connectAttached()
{
    if (m_connected || !m_control)
        return;
    QObject *attached = attachedOf(m_control, true);
    if (!attached)
        return;
    m_connected = true;
    const QMetaObject *meta = attached->metaObject();
    const auto connectUnhandled = [&](const char *signal, const char *slot) {
        const QMetaMethod from = meta->method(meta->indexOfSignal(signal));
        if (from.isValid() && !handled(attached, from))
            QObject::connect(attached, from, this, metaObject()->method(metaObject()->indexOfSlot(slot)));
    };
    if (kindOf(m_control) == Kind::slider) {
        connectUnhandled("increaseAction()", "increase()");
        connectUnhandled("decreaseAction()", "decrease()");
        return;
    }
    connectUnhandled("pressAction()", "press()");
    if (m_control->property("checkable").toBool())
        connectUnhandled("toggleAction()", "press()");
}

void AccessibleActionRelay::press()
{
    AccessibleActions::press(m_control);
}

void AccessibleActionRelay::increase()
{
    AccessibleActions::step(m_control, +1);
}

void AccessibleActionRelay::decrease()
{
    AccessibleActions::step(m_control, -1);
}

} // namespace detail

} // namespace kalvoro::ui
