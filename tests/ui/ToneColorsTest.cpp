#include "ui/theme/Palette.h"
#include "ui/theme/Theme.h"

#include <QMetaEnum>

#include <gtest/gtest.h>

using namespace kalvoro;
using Tone = ui::Status::Tone;

namespace {

// Every list writes a status in its tone's colour, in either appearance, and QML finds that
// colour in `toneColors` at the tone's value.
TEST(ToneColors, EachToneHasItsPaletteColourInBothAppearances)
{
    const struct
    {
        Tone tone;
        DynamicColor color;
    } cases[] = {
        {Tone::Secondary, Palette::secondary},
        {Tone::Warning, Palette::warning},
        {Tone::Success, Palette::success},
        {Tone::Record, Palette::record},
    };
    const QMetaEnum tones = QMetaEnum::fromType<Tone>();
    ASSERT_EQ(tones.keyCount(), static_cast<int>(std::size(cases)));
    Theme theme;
    for (const bool dark : {false, true}) {
        theme.setDark(dark);
        const QVariantList listed = theme.toneColors();
        ASSERT_EQ(listed.size(), tones.keyCount());
        for (const auto &c : cases) {
            SCOPED_TRACE(tones.valueToKey(static_cast<int>(c.tone)));
            EXPECT_EQ(theme.toneColor(c.tone), c.color.resolve(dark));
            EXPECT_EQ(listed.at(static_cast<int>(c.tone)).value<QColor>(), c.color.resolve(dark));
        }
    }
}

} // namespace
