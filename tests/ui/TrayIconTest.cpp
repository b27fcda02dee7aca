#include "ui/app/TrayIcon.h"
#include "ui/theme/Palette.h"

#include <QImage>

#include <gtest/gtest.h>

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

const QColor red = QColor::fromRgbF(0.85f, 0.18f, 0.13f);

} // namespace

TEST(TrayIconTest, TheGlyphTakesThePanelsColourAndTheDotOnlyWhileRecording)
{
    const struct
    {
        bool dark;
        bool recording;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto &c : cases) {
        const QImage image = TrayIcon::image(44, c.dark, c.recording);
        ASSERT_EQ(image.size(), QSize(44, 44));
        const QColor glyph = Palette::ink.resolve(c.dark);
        const QColor other = Palette::ink.resolve(!c.dark);
        EXPECT_GT(count(image, glyph), 100) << c.dark;
        EXPECT_EQ(count(image, other), 0) << c.dark;
        if (c.recording)
            EXPECT_GT(count(image, red), 40) << c.dark;
        else
            EXPECT_EQ(count(image, red), 0) << c.dark;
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
    for (const auto &c : cases)
        EXPECT_EQ(TrayIcon::toolTipFor(c.elapsed), c.text);
}
