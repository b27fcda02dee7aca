#include "SummaryText.h"

#include "app/Format.h"

#include <cmath>

namespace kalvoro::ui {

QHash<QString, double> talkTimeSeconds(const Transcript &transcript)
{
    QHash<QString, double> seconds;
    for (const Segment &segment : transcript.segments)
        seconds[segment.speakerId] += segment.end - segment.start;
    return seconds;
}

int talkMinutes(double seconds)
{
    // Segments that end before they start must not show a negative time.
    if (!(seconds > 0))
        return 0;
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

} // namespace kalvoro::ui
