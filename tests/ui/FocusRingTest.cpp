/*
 * Checks the palette's contrast calculation against known values first, then relies on it to
 * require a ratio of at least 3 between the focus ring and six backgrounds, in light and dark.
 */
#include "ui/theme/Palette.h"

#include <gtest/gtest.h>

using namespace kalvoro;

namespace {

TEST(FocusRingTest, ContrastRatioFollowsTheWcagFormula)
{
    EXPECT_NEAR(Palette::contrast(Qt::black, Qt::white), 21.0, 1e-9);
    // Swapping the colours must not change the ratio.
    EXPECT_NEAR(Palette::contrast(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(Palette::contrast(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    // A colour against itself gives 1, the lowest ratio there is.
    EXPECT_NEAR(Palette::contrast(QColor(0x12, 0x34, 0x56), QColor(0x12, 0x34, 0x56)), 1.0, 1e-9);
}

// The ring is drawn just outside the control, on whatever the control sits on.
TEST(FocusRingTest, TheRingStandsOutFromEveryBackgroundInBothAppearances)
{
    const struct
    {
        const char *name;
        // Holds both appearances. resolve(dark) picks one, so ring and background are always
        // compared within the same appearance.
        DynamicColor colour;
    } backgrounds[] = {
        {"surface", Palette::surface},     {"panel", Palette::panel},         {"sidebar", Palette::sidebar},
        {"selection", Palette::selection}, {"warningBg", Palette::warningBg}, {"hairline", Palette::hairline},
    };
    for (const bool dark : {false, true})
        for (const auto &b : backgrounds)
            EXPECT_GE(Palette::contrast(Palette::focusRing.resolve(dark), b.colour.resolve(dark)), 3.0)
                << b.name << (dark ? " dark" : " light");
}

} // namespace
