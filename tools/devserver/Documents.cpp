/*
 * Builds Markdown and clock strings from a Transcript already in memory. Both documents walk the
 * segments in their given order and pass times through clockText(), so fractions of a second are
 * cut the same way in both. A missing duration is printed as zero.
 */
#include "Documents.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kalvoro::devserver {

namespace {

// An id that no speaker carries is returned as it is, so the segment still gets a heading.
QString speakerLabel(const Transcript &t, const QString &id)
{
    for (const Speaker &s : t.speakers)
        if (s.id == id)
            return s.label;
    return id;
}

} // namespace

QString clockText(double seconds)
{
    // Negative input becomes 0:00. For 3723.9 the total is 3723, so h is 1, m is 2 and s is 3,
    // giving 1:02:03.
    const qint64 total = std::max<qint64>(0, qint64(std::floor(seconds)));
    const qint64 h = total / 3600, m = (total % 3600) / 60, s = total % 60;
    if (h > 0)
        return u"%1:%2:%3"_s.arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return u"%1:%2"_s.arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString placeholderText(double start, double end)
{
    return u"[заглушка: речь %1–%2, распознавание не выполняется]"_s.arg(clockText(start), clockText(end));
}

QString summaryMarkdown(const Transcript &t)
{
    QString md = u"> Сводку написал сервис разработки Kalvoro: речь не распознавалась, здесь только кто и когда "
                 "говорил.\n\n"_s;
    md += u"**Встреча:** %1  \n**Длительность:** %2\n\n"_s.arg(t.title, clockText(t.durationSeconds.value_or(0)));
    md += u"### Участники\n\n"_s;
    if (t.speakers.isEmpty())
        md += u"Речь не найдена.\n"_s;
    for (const Speaker &speaker : t.speakers) {
        double spoken = 0;
        QStringList spans;
        for (const Segment &segment : t.segments) {
            if (segment.speakerId != speaker.id)
                continue;
            // Seconds are summed before they are cut: spans 0–7.6 and 10–12.6 print as 0:00–0:07
            // and 0:10–0:12, yet their total of 10.2 prints as 0:10, not 0:09.
            spoken += segment.end - segment.start;
            spans.append(u"%1–%2"_s.arg(clockText(segment.start), clockText(segment.end)));
        }
        md += u"- **%1**%2: %3 фрагм., всего %4"_s.arg(speaker.label, speaker.isMe ? u" (вы)"_s : QString())
                  .arg(spans.size())
                  .arg(clockText(spoken));
        if (!spans.isEmpty())
            md += u" (%1)"_s.arg(spans.join(u", "_s));
        md += u'\n';
    }
    return md;
}

QString exportMarkdown(const Transcript &t)
{
    QString md = u"# %1\n\n"_s.arg(t.title);
    md += u"**Дата:** %1 UTC  \n"_s.arg(t.startedAt.toUTC().toString(u"yyyy-MM-dd HH:mm"_s));
    md += u"**Длительность:** %1\n\n"_s.arg(clockText(t.durationSeconds.value_or(0)));
    // Both are checked, so a text whose status is not done stays out of the export.
    if (t.summary.status == SummaryStatus::done && t.summary.textMd)
        md += u"## Итоги\n\n%1\n\n"_s.arg(t.summary.textMd->trimmed());
    md += u"## Расшифровка\n\n"_s;
    if (t.segments.isEmpty())
        md += u"Речь не найдена.\n"_s;
    for (const Segment &segment : t.segments)
        md += u"**%1** [%2–%3]: %4\n\n"_s.arg(speakerLabel(t, segment.speakerId), clockText(segment.start),
                                              clockText(segment.end), segment.text);
    return md;
}

} // namespace kalvoro::devserver
