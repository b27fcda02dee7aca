#pragma once

#include "server/WireRecords.h"

#include <QHash>
#include <QString>

#include <optional>

namespace kalvoro::ui {

// Seconds of speech per speaker id: the sum of end − start over the speaker's segments.
QHash<QString, double> talkTimeSeconds(const Transcript &transcript);

// Talk time as shown: whole minutes rounded up, so any speech counts as at least a minute.
int talkMinutes(double seconds);

// "Сделано <model> · <day>" under the participants; absent unless both are known.
std::optional<QString> summaryCaption(const Summary &summary);

// What the summary tab says under a summary it does not show whole: how many of its lines
// are shown, and whether long lines end early; empty when all of it is shown.
QString shownLinesNote(int shownLines, int totalLines, bool cutLines);

// "Не получилось: " and the service's reason, or a general one when it gave none.
QString summaryFailureText(const std::optional<QString> &error);

} // namespace kalvoro::ui
