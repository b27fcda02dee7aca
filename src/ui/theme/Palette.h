#pragma once

#include <QColor>

#include <algorithm>
#include <array>
#include <cmath>

namespace kalvoro {

// A colour with one value for the light and one for the dark appearance, each a packed
// sRGB 0xRRGGBB, fully opaque.
struct DynamicColor
{
    quint32 light = 0;
    quint32 dark = 0;

    QColor resolve(bool isDark) const { return QColor::fromRgb(QRgb(0xFF000000u | (isDark ? dark : light))); }
    bool operator==(const DynamicColor &) const = default;
};

// Text and background of one speaker's chips, rows and highlights.
struct SpeakerStyle
{
    DynamicColor fg;
    DynamicColor bg;
    bool operator==(const SpeakerStyle &) const = default;
};

// The application's named colours; every screen draws with these.
namespace Palette {
inline constexpr DynamicColor ink{0x17181C, 0xECEDEF};
inline constexpr DynamicColor onInk{0xFFFFFF, 0x17181C};
inline constexpr DynamicColor secondary{0x5B6070, 0x9AA0AD};
inline constexpr DynamicColor hairline{0xE3E5EA, 0x2A2C31};
inline constexpr DynamicColor border{0xD9DCE2, 0x3A3D44};
inline constexpr DynamicColor panel{0xF3F4F6, 0x222429};
inline constexpr DynamicColor sidebar{0xFAFAFB, 0x1B1C20};
inline constexpr DynamicColor surface{0xFFFFFF, 0x141518};
inline constexpr DynamicColor selection{0xE8EEFD, 0x1E2A4A};
inline constexpr DynamicColor record{0xD92D20, 0xE5484D};
inline constexpr DynamicColor accent{0x2F5BEA, 0x5B82F5};
inline constexpr DynamicColor success{0x1F7A4D, 0x3DBA7A};
inline constexpr DynamicColor warning{0xA35A00, 0xE0A13A};
inline constexpr DynamicColor warningBg{0xFFF4E5, 0x3A2A12};
// The ring around the control that has the keyboard focus; drawn just outside the control,
// over whatever the control sits on.
inline constexpr DynamicColor focusRing{0x2F5BEA, 0x8FA8FF};
// The tray glyph's one colour, whatever the app's appearance: the panel it sits on may be
// light or dark either way, and this grey keeps more than 4:1 against black and white alike.
inline constexpr QRgb trayGlyph = 0xFF757A86;

inline constexpr SpeakerStyle me{{0x1E3FB0, 0x8FA8FF}, {0xE8EEFD, 0x1E2A4A}};
inline constexpr SpeakerStyle unattributed{{0x5B6070, 0x9AA0AD}, {0xEEF0F3, 0x26282D}};
inline constexpr std::array<SpeakerStyle, 4> others{{
    {{0x8A3214, 0xF2A07B}, {0xFBEAE3, 0x3A2219}},
    {{0x4E33A3, 0xB9A6F5}, {0xEEE8FA, 0x2A2242}},
    {{0x0F6A62, 0x6FD3C7}, {0xE2F3F1, 0x16302D}},
    {{0x9A1F5C, 0xF29BC4}, {0xF9E6EF, 0x3A1B2A}},
}};

// The WCAG contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white).
inline double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace Palette

} // namespace kalvoro
