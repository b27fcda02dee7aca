#pragma once

#include "Palette.h"
#include "server/WireRecords.h"

#include <QList>
#include <QString>

namespace kalvoro {

// The id the service gives to speech it could not attribute to anyone.
inline constexpr QStringView unattributedSpeakerID = u"speaker_unattributed";

// The user first, then the other speakers, then the unattributed speaker; each group in
// the transcript's order.
QList<Speaker> orderedSpeakers(const Transcript &transcript);

// The colours of a speaker: the same wherever it appears, repeating after four others.
SpeakerStyle speakerStyle(const Transcript &transcript, const QString &speakerID);

} // namespace kalvoro
