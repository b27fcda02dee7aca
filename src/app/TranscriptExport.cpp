/*
 * Turns a transcript into text in three layouts. Each writer walks the list made by `cues`, where
 * times are already whole milliseconds, speakers are resolved to names and texts are reduced to
 * one non-empty line, so the writers differ only in time format, speaker marking and escaping.
 * Nothing is kept between calls.
 */
#include "TranscriptExport.h"

#include <QHash>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kalvoro::TranscriptExport {

namespace {

// Milliseconds, rounded to the nearest; negative and non-finite times count as 0.
qint64 millis(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    // Capped at 1e9 seconds, which is 1e12 ms, so `llround` stays within range however large the
    // input.
    return std::llround(std::min(seconds, 1e9) * 1000.0);
}

// 3'723'004 ms with a comma gives "01:02:03,004"; SubRip wants the comma, WebVTT a dot.
QString cueTime(qint64 ms, QChar separator)
{
    return u"%1:%2:%3%4%5"_s.arg(ms / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Cuts the fraction instead of rounding: 65'999 ms is "01:05".
QString clock(qint64 ms)
{
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return u"%1:%2:%3"_s.arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return u"%1:%2"_s.arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A segment's text on one line: subtitle formats end a cue at the first empty line, and a
// line per segment keeps the plain text readable.
QString oneLine(const QString &text)
{
    return text.simplified();
}

struct Cue
{
    qint64 start;
    qint64 end;
    QString speaker;
    QString text;
};

QList<Cue> cues(const Transcript &transcript)
{
    QHash<QString, QString> names;
    // The first usable label wins when an id is listed twice; blank labels are passed over so that
    // the id can stand in.
    for (const Speaker &speaker : transcript.speakers)
        if (!names.contains(speaker.id) && !speaker.label.trimmed().isEmpty())
            names.insert(speaker.id, oneLine(speaker.label));
    QList<Cue> out;
    for (const Segment &segment : transcript.segments) {
        const QString text = oneLine(segment.text);
        if (text.isEmpty())
            continue;
        const qint64 start = millis(segment.start);
        // A cue ends after it starts, or players skip it.
        const qint64 end = std::max(millis(segment.end), start + 1);
        // A segment from 5 s to 5 s goes in as 5000 to 5001 ms. An empty speaker id without a
        // label leaves the cue unnamed.
        out.append({start, end, names.value(segment.speakerId, oneLine(segment.speakerId)), text});
    }
    return out;
}

QString labelled(const Cue &cue)
{
    return cue.speaker.isEmpty() ? cue.text : cue.speaker + u": "_s + cue.text;
}

// WebVTT reads "-->" as a timing line and "&" and "<" as markup.
QString vttEscaped(QString text)
{
    // The ampersand goes first; otherwise the one in a freshly made "&lt;" would be escaped again.
    return text.replace(u'&', u"&amp;"_s).replace(u'<', u"&lt;"_s).replace(u'>', u"&gt;"_s);
}

} // namespace

QString plainText(const Transcript &transcript)
{
    QString out;
    for (const Cue &cue : cues(transcript))
        out += u"[%1] %2\n"_s.arg(clock(cue.start), labelled(cue));
    return out;
}

QString srt(const Transcript &transcript)
{
    QString out;
    int index = 0;
    for (const Cue &cue : cues(transcript)) {
        if (index > 0)
            out += u'\n';
        // The last three texts go in through one `arg` call, so a "%1" in the transcript is not
        // taken for a placeholder.
        out += u"%1\n%2 --> %3\n%4\n"_s.arg(++index).arg(cueTime(cue.start, u','), cueTime(cue.end, u','),
                                                         QString(labelled(cue)).replace(u"-->"_s, u"->"_s));
    }
    return out;
}

QString vtt(const Transcript &transcript)
{
    QString out = u"WEBVTT\n"_s;
    for (const Cue &cue : cues(transcript)) {
        // The voice covers the whole cue, so WebVTT lets the closing tag be left out.
        const QString voice = cue.speaker.isEmpty() ? QString() : u"<v %1>"_s.arg(vttEscaped(cue.speaker));
        out +=
            u"\n%1 --> %2\n%3%4\n"_s.arg(cueTime(cue.start, u'.'), cueTime(cue.end, u'.'), voice, vttEscaped(cue.text));
    }
    return out;
}

QString extension(Format format)
{
    switch (format) {
    case Format::text:
        return u"txt"_s;
    case Format::srt:
        return u"srt"_s;
    case Format::vtt:
        return u"vtt"_s;
    case Format::markdown:
        break;
    }
    return u"md"_s;
}

QString suggestedFileName(const QString &title, Format format)
{
    QString name = oneLine(title);
    static constexpr QStringView forbidden = u"/\\:?%*|\"<>";
    for (QChar &c : name)
        if (forbidden.contains(c) || c.category() == QChar::Other_Control)
            c = u'-';
    // A leading dot would hide the file on Unix; a title of dots alone ends up empty and gets the
    // default name.
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.isEmpty())
        name = u"Запись"_s;
    return name + u'.' + extension(format);
}

} // namespace kalvoro::TranscriptExport
