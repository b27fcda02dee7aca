#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace kalvoro {

// The cat-and-microphone glyph and the pictures built from it: the tray glyph, the
// recording dot and the application icon in every size the desktop asks for.
namespace CatMic {

// Draws the glyph into the square `rect` of the painter (y down), in `color`, over whatever
// the painter's device already holds; the glyph's holes show that content, not a blank.
void draw(QPainter &painter, const QRectF &rect, const QColor &color, bool whiskers);

// A transparent square image, `pixels` wide, with the glyph (premultiplied ARGB32); a null
// image when `pixels` is not positive.
QImage image(int pixels, const QColor &color, bool whiskers);

// The tray and status glyph: no whiskers, `pixels` wide, in `color`.
QImage menuBarImage(int pixels, const QColor &color);

// The red recording dot on a transparent `pixels` square.
QImage redDot(int pixels);

// The application icon, `pixels` square, premultiplied ARGB32; a null image when `pixels`
// is not positive.
QImage appIcon(int pixels);

// Writes the icon set into `folder`, creating it and its parents: icon_NxN.png and
// icon_NxN@2x.png for N in 16, 32, 128, 256 and 512, each replaced in one step. Throws
// FileError naming the file and the system's reason at the first failure; the files
// written before it stay.
void exportIconset(const QString &folder);

} // namespace CatMic

} // namespace kalvoro
