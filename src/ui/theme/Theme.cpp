#include "Theme.h"

#include <QFontDatabase>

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

} // namespace kalvoro
