#include "ContextMenuArea.h"

namespace kalvoro {

ContextMenuArea::ContextMenuArea(QQuickItem *parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::RightButton);
}

void ContextMenuArea::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    const QPointF at = event->position();
    Q_EMIT requested(at.x(), at.y());
}

} // namespace kalvoro
