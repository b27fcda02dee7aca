#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kalvoro {

// Asks for a context menu on a right click inside it; every other button passes through to
// the items below.
class ContextMenuArea : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ContextMenuArea(QQuickItem *parent = nullptr);

Q_SIGNALS:
    // `x`, `y`: where the click was, in this item.
    void requested(qreal x, qreal y);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

} // namespace kalvoro
