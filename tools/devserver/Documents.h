#pragma once

// The texts the development service writes itself: the placeholder summary, the Markdown
// export of a transcript, and time spans in them.

#include "server/WireRecords.h"

#include <QString>

namespace kalvoro::devserver {

// Who spoke when, saying plainly that no words were recognised.
QString summaryMarkdown(const Transcript &transcript);
// Title, date, the summary when it is done, and every segment with its speaker and span.
QString exportMarkdown(const Transcript &transcript);
// Whole seconds, cut: "0:07", "1:02:03".
QString clockText(double seconds);
// A segment's text where recognised words would stand: only its span.
QString placeholderText(double start, double end);

} // namespace kalvoro::devserver
