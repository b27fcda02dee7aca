/*
 * Checks the tray picture by measuring its pixels, and the tooltip by comparing text. For every
 * size in TrayIcon::sizes, with and without recording, the solid pixels are blended over a black
 * and a white panel, and the lowest contrast found must reach 3. The same picture then goes
 * through count, which must find enough red while recording and none otherwise.
 */
#include "ui/app/TrayIcon.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

// How many pixels are mostly opaque and close to `colour`.
int count(const QImage &image, const QColor &colour)
{
    int found = 0;
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QColor pixel = plain.pixelColor(x, y);
            if (pixel.alpha() > 240 && std::abs(pixel.red() - colour.red()) < 8 &&
                std::abs(pixel.green() - colour.green()) < 8 && std::abs(pixel.blue() - colour.blue()) < 8)
                ++found;
        }
    return found;
}

// In 8-bit channels this is about (217, 46, 33); count accepts values less than 8 away on each.
const QColor red = QColor::fromRgbF(0.85f, 0.18f, 0.13f);

// Relative luminance of an sRGB colour, as contrast ratios are defined on.
double luminance(const QColor &colour)
{
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Adding 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21, equal
    // colours give 1. Taking max and min makes the order of the arguments irrelevant.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixel as the panel shows it: blended over the panel's colour.
QColor over(const QColor &pixel, const QColor &panel)
{
    const double a = pixel.alphaF();
    return QColor::fromRgbF(static_cast<float>(pixel.redF() * a + panel.redF() * (1 - a)),
                            static_cast<float>(pixel.greenF() * a + panel.greenF() * (1 - a)),
                            static_cast<float>(pixel.blueF() * a + panel.blueF() * (1 - a)));
}

} // namespace

TEST(TrayIconTest, TheGlyphStandsOutOnLightAndDarkPanelsAndTheDotOnlyWhileRecording)
{
    for (const int pixels : TrayIcon::sizes) {
        for (const bool recording : {false, true}) {
            SCOPED_TRACE(std::to_string(pixels) + (recording ? " px, recording" : " px"));
            const QImage image = TrayIcon::image(pixels, recording).convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(image.size(), QSize(pixels, pixels));
            // Every solid pixel of the drawing, glyph or dot, against a black and a white panel.
            int solid = 0;
            // 21 is the highest ratio possible, so a pixel can only lower it. With no solid pixel
            // it stays 21, and the check on solid has to fail the test.
            double weakest = 21;
            for (int y = 0; y < pixels; ++y)
                for (int x = 0; x < pixels; ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // Partly transparent pixels, such as smoothed edges, take on the panel's
                    // colour and would drag the minimum down.
                    if (pixel.alpha() < 230)
                        continue;
                    ++solid;
                    for (const QColor panel : {QColor(Qt::black), QColor(Qt::white)})
                        weakest = std::min(weakest, contrast(over(pixel, panel), panel));
                }
            EXPECT_GT(solid, pixels * pixels / 8); // the glyph is there, not a speck
            EXPECT_GE(weakest, 3.0);
            if (recording)
                EXPECT_GT(count(image, red), pixels * pixels / 50);
            else
                EXPECT_EQ(count(image, red), 0);
        }
    }
}

TEST(TrayIconTest, TheTooltipIsTheRunningTime)
{
    const struct
    {
        std::optional<double> elapsed;
        QString text;
    } cases[] = {
        {std::nullopt, u"Kalvoro"_s}, {0.0, u"00:00"_s},      {1.9, u"00:01"_s},
        {425.0, u"07:05"_s},          {3600.0, u"1:00:00"_s}, {3723.0, u"1:02:03"_s},
    };
    // Fractions of a second are cut off, not rounded (1.9 gives 00:01), and hours appear from 3600
    // on: 3723 = 3600 + 2 * 60 + 3 gives 1:02:03.
    for (const auto &c : cases)
        EXPECT_EQ(TrayIcon::toolTipFor(c.elapsed), c.text);
}
