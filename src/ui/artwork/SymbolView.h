#pragma once

#include <QColor>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kalvoro {

// The few line symbols the windows use (bin, pencil, no network, computer, warning, cross,
// boxes, play, pause, and the settings tabs' gear, book and person), drawn with strokes so
// they look the same with any icon theme or none, in one colour.
class SymbolView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Symbol symbol READ symbol WRITE setSymbol NOTIFY symbolChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    enum class Symbol {
        Trash,
        Pencil,
        WifiSlash,
        Laptop,
        Warning,
        Close,
        Square,
        CheckedSquare,
        Play,
        Pause,
        Gear,
        Book,
        Person
    };
    Q_ENUM(Symbol)

    explicit SymbolView(QQuickItem *parent = nullptr);

    Symbol symbol() const { return m_symbol; }
    void setSymbol(Symbol symbol);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;
    // Draws `symbol` into the square `box`.
    static void draw(QPainter &painter, Symbol symbol, const QRectF &box, const QColor &color);

Q_SIGNALS:
    void symbolChanged();
    void colorChanged();

private:
    Symbol m_symbol = Symbol::Close;
    QColor m_color = Qt::black;
};

} // namespace kalvoro
