#pragma once

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kalvoro {

// Where a flow of items goes: each item's top-left corner and the size the whole needs.
struct FlowArrangement
{
    QList<QPointF> positions;
    QSizeF size;
};

// Items left to right in rows, wrapping before an item that would cross `maxWidth`
// (unlimited when absent); an item wider than the whole width gets a row of its own.
FlowArrangement arrangeFlow(const QList<QSizeF> &sizes, std::optional<qreal> maxWidth, qreal spacing);

// Lays its visible children (not a Repeater among them) out with arrangeFlow at their implicit sizes, within its own
// width. Its implicit height is what that takes; its implicit width is one unwrapped row.
class FlowLayout : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit FlowLayout(QQuickItem *parent = nullptr);

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

Q_SIGNALS:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void updatePolish() override;

private:
    void watch(QQuickItem *child);

    qreal m_spacing = 0;
};

} // namespace kalvoro
