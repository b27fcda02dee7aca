#pragma once

#include "server/WireRecords.h"

#include <QString>

namespace kalvoro {

// A transcript as files other programs read: plain text, SubRip and WebVTT subtitles. The
// Markdown note comes from the service and is not made here. Speakers are named by their
// labels (the speaker id when the transcript lists no label); segment times are kept to the
// millisecond. Segments without text are left out.
namespace TranscriptExport {

enum class Format { text, srt, vtt, markdown };

// "[00:06] Анна: Релиз ушёл в среду." one line per segment; the copy command's text too.
QString plainText(const Transcript &transcript);
QString srt(const Transcript &transcript);
QString vtt(const Transcript &transcript);

// "txt", "srt", "vtt", "md".
QString extension(Format format);
// A file name for the save dialog: the title without characters file systems refuse,
// "Запись" when nothing is left, and the format's extension.
QString suggestedFileName(const QString &title, Format format);

} // namespace TranscriptExport

} // namespace kalvoro
