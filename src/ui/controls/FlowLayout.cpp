/*
 * Places items in wrapping rows. A change to a child, the spacing or the width only requests a
 * polish, so several changes share one pass. In that pass updatePolish measures the visible
 * children, has arrangeFlow compute the places, then applies them and publishes the implicit size.
 */
#include "FlowLayout.h"

#include <algorithm>

namespace kalvoro {

FlowArrangement arrangeFlow(const QList<QSizeF> &sizes, std::optional<qreal> maxWidth, qreal spacing)
{
    FlowArrangement out;
    out.positions.reserve(sizes.size());
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    qreal widest = 0;
    for (const QSizeF &size : sizes) {
        // `x > 0` lets a row's first item stay however wide it is, instead of leaving an empty row
        // above it. With a width of 100 and spacing 10, items 60 and 40 wide wrap: x is 70 after
        // the first, and 70 + 40 exceeds 100.
        if (x > 0 && maxWidth && x + size.width() > *maxWidth) {
            x = 0;
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        out.positions << QPointF(x, y);
        x += size.width() + spacing;
        // x already includes the gap after this item, which is no part of the row's width.
        widest = std::max(widest, x - spacing);
        rowHeight = std::max(rowHeight, size.height());
    }
    out.size = QSizeF(widest, y + rowHeight);
    return out;
}

FlowLayout::FlowLayout(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
}

void FlowLayout::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(m_spacing, spacing))
        return;
    m_spacing = spacing;
    Q_EMIT spacingChanged();
    polish();
}

void FlowLayout::watch(QQuickItem *child)
{
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemChildAddedChange) {
        watch(data.item);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // Without this, a child moved to another parent would go on requesting layouts here.
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void FlowLayout::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Only the width decides the wrapping, so a height change, such as one following the implicit
    // height set below, needs no new pass.
    if (!qFuzzyCompare(newGeometry.width(), oldGeometry.width()))
        polish();
}

void FlowLayout::updatePolish()
{
    QList<QQuickItem *> items;
    QList<QSizeF> sizes;
    for (QQuickItem *child : childItems()) {
        // A Repeater is an item too, an empty one among the items it makes: no place of its own.
        if (!child->isVisible() || child->inherits("QQuickRepeater"))
            continue;
        items << child;
        sizes << QSizeF(child->implicitWidth(), child->implicitHeight());
    }
    // Before the layout has a width of its own, it asks for one unwrapped row.
    const std::optional<qreal> limit = width() > 0 ? std::optional<qreal>(width()) : std::nullopt;
    const FlowArrangement placed = arrangeFlow(sizes, limit, m_spacing);
    for (qsizetype i = 0; i < items.size(); ++i) {
        items[i]->setPosition(placed.positions[i]);
        items[i]->setSize(sizes[i]);
    }
    // Measured without a limit, so a narrow layout still asks for its full row: items 60 and 40
    // wide with spacing 10 give 110, even when wrapped at 100.
    setImplicitWidth(arrangeFlow(sizes, std::nullopt, m_spacing).size.width());
    setImplicitHeight(placed.size.height());
}

} // namespace kalvoro
