/*
 * Turns a linear track level into decibels, lit meter segments and a spoken label, and tells QML
 * to read them all again when the title or level really changes.
 */
#include "LevelReading.h"

#include <cmath>

namespace kalvoro::ui {

float Meter::decibels(float level)
{
    return level > 0.0f ? 20.0f * std::log10(level) : -60.0f;
}

int Meter::litSegments(float level)
{
    const float db = decibels(level);
    // Shifts −60…0 dB to 0…60: a level of 0.1 is −20 dB, position 40, and lights 40 / 60 · 24 = 16
    // segments.
    const float position = db <= -60.0f ? 0.0f : db + 60.0f;
    return static_cast<int>(std::lround(position / 60.0f * static_cast<float>(segments)));
}

QString Meter::accessibleText(const QString &title, float level)
{
    const auto whole = static_cast<long long>(decibels(level));
    return title + QObject::tr(": уровень ") + QString::number(whole) + QObject::tr(" дБ");
}

void LevelReading::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT changed();
}

void LevelReading::setLevel(float level)
{
    if (level == m_level)
        return;
    m_level = level;
    Q_EMIT changed();
}

} // namespace kalvoro::ui
