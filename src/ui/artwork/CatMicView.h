#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kalvoro {

// The cat-and-microphone glyph as a QML item, as large as the smaller of its sides and
// centred; the rest stays transparent. The user sets its width and height. It is
// decorative: set `Accessible.ignored: true` on it, as screen readers should skip it.
class CatMicView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool whiskers READ whiskers WRITE setWhiskers NOTIFY whiskersChanged)

public:
    explicit CatMicView(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool whiskers() const { return m_whiskers; }
    void setWhiskers(bool whiskers);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void colorChanged();
    void whiskersChanged();

private:
    QColor m_color = Qt::black;
    bool m_whiskers = false;
};

} // namespace kalvoro
