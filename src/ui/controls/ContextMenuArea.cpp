/*
 * Turns right presses, and menu keys while `keyboardActive` is set, into one `requested` signal.
 * Presses arrive as the item's own mouse events; keys are caught by an event filter on the window,
 * which itemChange moves along with the item.
 */
#include "ContextMenuArea.h"

#include <QKeyEvent>

namespace kalvoro {

ContextMenuArea::ContextMenuArea(QQuickItem *parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::RightButton);
}

bool ContextMenuArea::isMenuKey(int key, Qt::KeyboardModifiers modifiers)
{
    return key == Qt::Key_Menu || (key == Qt::Key_F10 && (modifiers & Qt::ShiftModifier));
}

void ContextMenuArea::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    const QPointF at = event->position();
    Q_EMIT requested(at.x(), at.y());
}

void ContextMenuArea::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange) {
        // The focused item gets the keys, not this area: watch them on their way to it.
        if (m_window)
            m_window->removeEventFilter(this);
        // Null when the item leaves its scene; the filter then sits on no window until the next
        // scene change.
        m_window = value.window;
        if (m_window)
            m_window->installEventFilter(this);
    }
    QQuickItem::itemChange(change, value);
}

bool ContextMenuArea::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && m_keyboardActive && isVisible()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (isMenuKey(key->key(), key->modifiers())) {
            Q_EMIT requested(width() / 2, height() / 2);
            // Consumes the key, so the focused item doesn't react to it as well.
            return true;
        }
    }
    return QQuickItem::eventFilter(watched, event);
}

} // namespace kalvoro
