/*
 * Draws one symbol out of a fixed set, centred in the item and in a single colour. The setters
 * store a value and ask for a repaint, and paint() hands the stored values to the static draw(),
 * which needs no item. There the painter is moved and scaled to a 24-unit grid with y pointing
 * down, each case adds its own strokes, and the painter's state is put back at the end.
 */
#include "SymbolView.h"

#include <QPainterPath>

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kalvoro {

SymbolView::SymbolView(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Applies only where the user of the item sets no width or height.
    setImplicitSize(16, 16);
}

void SymbolView::setSymbol(Symbol symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
    Q_EMIT symbolChanged();
}

void SymbolView::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void SymbolView::paint(QPainter *painter)
{
    const qreal side = std::min(width(), height());
    draw(*painter, m_symbol, QRectF((width() - side) / 2, (height() - side) / 2, side, side), m_color);
}

void SymbolView::draw(QPainter &painter, Symbol symbol, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Must come before the scaling: the corner is in the painter's own units and would otherwise
    // be multiplied by the scale.
    painter.translate(box.topLeft());
    // Drawn on a 24-unit grid.
    painter.scale(box.width() / 24, box.height() / 24);
    // The width is in grid units as well, so lines thicken with the symbol: in a box of 16 they
    // come out 1.8 * 16 / 24 = 1.2 wide.
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    switch (symbol) {
    case Symbol::Trash: {
        painter.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        painter.drawPolyline(QPolygonF{{9, 6.5}, {9.5, 4}, {14.5, 4}, {15, 6.5}});
        QPainterPath can;
        // Left open at the top, where the lid's line at y 6.5 already runs across.
        can.moveTo(6, 6.5);
        can.lineTo(7.2, 20);
        can.lineTo(16.8, 20);
        can.lineTo(18, 6.5);
        painter.drawPath(can);
        painter.drawLine(QPointF(10, 10), QPointF(10.3, 16.5));
        painter.drawLine(QPointF(14, 10), QPointF(13.7, 16.5));
        break;
    }
    case Symbol::Pencil: {
        QPainterPath pencil;
        pencil.moveTo(15.5, 4.5);
        pencil.lineTo(19.5, 8.5);
        pencil.lineTo(8.5, 19.5);
        pencil.lineTo(4, 20);
        pencil.lineTo(4.5, 15.5);
        pencil.closeSubpath();
        painter.drawPath(pencil);
        // Parallel to the pencil's upper right edge and 2 units in from it along both axes, which
        // marks off the end.
        painter.drawLine(QPointF(13.5, 6.5), QPointF(17.5, 10.5));
        break;
    }
    case Symbol::WifiSlash: {
        const QPointF centre(12, 19);
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock, so each arc
        // is the top quarter of its circle, from 45 to 135 degrees. The largest peaks at y 19 - 13
        // = 6.
        for (qreal r : {13.0, 9.0, 5.0})
            painter.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
        painter.setBrush(color);
        painter.drawEllipse(centre, 1.2, 1.2);
        painter.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case Symbol::Laptop:
        painter.drawRoundedRect(QRectF(5, 5, 14, 10), 1.5, 1.5);
        painter.drawLine(QPointF(2.5, 18.5), QPointF(21.5, 18.5));
        break;
    case Symbol::Warning: {
        QPainterPath triangle;
        triangle.moveTo(12, 3.5);
        triangle.lineTo(21.5, 20);
        triangle.lineTo(2.5, 20);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        // Set only after the triangle is drawn; earlier it would fill the whole sign and hide the
        // mark in the same colour.
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 17), 0.9, 0.9);
        break;
    }
    case Symbol::Close:
        painter.drawLine(QPointF(6, 6), QPointF(18, 18));
        painter.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Symbol::Square:
        painter.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
        break;
    case Symbol::CheckedSquare:
        painter.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
        painter.drawPolyline(QPolygonF{{8, 12.5}, {11, 15.5}, {16.5, 8.5}});
        break;
    case Symbol::Play:
        // The pen stays on around the filled shape, adding half its width, 0.9, on each side and
        // rounding the corners.
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF{{7.5, 4.5}, {19.5, 12}, {7.5, 19.5}});
        break;
    case Symbol::Pause:
        painter.setBrush(color);
        // The bars span 6.5 to 10 and 14 to 17.5, mirrored about the middle at 12; the pen narrows
        // the gap between them from 4 to 2.2.
        painter.drawRoundedRect(QRectF(6.5, 4.5, 3.5, 15), 1, 1);
        painter.drawRoundedRect(QRectF(14, 4.5, 3.5, 15), 1, 1);
        break;
    case Symbol::Gear: {
        // Eight teeth around a hole: each tooth narrower at its tip than at its root.
        // Degrees from the tooth's middle, and distance from the centre.
        static constexpr std::pair<qreal, qreal> profile[] = {{-14, 6.9}, {-7, 9.3}, {7, 9.3}, {14, 6.9}};
        QPolygonF outline;
        for (int tooth = 0; tooth < 8; ++tooth) {
            // Tooth 1 is centred on 45 degrees, so its points lie at 31, 38, 52 and 59. The
            // straight edge from 59 to the next tooth's first point at 76 forms the valley between
            // them.
            const qreal centre = tooth * 45.0;
            for (const auto &[offset, radius] : profile) {
                const qreal angle = qDegreesToRadians(centre + offset);
                outline << QPointF(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
            }
        }
        painter.drawPolygon(outline);
        painter.drawEllipse(QPointF(12, 12), 2.8, 2.8);
        break;
    }
    case Symbol::Book:
        painter.drawRoundedRect(QRectF(5.5, 3.5, 13, 17), 2, 2);
        painter.drawLine(QPointF(8.5, 3.5), QPointF(8.5, 20.5));
        painter.drawLine(QPointF(11.5, 8.5), QPointF(15.5, 8.5));
        painter.drawLine(QPointF(11.5, 11.5), QPointF(14.5, 11.5));
        break;
    case Symbol::Person: {
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        painter.drawEllipse(QPointF(12, 9.6), 3.2, 3.2);
        QPainterPath shoulders;
        shoulders.moveTo(6.6, 18.6);
        // Both ends lie about 8.5 from the centre, just inside the circle of radius 9, so their
        // round caps run into its stroke.
        shoulders.cubicTo(7.8, 15.2, 16.2, 15.2, 17.4, 18.6);
        painter.drawPath(shoulders);
        break;
    }
    }
    painter.restore();
}

} // namespace kalvoro
