#include "CatMic.h"

#include "files/FileError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPolygonF>
#include <QSaveFile>
#include <QTransform>

#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace kalvoro::CatMic {

namespace {

// The glyph is laid out on an 18 x 18 grid whose y grows upwards.
constexpr qreal gridSize = 18;

// Paints the glyph straight onto `painter`. The eyes and nose are cut with the Clear
// mode, which erases whatever lies below them, so the target must be a layer of its own.
void paintGlyph(QPainter &painter, const QRectF &rect, const QColor &color, bool whiskers)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = rect.width() / gridSize;
    painter.translate(rect.left(), rect.bottom());
    painter.scale(unit, -unit);

    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(5, 6.2, 8, 9), 4, 4);
    painter.drawPolygon(QPolygonF({{5.1, 12.2}, {5.5, 17.4}, {8.7, 14.6}}));
    painter.drawPolygon(QPolygonF({{12.9, 12.2}, {12.5, 17.4}, {9.3, 14.6}}));

    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.drawEllipse(QRectF(6.75, 10.2, 1.5, 1.7));
    painter.drawEllipse(QRectF(9.75, 10.2, 1.5, 1.7));
    painter.drawPolygon(QPolygonF({{8.4, 9.3}, {9.6, 9.3}, {9, 8.6}}));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap));
    // The cradle under the head runs from 200° through the bottom to 340°. Qt measures
    // angles with y pointing down, so in this flipped frame they are negated.
    const QRectF holder(9 - 5.6, 9.6 - 5.6, 2 * 5.6, 2 * 5.6);
    QPainterPath cradle;
    cradle.arcMoveTo(holder, -200);
    cradle.arcTo(holder, -200, -140);
    painter.drawPath(cradle);
    painter.drawLine(QPointF(9, 4), QPointF(9, 1.6));
    painter.drawLine(QPointF(6.4, 1.2), QPointF(11.6, 1.2));

    if (whiskers) {
        painter.setPen(QPen(color, 0.55, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(4.6, 9.4), QPointF(1.6, 9.9));
        painter.drawLine(QPointF(13.4, 9.4), QPointF(16.4, 9.9));
        painter.drawLine(QPointF(4.6, 8.5), QPointF(1.6, 8.4));
        painter.drawLine(QPointF(13.4, 8.5), QPointF(16.4, 8.4));
    }
    painter.restore();
}

QImage transparentSquare(int pixels)
{
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    if (!out.isNull())
        out.fill(Qt::transparent);
    return out;
}

// A transparent square, antialiased with no outline, painted by `paint`; null when the
// size is not positive or the image cannot be made.
template <class Paint>
QImage paintSquare(int pixels, Paint paint)
{
    if (pixels <= 0)
        return {};
    QImage out = transparentSquare(pixels);
    if (out.isNull())
        return out;
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    paint(painter);
    return out;
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

void createFolder(const QString &folder)
{
    // QDir::mkpath gives no reason when it fails; the standard library does.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error)
        throw FileError(
            u"Не удалось создать папку «%1»: %2"_s.arg(nativePath(folder), QString::fromLocal8Bit(error.message())));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileError(u"Не удалось записать «%1»: %2"_s.arg(nativePath(path), file.errorString()));
}

} // namespace

void draw(QPainter &painter, const QRectF &rect, const QColor &color, bool whiskers)
{
    if (!painter.isActive() || rect.isEmpty())
        return;
    // The holes would erase what is already under the glyph, so the glyph goes into a
    // transparent layer of its own, aligned to the device's pixels, and is then composited.
    const QTransform device = painter.deviceTransform();
    const QRect pixels = device.mapRect(rect).toAlignedRect();
    QImage layer(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return;
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setTransform(device * QTransform::fromTranslate(-pixels.left(), -pixels.top()));
        paintGlyph(layerPainter, rect, color, whiskers);
    }
    painter.save();
    // resetTransform() keeps the device's own scale (high-DPI); undo it as well so the layer
    // lands pixel for pixel.
    painter.resetTransform();
    painter.setWorldTransform(painter.deviceTransform().inverted());
    painter.drawImage(pixels.topLeft(), layer);
    painter.restore();
}

QImage image(int pixels, const QColor &color, bool whiskers)
{
    return paintSquare(pixels,
                       [&](QPainter &painter) { paintGlyph(painter, QRectF(0, 0, pixels, pixels), color, whiskers); });
}

QImage menuBarImage(int pixels, const QColor &color)
{
    return image(pixels, color, false);
}

QImage redDot(int pixels)
{
    return paintSquare(pixels, [pixels](QPainter &painter) {
        painter.setBrush(QColor::fromRgbF(0.85f, 0.18f, 0.13f));
        const qreal inset = pixels / 10.0;
        painter.drawEllipse(QRectF(0, 0, pixels, pixels).adjusted(inset, inset, -inset, -inset));
    });
}

QImage appIcon(int pixels)
{
    return paintSquare(pixels, [pixels](QPainter &painter) {
        const qreal margin = 0.1 * pixels;
        const qreal side = pixels - 2 * margin;
        const QRectF tile(margin, margin, side, side);
        QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
        gradient.setColorAt(0, QColor::fromRgbF(0.16f, 0.17f, 0.20f));
        gradient.setColorAt(1, QColor::fromRgbF(0.07f, 0.07f, 0.09f));
        painter.setBrush(gradient);
        painter.drawRoundedRect(tile, 0.225 * side, 0.225 * side);

        const qreal inset = 0.14 * side;
        draw(painter, tile.adjusted(inset, inset, -inset, -inset), Qt::white, true);

        const qreal dot = 0.13 * side;
        painter.setBrush(QColor::fromRgbF(0.90f, 0.28f, 0.30f));
        painter.drawEllipse(QRectF(tile.right() - 1.9 * dot, tile.top() + 0.9 * dot, dot, dot));
    });
}

void exportIconset(const QString &folder)
{
    createFolder(folder);
    const QDir dir(folder);
    for (const int size : {16, 32, 128, 256, 512}) {
        for (const int scale : {1, 2}) {
            const QString name = u"icon_%1x%1%2.png"_s.arg(QString::number(size), scale == 1 ? QString() : u"@2x"_s);
            const QString path = dir.filePath(name);
            const QImage icon = appIcon(size * scale);
            QByteArray png;
            QBuffer buffer(&png);
            if (icon.isNull() || !buffer.open(QIODevice::WriteOnly) || !icon.save(&buffer, "PNG"))
                throw FileError(u"Не удалось нарисовать значок «%1»"_s.arg(nativePath(path)));
            writeFile(path, png);
        }
    }
}

} // namespace kalvoro::CatMic
