/*
 * Supplies QML with the dark flag, a fixed-width font and the colours of status tones, which are
 * looked up through the theme's own colour getters.
 */
#include "Theme.h"

#include <QFontDatabase>
#include <QMetaEnum>

namespace kalvoro {

Theme::Theme(QObject *parent) : QObject(parent) {}

void Theme::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
}

QFont Theme::mono() const
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    return font;
}

QColor Theme::toneColor(ui::Status::Tone tone) const
{
    switch (tone) {
    case ui::Status::Tone::Secondary:
        return secondary();
    case ui::Status::Tone::Warning:
        return warning();
    case ui::Status::Tone::Success:
        return success();
    case ui::Status::Tone::Record:
        return record();
    }
    // Catches a value outside the four tones, which a cast from an integer can produce.
    return secondary();
}

QVariantList Theme::toneColors() const
{
    const QMetaEnum tones = QMetaEnum::fromType<ui::Status::Tone>();
    QVariantList colors;
    // The list index serves as the tone's number, so this relies on the enum's values running from
    // 0 without gaps.
    for (int value = 0; value < tones.keyCount(); ++value)
        colors.append(toneColor(static_cast<ui::Status::Tone>(value)));
    return colors;
}

} // namespace kalvoro
