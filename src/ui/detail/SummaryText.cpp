/*
 * Stateless helpers turn a transcript's segments and a summary's fields into talk times and
 * ready-made Russian phrases, with no data kept between calls.
 */
#include "SummaryText.h"

#include "app/Format.h"

#include <QLocale>

#include <cmath>

namespace kalvoro::ui {

QHash<QString, double> talkTimeSeconds(const Transcript &transcript)
{
    QHash<QString, double> seconds;
    // A speaker id seen for the first time starts from zero, since operator[] inserts a default
    // value.
    for (const Segment &segment : transcript.segments)
        seconds[segment.speakerId] += segment.end - segment.start;
    return seconds;
}

int talkMinutes(double seconds)
{
    // Segments that end before they start must not show a negative time.
    if (!(seconds > 0))
        return 0;
    // Rounding up turns 61 seconds into 2 minutes. The cap of 1e9 keeps a huge sum within what an
    // int can hold before the cast. NaN has already left through the negated test above.
    return static_cast<int>(std::min(std::ceil(seconds / 60.0), 1e9));
}

std::optional<QString> summaryCaption(const Summary &summary)
{
    if (!summary.model || !summary.generatedAt)
        return std::nullopt;
    return QStringLiteral("Сделано %1 · %2").arg(*summary.model, Format::day(*summary.generatedAt));
}

QString summaryFailureText(const std::optional<QString> &error)
{
    return QStringLiteral("Не получилось: ") + error.value_or(QStringLiteral("неизвестная ошибка"));
}

QString shownLinesNote(int shownLines, int totalLines, bool cutLines)
{
    QStringList parts;
    if (shownLines < totalLines) {
        // 12001 lines take "строки"; 12011 and 12005 take "строк".
        const QLocale russian(QLocale::Russian);
        // After "из" the noun is genitive: singular after a number ending in one, but not eleven.
        const bool singular = totalLines % 10 == 1 && totalLines % 100 != 11;
        parts << QStringLiteral("Показано %1 из %2 %3.")
                     .arg(russian.toString(shownLines), russian.toString(totalLines),
                          singular ? QStringLiteral("строки") : QStringLiteral("строк"));
    }
    if (cutLines)
        parts << QStringLiteral("Очень длинные строки показаны не целиком.");
    return parts.join(u' ');
}

} // namespace kalvoro::ui
