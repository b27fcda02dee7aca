/*
 * Builds the detail pane's short texts and settles from plain values when it reloads and whether a
 * title edit counts; nothing here keeps state.
 */
#include "DetailText.h"

#include <QCoreApplication>

#include <QStringList>

#include <cmath>

namespace kalvoro::ui {

QString transcribeOneText(double durationSeconds)
{
    // Rounded up to whole minutes: 61 seconds give 2, exactly 60 give 1.
    return QStringLiteral("Транскрибировать · %1 мин").arg(static_cast<qint64>(std::ceil(durationSeconds / 60)));
}

QString positionSpoken(const QString &position, const QString &length)
{
    return QCoreApplication::translate("PlayerBar", "%1 из %2").arg(position, length);
}

QString detailMetaLine(const QString &day, const QString &duration, const std::optional<QString> &language)
{
    QStringList parts{day, duration};
    if (language)
        parts << *language;
    return parts.join(QStringLiteral(" · "));
}

QString detailLoadKey(const QString &id, double duration, bool saving)
{
    // 17 significant digits tell any two different doubles apart, so the slightest rewritten
    // length gives a new key.
    return id + u'|' + QString::number(duration, 'g', 17) + u'|' +
           (saving ? QStringLiteral("true") : QStringLiteral("false"));
}

std::optional<QString> titleToCommit(bool editing, const QString &draft, const QString &currentTitle)
{
    if (!editing || draft.trimmed() == currentTitle)
        return std::nullopt;
    // Trimming served the comparison alone; the draft goes out as typed.
    return draft;
}

} // namespace kalvoro::ui
