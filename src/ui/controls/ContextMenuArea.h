#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace kalvoro {

// Asks for a context menu on a right click inside it; every other button passes through to
// the items below. While `keyboardActive` (its owner has the keyboard focus), the Menu key
// and Shift+F10 ask too, at the area's centre, so no menu is reachable only by mouse.
class ContextMenuArea : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool keyboardActive MEMBER m_keyboardActive NOTIFY keyboardActiveChanged)

public:
    explicit ContextMenuArea(QQuickItem *parent = nullptr);

    // The keys that open a context menu from the keyboard.
    static bool isMenuKey(int key, Qt::KeyboardModifiers modifiers);

Q_SIGNALS:
    // `x`, `y`: where the click was, in this item.
    void requested(qreal x, qreal y);
    void keyboardActiveChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_keyboardActive = false;
    QPointer<QQuickWindow> m_window;
};

} // namespace kalvoro
