/*
 * Sorts a transcript's speakers for display and gives them colours. Both functions use isOther()
 * to tell ordinary speakers from the user and the unattributed one, and colours follow the
 * transcript's own order, not the sorted one.
 */
#include "Speakers.h"

#include <algorithm>

namespace kalvoro {

namespace {
bool isOther(const Speaker &speaker)
{
    return !speaker.isMe && speaker.id != unattributedSpeakerID;
}
} // namespace

QList<Speaker> orderedSpeakers(const Transcript &transcript)
{
    // Three passes over the list keep the original order within a group; the three conditions
    // exclude one another, so no entry is added twice.
    QList<Speaker> ordered;
    ordered.reserve(transcript.speakers.size());
    for (const Speaker &speaker : transcript.speakers)
        if (speaker.isMe)
            ordered << speaker;
    for (const Speaker &speaker : transcript.speakers)
        if (isOther(speaker))
            ordered << speaker;
    for (const Speaker &speaker : transcript.speakers)
        if (!speaker.isMe && speaker.id == unattributedSpeakerID)
            ordered << speaker;
    return ordered;
}

SpeakerStyle speakerStyle(const Transcript &transcript, const QString &speakerID)
{
    const auto &speakers = transcript.speakers;
    const auto found =
        std::find_if(speakers.begin(), speakers.end(), [&](const Speaker &speaker) { return speaker.id == speakerID; });
    // An id that the transcript does not list gets the first of the other speakers' styles.
    if (found == speakers.end())
        return Palette::others[0];
    if (found->isMe)
        return Palette::me;
    if (speakerID == unattributedSpeakerID)
        return Palette::unattributed;
    std::size_t position = 0;
    // Counts the other speakers before this one; the user and the unattributed speaker take up no
    // colour.
    for (const Speaker &speaker : speakers) {
        if (speaker.id == speakerID)
            break;
        if (isOther(speaker))
            ++position;
    }
    // The fifth other speaker has position 4, and 4 % 4 = 0 brings back the first style.
    return Palette::others[position % Palette::others.size()];
}

} // namespace kalvoro
