/*
 * Paints the glyph through CatMic::draw in the largest centred square that fits the item; the
 * setters ask for a repaint only when a value really changes.
 */
#include "CatMicView.h"

#include "CatMic.h"

#include <algorithm>

namespace kalvoro {

CatMicView::CatMicView(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setOpaquePainting(false);
}

void CatMicView::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void CatMicView::setWhiskers(bool whiskers)
{
    if (m_whiskers == whiskers)
        return;
    m_whiskers = whiskers;
    update();
    Q_EMIT whiskersChanged();
}

void CatMicView::paint(QPainter *painter)
{
    const qreal side = std::min(width(), height());
    if (side <= 0)
        return;
    // A 30 by 20 item gives a side of 20 and a square starting at (5, 0).
    CatMic::draw(*painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), m_color, m_whiskers);
}

} // namespace kalvoro
