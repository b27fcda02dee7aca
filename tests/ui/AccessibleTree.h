#pragma once

#include <QAccessible>
#include <QList>
#include <QQuickItem>
#include <QString>

namespace kalvoro::test {

// One object of a window's accessibility tree, as an assistive technology sees it.
struct AccessibleNode
{
    QAccessibleInterface *iface = nullptr;
    QQuickItem *item = nullptr;

    QAccessible::Role role() const { return iface->role(); }
    QString name() const { return iface->text(QAccessible::Name); }
    QString value() const { return iface->text(QAccessible::Value); }
};

// Qt's controls make their accessible parts when assistive technology switches accessibility
// on; the tests have no screen reader, so they say it is on before they look.
inline void switchAccessibilityOn()
{
    QAccessible::setActive(true);
}

// The visible objects under `iface`, depth first.
inline void collectAccessible(QAccessibleInterface *iface, QList<AccessibleNode> &out)
{
    if (!iface || !iface->isValid() || iface->state().invisible)
        return;
    out << AccessibleNode{iface, qobject_cast<QQuickItem *>(iface->object())};
    for (int i = 0; i < iface->childCount(); ++i)
        collectAccessible(iface->child(i), out);
}

inline QList<AccessibleNode> accessibleTree(QObject *window)
{
    QList<AccessibleNode> out;
    collectAccessible(QAccessible::queryAccessibleInterface(window), out);
    return out;
}

// The accessible object of the visible item with this object name, or an empty node.
inline AccessibleNode accessibleNamed(QObject *window, const QString &objectName)
{
    for (const AccessibleNode &node : accessibleTree(window))
        if (node.item && node.item->objectName() == objectName)
            return node;
    return {};
}

// Does the action as AT-SPI's DoAction does.
inline bool doAccessibleAction(const AccessibleNode &node, const QString &action)
{
    QAccessibleActionInterface *actions = node.iface ? node.iface->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(action))
        return false;
    actions->doAction(action);
    return true;
}

} // namespace kalvoro::test
